#include "TodayGridModel.h"

#include "store/QueryObject.h"
#include "store/SqlTime.h"

namespace belvox {

namespace {
struct Column
{
    const char *field;
    const char *title;
};
const Column kColumns[] = {
    {"jmmc", "节目名称"}, {"kssj", "开始时间"},
    {"jssj", "结束时间"}, {"wjpath", "歌曲列表或歌曲或文件夹"},
    {"bffs", "播放方式"}, {"bfsc", "播放时长"},
    {"bfzt", "播放状态"}, {"yldx", "音量(%)"},
};
constexpr int kColumnCount = int(sizeof(kColumns) / sizeof(kColumns[0]));
} // namespace

TodayGridModel::TodayGridModel(QueryObject &query, QObject *parent)
    : QAbstractTableModel(parent), m_query(query)
{
    connect(&m_query, &QueryObject::rowsChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

QString TodayGridModel::fieldOf(int column)
{
    return column >= 0 && column < kColumnCount ? QLatin1String(kColumns[column].field) : QString();
}

int TodayGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_query.isOpen() ? 0 : m_query.rowCount();
}

int TodayGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant TodayGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const QString field = fieldOf(index.column());
    const QVariant v = m_query.valueAt(index.row(), field);
    if (field == QStringLiteral("kssj") || field == QStringLiteral("jssj")) {
        const QTime t = SqlTime::toTime(v);
        return t.isValid() ? t.toString(QStringLiteral("HH:mm:ss")) : v.toString();
    }
    if (field == QStringLiteral("yldx"))
        return v.isNull() ? QVariant() : QVariant(QString::number(v.toDouble(), 'g', 6));
    return v.toString();
}

QVariant TodayGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromUtf8(kColumns[section].title);
}

} // namespace belvox
