/*
 * Helpers for read-only record grids: one builds and configures a QTableView over a model, and the
 * other two read and set its current row by model row number.
 */
#include "RecordGrid.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QTableView>

namespace belvox {

QTableView *makeRecordGrid(const char *objectName, QAbstractItemModel *model, QWidget *parent)
{
    auto *grid = new QTableView(parent);
    grid->setObjectName(QString::fromLatin1(objectName));
    grid->setModel(model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setAlternatingRowColors(true);
    grid->setWordWrap(false);
    // Row height is the font height plus 10 pixels, so a 16-pixel font gives 26-pixel rows; Fixed
    // stops the operator from resizing rows.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 10);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->horizontalHeader()->setMinimumHeight(grid->fontMetrics().height() + 10);
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    return grid;
}

int currentRecordRow(const QTableView *grid)
{
    const QModelIndex current = grid->currentIndex();
    // A row at or past rowCount counts as no current record, so any result other than -1 can index
    // the model directly.
    if (!current.isValid() || current.row() >= grid->model()->rowCount())
        return -1;
    return current.row();
}

void selectRecordRow(QTableView *grid, int row)
{
    QAbstractItemModel *model = grid->model();
    if (row < 0 || row >= model->rowCount())
        return;
    // setCurrentIndex on column 0 moves the current record; selectRow then highlights the whole
    // row.
    grid->setCurrentIndex(model->index(row, 0));
    grid->selectRow(row);
}

} // namespace belvox
