#pragma once

#include <QAbstractListModel>
#include <QSet>

namespace belvox {

class PlayList;

// The play list as the rows of a check-list view. The check boxes are the operator's own
// marks: nothing reads them, and they are gone when the list changes.
class PlayListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit PlayListModel(PlayList &playList, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    PlayList &m_playList;
    QSet<int> m_ticked;
};

} // namespace belvox
