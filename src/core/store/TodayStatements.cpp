/*
 * Runs each statement on today's schedule table (b_sjbjr) over one connection. The constructor
 * prepares each statement once, and every call binds its values again. The reads turn records into
 * Programme values in start-time order. write() and rebuild() each open a Transaction and return
 * at the first step that fails, so commit() is reached only when every step went through.
 * rebuild() first empties the table. Unless the day is a holiday it then copies the weekday's
 * timetable, and it last sets over on each row whose end has passed.
 */
#include "TodayStatements.h"

#include "Database.h"
#include "Holidays.h"
#include "ProgrammeColumns.h"
#include "SqlTime.h"
#include "Timetables.h"
#include "WeeklyPlan.h"

#include <QSqlRecord>

namespace belvox {

TodayStatements::TodayStatements(Database &db, Timetables &timetables, WeeklyPlan &plan,
                                 Holidays &holidays)
    : m_db(db), m_timetables(timetables), m_plan(plan), m_holidays(holidays),
      m_rowsOf(db, QStringLiteral("select * from b_sjbjr where sjmc= :sjmc  order by kssj ")),
      m_deleteAll(db, QStringLiteral("delete from b_sjbjr")),
      m_insert(db, programmeInsertText(ProgrammeTable::Today)),
      m_allRows(db, QStringLiteral("select * from  b_sjbjr  order by kssj  ")),
      m_markPassed(db, QStringLiteral("update b_sjbjr set over= :over where iid= :iid ")),
      m_markEarlierPlayed(
          db, QStringLiteral("update b_sjbjr set over= :over,bfzt= :bfzt where kssj< :t0 ")),
      m_markOnePlayed(
          db, QStringLiteral("update b_sjbjr set over= :over,bfzt= :bfzt where iid= :iid ")),
      m_timesLeft(db, QStringLiteral("select kssj,jssj from b_sjbjr where over= :over "))
{
}

Result<QList<Programme>> TodayStatements::rowsOf(const QString &timetable)
{
    return programmesFromRecords(m_rowsOf.bind(QStringLiteral("sjmc"), timetable).select());
}

Result<QList<Programme>> TodayStatements::allRows()
{
    return programmesFromRecords(m_allRows.select());
}

Result<void> TodayStatements::write(const ScheduleWrite &write)
{
    Transaction tx(m_db);
    if (!tx)
        return tx.failure();
    // An invalid start skips the sweep, so only the programme itself is marked. The sweep takes
    // every row with kssj strictly before the start, whatever its timetable or state. With start
    // 08:30, rows at 08:00 and 08:15 become played, but another row at 08:30 does not.
    if (write.start.isValid()) {
        const Result<void> marked =
            m_markEarlierPlayed.bind(QStringLiteral("over"), doneMark(true))
                .bind(QStringLiteral("bfzt"), playStatusText(PlayStatus::Played))
                .bindTime(QStringLiteral("t0"), write.start)
                .exec();
        if (!marked)
            return marked;
    }
    const Result<void> markedItself =
        m_markOnePlayed.bind(QStringLiteral("over"), doneMark(true))
            .bind(QStringLiteral("bfzt"), playStatusText(PlayStatus::Played))
            .bind(QStringLiteral("iid"), write.iid)
            .exec();
    if (!markedItself)
        return markedItself;
    // Both updates reach the database together or not at all; a failure of either returns before
    // this commit.
    return tx.commit();
}

Result<int> TodayStatements::countLeft()
{
    const Result<QList<QSqlRecord>> rows =
        m_timesLeft.bind(QStringLiteral("over"), doneMark(false)).select();
    if (!rows)
        return rows.failure();
    int left = 0;
    for (const QSqlRecord &r : *rows) {
        // A row counts only when both its start and its end read as times, so a row with an
        // unreadable end is not counted even though over is still unset.
        if (SqlTime::toTime(r.value(0)).isValid() && SqlTime::toTime(r.value(1)).isValid())
            ++left;
    }
    return left;
}

Result<RebuildOutcome> TodayStatements::rebuild(const QDate &day, const QTime &now)
{
    Transaction tx(m_db);
    if (!tx)
        return tx.failure().within(QStringLiteral("begin: %1"));
    RebuildOutcome outcome;
    // The holiday is looked up before anything is deleted, so a failed lookup leaves the table
    // untouched.
    const Result<bool> holiday = m_holidays.contains(day);
    if (!holiday)
        return holiday.failure();
    outcome.holiday = *holiday;
    // The table is emptied on a holiday too, so a holiday day has no rows and outcome.timetable
    // stays empty.
    if (Result<void> emptied = m_deleteAll.exec(); !emptied)
        return emptied.failure();
    if (!outcome.holiday) {
        const Result<WeekPlan> plan = m_plan.read();
        if (!plan)
            return plan.failure();
        outcome.timetable = plan->forDay(day);
        // The plan's "no broadcast" name copies nothing and leaves the table empty.
        if (outcome.timetable != WeekPlan::noBroadcast()) {
            const Result<QList<Programme>> programmes =
                m_timetables.programmesOf(outcome.timetable);
            if (!programmes)
                return programmes.failure();
            for (Programme p : *programmes) {
                // Every programme is counted and inserted, even one whose times do not read.
                // Positions follow copy order from 1, so the third programme copied gets position
                // 3.
                ++outcome.copied;
                if (!p.timesReadable())
                    outcome.unreadable.append(p);
                p.position = outcome.copied;
                const Result<void> inserted =
                    bindProgramme(m_insert, ProgrammeTable::Today, p).exec();
                if (!inserted)
                    return inserted.failure();
            }
        }
    }

    // Programmes whose end has already passed count as played.
    const Result<QList<QSqlRecord>> all = m_allRows.select();
    if (!all)
        return all.failure();
    for (const QSqlRecord &r : *all) {
        const Programme p = programmeFromRecord(r);
        // A row whose end equals `now` counts as passed. With now 09:00, a programme ending at
        // 09:00 is marked, while one ending at 09:00:01 is not. A row with no valid end is never
        // marked.
        if (!p.end.isValid() || now < p.end)
            continue;
        // Only rows still to play with readable times are reported, but every row whose end has
        // passed gets over set below.
        if (p.stillToPlay() && p.timesReadable())
            outcome.passed.append(p);
        // Only over is set here; unlike write(), bfzt is left as stored.
        const Result<void> marked = m_markPassed.bind(QStringLiteral("over"), doneMark(true))
                                        .bind(QStringLiteral("iid"), p.iid)
                                        .exec();
        if (!marked)
            return marked.failure();
    }
    if (Result<void> committed = tx.commit(); !committed)
        return committed.failure();
    return outcome;
}

} // namespace belvox
