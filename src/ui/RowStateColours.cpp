/*
 * A proxy that passes the source rows and values through unchanged and only answers the
 * background, foreground and font roles itself. It derives them from the row state the source
 * gives in TodayGridModel::StateRole for the same cell.
 */
#include "RowStateColours.h"

#include "onair/ProgrammeStates.h"
#include "scheduler/TodayGridModel.h"

#include <QBrush>
#include <QFont>

namespace belvox {

QColor RowStateColours::tintOf(int state)
{
    // Waiting, and any value outside RowState, yields an invalid colour, which data turns into no
    // brush so the view's default background shows.
    switch (RowState(state)) {
    case RowState::Waiting:
        return {};
    case RowState::OnAir:
        return QColor(0xA8, 0xE6, 0xA3);
    case RowState::Played:
        return QColor(0xE2, 0xEE, 0xE0);
    case RowState::Failed:
        return QColor(0xF7, 0xB8, 0xB8);
    case RowState::Skipped:
        return QColor(0xE4, 0xE4, 0xE4);
    case RowState::CheckFailed:
        return QColor(0xFF, 0xD5, 0x8F);
    }
    return {};
}

QVariant RowStateColours::data(const QModelIndex &index, int role) const
{
    if (role != Qt::BackgroundRole && role != Qt::FontRole && role != Qt::ForegroundRole)
        return QIdentityProxyModel::data(index, role);
    const QVariant state = QIdentityProxyModel::data(index, TodayGridModel::StateRole);
    // A cell without a state falls back to whatever the source model returns for these roles.
    if (!state.isValid())
        return QIdentityProxyModel::data(index, role);
    if (role == Qt::BackgroundRole) {
        const QColor tint = tintOf(state.toInt());
        return tint.isValid() ? QVariant(QBrush(tint)) : QVariant();
    }
    if (role == Qt::ForegroundRole)
        return RowState(state.toInt()) == RowState::Skipped
                   ? QVariant(QBrush(QColor(0x60, 0x60, 0x60)))
                   : QVariant();
    // Only FontRole reaches this point. Only an OnAir row gets a bold font; every other row
    // returns an empty variant, so the view's own font applies.
    if (RowState(state.toInt()) == RowState::OnAir) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    return {};
}

} // namespace belvox
