/*
 * Shows today's programmes as an eight-column table over its own copy of the rows. The whole model
 * resets each time the schedule changes. Optional programme states add a state role, tooltips and
 * the status column's text. On each states change, dataChanged is signalled for every cell.
 */
#include "TodayGridModel.h"

#include "common/TimeOfDayText.h"
#include "onair/ProgrammeStates.h"
#include "store/TodaySchedule.h"

namespace belvox {

namespace {
struct Column
{
    const char *field;
    const char *title;
};
// A column's index is its place in this table, so SourceColumn (3) and StatusColumn (6) must match
// the positions of "wjpath" and "bfzt".
const Column kColumns[] = {
    {"jmmc", "节目名称"}, {"kssj", "开始时间"},
    {"jssj", "结束时间"}, {"wjpath", "歌曲列表或歌曲或文件夹"},
    {"bffs", "播放方式"}, {"bfsc", "播放时长"},
    {"bfzt", "播放状态"}, {"yldx", "音量(%)"},
};
constexpr int kColumnCount = int(sizeof(kColumns) / sizeof(kColumns[0]));

} // namespace

TodayGridModel::TodayGridModel(TodaySchedule &today, QObject *parent)
    : QAbstractTableModel(parent), m_rows(today.rows())
{
    // A full reset rather than row signals, so row numbers taken before a change are invalid after
    // it.
    connect(&today, &TodaySchedule::changed, this, [this, &today] {
        beginResetModel();
        m_rows = today.rows();
        endResetModel();
    });
}

void TodayGridModel::setStates(const ProgrammeStates *states)
{
    // Drops the old states object's connection first, so its changes no longer reach this model.
    if (m_states)
        disconnect(m_states, nullptr, this, nullptr);
    m_states = states;
    if (m_states) {
        connect(m_states, &ProgrammeStates::changed, this, [this] {
            // With no rows, index(-1, …) would be invalid, so nothing is emitted.
            if (!m_rows.isEmpty())
                emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, kColumnCount - 1),
                                 {StateRole, Qt::ToolTipRole, Qt::DisplayRole});
        });
    }
}

QString TodayGridModel::fieldOf(int column)
{
    // An out-of-range column gives an empty string.
    return column >= 0 && column < kColumnCount ? QLatin1String(kColumns[column].field) : QString();
}

std::optional<Programme> TodayGridModel::programmeAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    return m_rows.at(row);
}

int TodayGridModel::rowOf(int iid) const
{
    // A linear search that returns the first row with that iid.
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).iid == iid)
            return row;
    }
    return -1;
}

int TodayGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TodayGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant TodayGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Programme &p = m_rows.at(index.row());
    // The state is sent as an int; it is an invalid QVariant while no states are set.
    if (role == StateRole)
        return m_states ? int(m_states->statusOf(p.iid).state) : QVariant();
    if (role == Qt::ToolTipRole) {
        const QString reason = m_states ? m_states->statusOf(p.iid).reason : QString();
        // Only the source column always has a tooltip: the whole source, then the reason on a new
        // line when there is one.
        if (index.column() != SourceColumn)
            return reason.isEmpty() ? QVariant() : QVariant(reason);
        return reason.isEmpty() ? p.source : p.source + QLatin1Char('\n') + reason;
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0:
        return p.name;
    case 1:
        return timeOfDayText(p.start);
    case 2:
        return timeOfDayText(p.end);
    case 3:
        return p.source;
    case 4:
        return p.playModeShown();
    case 5:
        return p.duration;
    case StatusColumn:
        // What the record says became of it ("播放失败", "未播放" for one that never played
        // although it was marked so, ...), else the stored status.
        if (m_states) {
            if (const QString said = m_states->statusOf(p.iid).statusText; !said.isEmpty())
                return said;
        }
        return p.statusShown();
    case 7:
        // Up to six significant digits with no trailing zeros: 75.0 shows "75", 62.5 shows "62.5".
        return QString::number(p.volume, 'g', 6);
    default:
        return {};
    }
}

QVariant TodayGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromUtf8(kColumns[section].title);
}

} // namespace belvox
