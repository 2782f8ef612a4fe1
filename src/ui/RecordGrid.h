#pragma once

class QAbstractItemModel;
class QTableView;
class QWidget;

namespace belvox {

// A read-only grid of records as the editors show them: whole-row selection, one row at a
// time, rows of the font's height, no editing in place.
QTableView *makeRecordGrid(const char *objectName, QAbstractItemModel *model, QWidget *parent);

// The row of the grid's current record; -1 when there is none.
int currentRecordRow(const QTableView *grid);
// Makes a row current and selected (the first after a reload); nothing for an empty grid.
void selectRecordRow(QTableView *grid, int row);

} // namespace belvox
