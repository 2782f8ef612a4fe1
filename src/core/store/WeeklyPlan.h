#pragma once

#include "Result.h"
#include "Statement.h"
#include "UndoLog.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <array>

namespace belvox {

class Database;

// The weekly plan as stored: the timetable name for each weekday, or "无" for none.
struct WeekPlan
{
    static QString noBroadcast() { return QStringLiteral("无"); }

    // xq1 .. xq7: Monday .. Sunday.
    std::array<QString, 7> days;
    // Whether the table has its row; without one every day reads as empty text.
    bool present = false;

    // The name for a day's weekday.
    QString forDay(const QDate &day) const
    {
        const int weekday = day.dayOfWeek(); // 1 = Monday
        return weekday >= 1 && weekday <= 7 ? days[std::size_t(weekday - 1)] : QString();
    }
};

// The weekly plan (x_sjbsz): one row, whose first row alone counts.
class WeeklyPlan
{
public:
    explicit WeeklyPlan(Database &db);

    Result<WeekPlan> read();

    // The timetable names the plan can choose from (every name that has programmes), sorted.
    Result<QStringList> timetableNames();
    // Stores the plan's seven days. The table's one row is updated; a table without its row
    // gets one, so that a saved plan is never lost.
    // The plan as it was can be restored by "撤销" (undoNote says what the save was).
    Result<void> save(const std::array<QString, 7> &days, const QString &undoNote = {});

    // What was done on the page "时间表设置" (plan saves, holiday deletions), for "撤销".
    UndoLog &undoLog() { return m_undo; }

private:
    Database &m_db;
    UndoLog m_undo;
    Statement m_read;
    Statement m_timetableNames;
    Statement m_update;
    Statement m_insert;
};

} // namespace belvox
