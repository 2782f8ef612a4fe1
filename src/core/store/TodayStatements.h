#pragma once

#include "Programme.h"
#include "Result.h"
#include "ScheduleWrite.h"
#include "Statement.h"

#include <QDate>
#include <QList>
#include <QTime>

namespace belvox {

class Database;
class Holidays;
class Timetables;
class WeeklyPlan;

// What a rebuild of today's schedule did.
struct RebuildOutcome
{
    bool holiday = false;
    // The weekday's timetable from the weekly plan ("无" for none); empty on a holiday, whose
    // schedule is empty and which leaves the name as it was.
    QString timetable;
    // Programmes copied from the timetable.
    int copied = 0;
    // Programmes still to play whose end had already passed: marked played without playing.
    QList<Programme> passed;
    // Programmes copied whose start or end does not read as a time: kept as stored, never
    // played.
    QList<Programme> unreadable;
};

// The statements of today's schedule (b_sjbjr) over one connection: the rows of a timetable,
// a mark of a programme played, the count of what is left, and the day's rebuild. The window's
// connection has one; the writer of the scheduler's marks has its own on its own thread.
class TodayStatements
{
public:
    TodayStatements(Database &db, Timetables &timetables, WeeklyPlan &plan, Holidays &holidays);

    Database &db() { return m_db; }

    // Today's rows of a timetable, in start-time order.
    Result<QList<Programme>> rowsOf(const QString &timetable);
    // Every row of today's schedule, in start-time order.
    Result<QList<Programme>> allRows();
    // A mark in a transaction of its own: the programme, and every one that starts earlier,
    // become played.
    Result<void> write(const ScheduleWrite &write);
    // How many rows are still to play; rows whose times do not read never play and do not
    // count.
    Result<int> countLeft();
    // Makes today's schedule for a day in one transaction: empties it; unless the day is a
    // holiday copies the weekday's timetable from the weekly plan in start-time order, numbered
    // from 1; then marks played every programme whose end is at or before `now`.
    Result<RebuildOutcome> rebuild(const QDate &day, const QTime &now);

private:
    Database &m_db;
    Timetables &m_timetables;
    WeeklyPlan &m_plan;
    Holidays &m_holidays;
    Statement m_rowsOf;
    Statement m_deleteAll;
    Statement m_insert;
    Statement m_allRows;
    Statement m_markPassed;
    Statement m_markEarlierPlayed;
    Statement m_markOnePlayed;
    Statement m_timesLeft;
};

} // namespace belvox
