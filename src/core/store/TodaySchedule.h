#pragma once

#include "Programme.h"
#include "Result.h"
#include "ScheduleWrite.h"
#include "TodayStatements.h"
#include "WindowIndex.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QTime>

#include <optional>

namespace belvox {

class Database;
class Holidays;
class LocalScheduleCopy;
class ScheduleWriter;
class Timetables;
class WeeklyPlan;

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
// due and when the next one starts without reading the database, in time that does not grow
// with the number of rows. Another program's writes are noticed by reloadIfChangedElsewhere().
//
// Marking a programme played changes the rows in memory at once and queues the write for the
// database; writePending() writes the queue in order, and a write the database refuses (locked
// by another program) stays queued, in memory on top of every reload, until a later call gets
// it through. changed() follows every change of the rows, after the writes of a queued mark.
//
// With a ScheduleWriter attached (the running program), no statement runs on the caller's
// thread any more for the scheduler: the marks go to the writer's queue (and to the journal
// when the server cannot be reached), a rebuild is asked for with requestRebuild() and told
// by rebuildFinished(), the rows of the day before playing on until the new day has
// committed, and the look for changes made elsewhere is the writer's. The window's editors
// keep their own connection.
//
// On a server, with a LocalScheduleCopy kept (keepLocalCopy()), writes that fail because the
// server cannot be reached go to a journal in the program folder as well, in order, and leave
// it only once the server has committed them; the rows read from the server are copied there
// too, so that a start while the server is down plays today's schedule as last loaded. While
// the server cannot be reached the rows in memory stay as they are.
class TodaySchedule : public QObject
{
    Q_OBJECT
public:
    TodaySchedule(Database &db, Timetables &timetables, WeeklyPlan &plan, Holidays &holidays,
                  QObject *parent = nullptr);

    // From now on the scheduler's marks, rebuilds and reads go through the writer (started
    // already), which must outlive this object.
    void attachWriter(ScheduleWriter *writer);
    bool writesInBackground() const { return m_writer != nullptr; }
    // Asks the writer for the rebuild of today's schedule; rebuildFinished() tells how it went.
    // The rows in memory stay as they are until the new day has committed.
    void requestRebuild(const QDate &day, const QTime &now);
    bool rebuildUnderWay() const { return m_rebuildUnderWay; }
    // Asks the writer to read today's rows again, changed or not.
    void readAgainSoon();
    // Waits at most `ms` for the writer to take the queued marks; true when none is left.
    bool finishWrites(int ms);
    // How many rows still to play are in memory; rows whose times do not read never play.
    int leftInMemory() const;

    // The name that selects today's rows (the timetable shown as today's).
    const QString &timetable() const { return m_timetable; }
    const QList<Programme> &rows() const { return m_rows; }

    // Keeps the journal of writes and the copy of today's rows in the program folder; for a
    // database on a server. The copy must outlive this object.
    void keepLocalCopy(LocalScheduleCopy *copy) { m_copy = copy; }
    // The day the rows are of (the day last built); the journal and the copy carry it.
    void setRowsDay(const QDate &day) { m_rowsDay = day; }
    const QDate &rowsDay() const { return m_rowsDay; }
    // Takes the journal a previous run left (killed while the server could not be reached):
    // its writes go first in the queue when they are for the rows' day; a journal of another
    // day is dropped (writeDropped()), as its marks belong to rows that are gone. Each mark is
    // checked against today's rows (in memory, or else as the database holds them): one of a
    // programme that is not there, that starts at another time, or that is still to come at
    // `now` is refused (writeDropped()). A journal that does not read is moved aside for a
    // person to look at (the failure says where). What was dropped or refused, a line each.
    Result<QStringList> takeJournal(const QDateTime &now);
    // Plays from the copy of today's rows kept in the program folder (the server cannot be
    // reached at start): fails when there is none of now's day. Takes the journal as well,
    // checked against the copy's rows; what the journal had that was refused (or why it did not
    // read), a line each.
    Result<QStringList> loadLocalCopy(const QDateTime &now);
    // Whether queued writes wait in the journal for a server that cannot be reached.
    bool waitsForServer() const { return !m_journaled.isEmpty(); }

    // Reads today's rows of a timetable. A server that cannot be reached leaves the rows (and
    // the timetable) as they were.
    Result<void> load(const QString &timetable);
    Result<void> reload() { return load(m_timetable); }
    // Reloads when another connection has committed a change since the last load; true when
    // it reloaded. Costs one pragma when nothing changed, and never waits for a locked
    // database (it looks again next time).
    bool reloadIfChangedElsewhere();

