#pragma once

#include <QAbstractTableModel>

namespace belvox {

class QueryObject;

// Today's grid (DBGrid4): a table model over the query object qjrjm. It shows whatever rows the
// query last opened and follows it as it is closed and reopened.
class TodayGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TodayGridModel(QueryObject &query, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The field shown in a column ("jmmc", "kssj", ...).
    static QString fieldOf(int column);

private:
    QueryObject &m_query;
};

} // namespace belvox
