#pragma once

#include "Programme.h"
#include "Result.h"
#include "Statement.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QTime>

#include <optional>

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
};

// What marking a programme played did.
struct MarkOutcome
{
    // The programme's row was still there (a rebuild may have replaced today's rows).
    bool found = false;
    // Programmes still to play that start earlier: marked played without having played.
    QList<Programme> skipped;
};

// Today's schedule (b_sjbjr): the rows of today's timetable, held in memory in start-time
// order, their times read once when they are loaded. The scheduler asks it which programme is
// due and when the next one starts without reading the database; the writes (the rebuild,
// marking programmes played) go to the database and reload the rows, and changed() follows
// every reload. Another program's writes are noticed by reloadIfChangedElsewhere().
class TodaySchedule : public QObject
{
    Q_OBJECT
public:
    TodaySchedule(Database &db, Timetables &timetables, WeeklyPlan &plan, Holidays &holidays,
                  QObject *parent = nullptr);

    // The name that selects today's rows (the timetable shown as today's).
    const QString &timetable() const { return m_timetable; }
    const QList<Programme> &rows() const { return m_rows; }

    // Reads today's rows of a timetable.
    Result<void> load(const QString &timetable);
    Result<void> reload() { return load(m_timetable); }
    // Reloads when another connection has committed a change since the last load; true when
    // it reloaded. Costs one pragma when nothing changed.
    bool reloadIfChangedElsewhere();

    // The first programme in start-time order whose window is open at a time (start <= t <
    // end, whole seconds) and which is still to play.
    std::optional<Programme> dueAt(const QTime &t) const;
    // The earliest start after a time among the programmes still to play that have a window.
    std::optional<QTime> nextStartAfter(const QTime &t) const;

    // The end of a programme: it, and every programme still to play that starts earlier
    // (strictly), become played ("Y" / "已播放").
    Result<MarkOutcome> markPlayed(int iid);
    // How many rows of today's schedule are still to play.
    Result<int> countLeft();

    // Makes today's schedule for a day, in one transaction: empty it; unless the day is a
    // holiday, copy the weekday's timetable from the weekly plan in start-time order, numbered
    // from 1; then mark played every programme whose end is at or before `now`. A failure
    // leaves the schedule as it was.
    Result<RebuildOutcome> rebuild(const QDate &day, const QTime &now);

signals:
    // The rows were reloaded.
    void changed();

private:
    Result<RebuildOutcome> rebuildInTransaction(const QDate &day, const QTime &now);
    void noteDataVersion();

    Database &m_db;
    Timetables &m_timetables;
    WeeklyPlan &m_plan;
    Holidays &m_holidays;
    QString m_timetable;
    QList<Programme> m_rows;
    std::optional<qint64> m_dataVersion;

    Statement m_rowsOf;
    Statement m_deleteAll;
    Statement m_insert;
    Statement m_allRows;
    Statement m_markPassed;
    Statement m_rowByIid;
    Statement m_earlierToPlay;
    Statement m_markEarlierPlayed;
    Statement m_markOnePlayed;
    Statement m_countLeft;
};

} // namespace belvox