    // The first programme in start-time order whose window is open at a time (start <= t <
    // end, whole seconds) and which is still to play.
    std::optional<Programme> dueAt(const QTime &t) const;
    // The earliest start after a time among the programmes still to play that have a window.
    std::optional<QTime> nextStartAfter(const QTime &t) const;
    // The programme of that start (the first of them in start-time order).
    std::optional<Programme> nextProgrammeAfter(const QTime &t) const;

    enum class Write {
        Now,  // marks, then writes the queue
        Later // marks in memory only; the caller runs writePending() when it has time
    };
    // The end of a programme: it, and every programme still to play that starts earlier
    // (strictly), become played ("Y" / "已播放"). In memory at once; a failure to write is
    // not an error of the mark, the write stays queued.
    Result<MarkOutcome> markPlayed(int iid, Write when = Write::Now);
    // Writes the queued changes in order, each in a transaction of its own, and stops at the
    // first the database refuses; written() follows each one that went through.
    Result<void> writePending();
    const QList<ScheduleWrite> &pendingWrites() const { return m_pending; }

    // How many rows of today's schedule are still to play; rows whose times do not read can
    // never play and do not count.
    Result<int> countLeft();

    // Makes today's schedule for a day, in one transaction: empty it; unless the day is a
    // holiday, copy the weekday's timetable from the weekly plan in start-time order, numbered
    // from 1, times as they are stored; then mark played every programme whose end is at or
    // before `now`. The queued writes go first; a failure leaves the schedule as it was.
    Result<RebuildOutcome> rebuild(const QDate &day, const QTime &now);

signals:
    // The rows changed (reloaded, rebuilt, or marked).
    void changed();
    // The rebuild that requestRebuild() asked for is done (the rows are the new day's) or
    // failed (they are as they were).
    void rebuildFinished(const belvox::Result<belvox::RebuildOutcome> &outcome);
    // A queued write was refused; it stays queued (in the journal when the server cannot be
    // reached).
    void writesWait(const belvox::Failure &failure);
    // A queued change reached the database.
    void written(const ScheduleWrite &write);
    // A queued change was given up: a rebuild replaced the rows it was for, and the database
    // refused it for a reason other than a lock.
    void writeDropped(const ScheduleWrite &write, const QString &error);

private:
    bool serverUnreachable(const Failure &failure) const;
    Result<QStringList> takeJournalOver(const QList<Programme> &rows, const QDateTime &now);
    // Why a mark of the journal must not be taken; empty when it may.
    QString journalRefusal(const ScheduleWrite &write, const QList<Programme> &rows,
                           const QDateTime &now) const;
    void syncJournal(bool serverDown);
    void keepCopy();
    // Applies a mark to the rows in memory; the skipped rows go to `skipped` when given.
    void applyInMemory(const ScheduleWrite &write, QList<Programme> *skipped);
    void setRows(QList<Programme> rows);
    void noteDataVersion();
    void tellChangeIfUntold();
    // What the writer tells.
    void writerWrote(const ScheduleWrite &write);
    void writerFailed(const ScheduleWrite &write, const Failure &failure);
    void writerDropped(const ScheduleWrite &write, const QString &why);
    void writerRebuilt(quint64 generation, const QDate &day, const Result<RebuildOutcome> &outcome,
                       const Result<QList<Programme>> &rows, const QString &timetable);
    void writerRead(const QString &timetable, const QList<Programme> &rows);

    Database &m_db;
    QString m_timetable;
    QList<Programme> m_rows;
    WindowIndex m_index;
    QList<ScheduleWrite> m_pending;
    LocalScheduleCopy *m_copy = nullptr;
    // What the journal holds now.
    QList<ScheduleWrite> m_journaled;
    QDate m_rowsDay;
    // Rows changed in memory since changed() was last emitted.
    bool m_changeUntold = false;
    std::optional<qint64> m_dataVersion;

    TodayStatements m_sql;
    ScheduleWriter *m_writer = nullptr;
    // How many of the queued writes the writer has been given.
    int m_handedOver = 0;
    // The number of the day's rows: a rebuild on the writer makes the next.
    quint64 m_generation = 0;
    bool m_rebuildUnderWay = false;
};

} // namespace belvox
