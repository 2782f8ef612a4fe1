/*
 * Presents a list of programmes as a read-only table whose columns all come from one static table.
 * Each GridColumn pairs a field key, a header title and a function that renders the cell text.
 * setProgrammes replaces the rows and the problem texts in one model reset. data and headerData
 * index the column table, and columnOf finds a column by its key. Problems are keyed by programme
 * iid, so they stay with a programme whichever row it is in.
 */
#include "TimetableGridModel.h"

#include "common/TimeOfDayText.h"

#include <cstring>

namespace belvox {

namespace {

using FieldText = QString (*)(const Programme &);

struct GridColumn
{
    const char *field;
    const char *title;
    // The non-capturing lambdas in the table convert to this plain function pointer.
    FieldText text;
};

const GridColumn kGridColumns[] = {
    {"jmmc", "节目名称", [](const Programme &p) { return p.name; }},
    {"kssj", "开始时间", [](const Programme &p) { return timeOfDayText(p.start); }},
    {"jssj", "结束时间", [](const Programme &p) { return timeOfDayText(p.end); }},
    {"wjpath", "歌曲列表或歌曲或文件夹", [](const Programme &p) { return p.source; }},
    {"bfsc", "时长", [](const Programme &p) { return p.duration; }},
    {"yldx", "音量", [](const Programme &p) { return QString::number(p.volume, 'g', 10); }},
    {"bffs", "播放方式", [](const Programme &p) { return p.playModeShown(); }},
    {"bfzt", "播放状态", [](const Programme &p) { return p.statusShown(); }},
    {"sjmc", "时间表名称", [](const Programme &p) { return p.timetable; }},
};
// Column indexes, columnCount and columnOf all follow the order of kGridColumns.
constexpr int kGridColumnCount = int(std::size(kGridColumns));

} // namespace

TimetableGridModel::TimetableGridModel(QObject *parent) : QAbstractTableModel(parent) {}

void TimetableGridModel::setProgrammes(const QList<Programme> &programmes,
                                       const QHash<int, QStringList> &problems)
{
    // The reset tells attached views that every row may have changed, so no row insert or remove
    // signals are sent.
    beginResetModel();
    m_programmes = programmes;
    m_problems = problems;
    endResetModel();
}

int TimetableGridModel::rowOf(int iid) const
{
    for (qsizetype i = 0; i < m_programmes.size(); ++i) {
        if (m_programmes[i].iid == iid)
            return int(i);
    }
    return -1;
}

std::optional<Programme> TimetableGridModel::programmeAt(int row) const
{
    if (row < 0 || row >= m_programmes.size())
        return std::nullopt;
    return m_programmes.at(row);
}

int TimetableGridModel::columnOf(const char *field)
{
    for (int c = 0; c < kGridColumnCount; ++c) {
        if (std::strcmp(kGridColumns[c].field, field) == 0)
            return c;
    }
    return -1;
}

int TimetableGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_programmes.size());
}

int TimetableGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kGridColumnCount;
}

QVariant TimetableGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_programmes.size() || index.column() < 0 ||
        index.column() >= kGridColumnCount)
        return {};
    const Programme &p = m_programmes.at(index.row());
    const QStringList problems = m_problems.value(p.iid);
    // A row without problems gives an empty QVariant, so a view colours only the marked rows.
    if (role == ProblemRole)
        return problems.isEmpty() ? QVariant() : QVariant(problems.join(QLatin1Char('\n')));
    // A marked row shows its problems as the tool tip in every column; an unmarked row's tool tip
    // falls through to the cell text.
    if (role == Qt::ToolTipRole && !problems.isEmpty())
        return problems.join(QLatin1Char('\n'));
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    return kGridColumns[index.column()].text(p);
}

QVariant TimetableGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and sections outside the column table are left to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= kGridColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    // The titles are UTF-8 char literals, so they are converted with fromUtf8.
    return QString::fromUtf8(kGridColumns[section].title);
}

} // namespace belvox
