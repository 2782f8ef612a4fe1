/*
 * Presents PlayList as a flat list model: each row's text is read from the play list on every
 * call, and the tick marks are a set of row numbers kept here. Every itemsChanged of the play list
 * resets the model and empties the set, since the same row numbers may now name other files.
 */
#include "PlayListModel.h"

#include "playback/PlayList.h"

#include <QDir>

namespace belvox {

PlayListModel::PlayListModel(PlayList &playList, QObject *parent)
    : QAbstractListModel(parent), m_playList(playList)
{
    connect(&m_playList, &PlayList::itemsChanged, this, [this] {
        beginResetModel();
        m_ticked.clear();
        endResetModel();
    });
}

int PlayListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: no item has children.
    return parent.isValid() ? 0 : m_playList.count();
}

QVariant PlayListModel::data(const QModelIndex &index, int role) const
{
    // Guards against a row past the play list's current count.
    if (!index.isValid() || index.row() >= m_playList.count())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // The text is shown with native separators; the tool tip keeps the path as stored.
        return QDir::toNativeSeparators(m_playList.at(index.row()));
    case Qt::ToolTipRole:
        return m_playList.at(index.row());
    case Qt::CheckStateRole:
        return m_ticked.contains(index.row()) ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

bool PlayListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole)
        return false;
    // Any value but Checked, partly checked included, takes the tick away.
    if (value.toInt() == Qt::Checked)
        m_ticked.insert(index.row());
    else
        m_ticked.remove(index.row());
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags PlayListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

} // namespace belvox
