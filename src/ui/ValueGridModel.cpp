/*
 * A read-only table model of rows, each a key plus its cell texts, under fixed column titles, with
 * static helpers that set up a QTableView and refill it. setRows replaces every row through a
 * model reset. showRows reads the view's current key first, resets the model, then puts the
 * current index back on the row with that key, or on row 0 when the key is gone or nothing was
 * current. Keys are compared by QVariant equality in a linear scan.
 */
#include "ValueGridModel.h"

#include <QHeaderView>
#include <QTableView>

namespace belvox {

ValueGridModel::ValueGridModel(QStringList titles, QObject *parent)
    : QAbstractTableModel(parent), m_titles(std::move(titles))
{
}

void ValueGridModel::setRows(QList<Row> rows)
{
    // This is a full reset rather than row inserts, so views drop their current index; showRows
    // restores it afterwards.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

QVariant ValueGridModel::keyAt(int row) const
{
    // A negative or past-the-end row gives an invalid QVariant, which currentKey and showRows
    // treat as having no current row.
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).key : QVariant();
}

int ValueGridModel::rowOfKey(const QVariant &key) const
{
    // This is a linear search: with duplicate keys the first matching row wins, and -1 means the
    // key is not shown.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).key == key)
            return i;
    }
    return -1;
}

int ValueGridModel::rowCount(const QModelIndex &parent) const
{
    // In a flat table a valid parent would be a child item, and there are none, so such a parent
    // reports zero rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ValueGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_titles.size());
}

QVariant ValueGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    // The tooltip repeats the cell text, so a cell cut short by its column can still be read
    // whole; a row with fewer cells than titles gives empty cells through QStringList::value.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return m_rows.at(index.row()).cells.value(index.column());
    return {};
}

QVariant ValueGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal)
        return m_titles.value(section);
    // Vertical headers, which setUpView hides, and all other roles fall back to the base class.
    return QAbstractTableModel::headerData(section, orientation, role);
}

void ValueGridModel::setUpView(QTableView *view, const QString &objectName)
{
    view->setObjectName(objectName);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAlternatingRowColors(true);
    view->verticalHeader()->hide();
    // The row height is the font's line height plus 8 pixels, so it follows the font in use.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->setHighlightSections(false);
    view->setWordWrap(false);
}

QVariant ValueGridModel::currentKey(const QTableView *view)
{
    // A view over any other model yields an invalid key.
    const auto *model = qobject_cast<const ValueGridModel *>(view->model());
    const QModelIndex current = view->currentIndex();
    return model && current.isValid() ? model->keyAt(current.row()) : QVariant();
}

} // namespace belvox

namespace belvox {

void ValueGridModel::showRows(QTableView *view, QList<Row> rows)
{
    auto *model = qobject_cast<ValueGridModel *>(view->model());
    if (!model)
        return;
    // The key is read before the reset, because the reset clears the view's current index.
    const QVariant current = currentKey(view);
    model->setRows(std::move(rows));
    if (model->rowCount() == 0)
        return;
    // A key no longer present gives -1 from rowOfKey, which is clamped to 0: for example, after
    // the selected holiday is deleted, the first row becomes current.
    const int row = current.isValid() ? qMax(0, model->rowOfKey(current)) : 0;
    view->setCurrentIndex(model->index(row, 0));
}

} // namespace belvox
