#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVariant>

class QTableView;

namespace belvox {

// A read-only grid of texts under column titles, each row with a key of its own (an iid, a
// name): the editors' grids over the values their stores hand out.
class ValueGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Row
    {
        QVariant key;
        QStringList cells;
    };

    explicit ValueGridModel(QStringList titles, QObject *parent = nullptr);

    void setRows(QList<Row> rows);
    // The key of a row; invalid outside the rows.
    QVariant keyAt(int row) const;
    int rowOfKey(const QVariant &key) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A grid as the editors show one: whole rows selected, one at a time, nothing edited in
    // place, the last column taking the width left.
    static void setUpView(QTableView *view, const QString &objectName);
    // The key of the view's current row; invalid when there is none.
    static QVariant currentKey(const QTableView *view);
    // New rows for the view's model; the current row stays on its key while that is still
    // shown, else goes to the first row, as a grid over a reopened table does.
    static void showRows(QTableView *view, QList<Row> rows);

private:
    QStringList m_titles;
    QList<Row> m_rows;
};

} // namespace belvox
