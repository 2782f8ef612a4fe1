#include "TodaySchedule.h"

#include "Database.h"
#include "Holidays.h"
#include "LocalScheduleCopy.h"
#include "ProgrammeColumns.h"
#include "SqlTime.h"
#include "Timetables.h"
#include "WeeklyPlan.h"

#include <QLoggingCategory>

#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace belvox {

namespace {

// The scheduler's own reads and writes do not wait for another program's lock: they are tried
// again at a later tick, and must not hold up a start or an end meanwhile.
constexpr int kTickLockWaitMs = 0;
// The rebuild is retried as well; a little longer, as a rebuild is rarer.
constexpr int kRebuildLockWaitMs = 250;

int secondOf(const QTime &t)
{
    return t.msecsSinceStartOfDay() / 1000;
}

// The start as the database compares it with "kssj< :t0": the stored text (NULL never).
bool startsBefore(const Programme &p, const QString &t0)
{
    const QVariant stored = p.startStored();
    return !stored.isNull() && stored.toString() < t0;
}
} // namespace

TodaySchedule::TodaySchedule(Database &db, Timetables &timetables, WeeklyPlan &plan,
                             Holidays &holidays, QObject *parent)
    : QObject(parent), m_db(db), m_timetables(timetables), m_plan(plan), m_holidays(holidays),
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

void TodaySchedule::noteDataVersion()
{
    const Result<qint64> version = m_db.dataVersion();
    m_dataVersion = version ? std::optional<qint64>(*version) : std::nullopt;
}

void TodaySchedule::setRows(QList<Programme> rows)
{
    m_rows = std::move(rows);
    // The marks the database has not taken yet hold on top of what it says.
    for (const ScheduleWrite &write : std::as_const(m_pending))
        applyInMemory(write, nullptr);
    m_index.build(m_rows);
    m_changeUntold = false;
    emit changed();
}

Result<QList<Programme>> TodaySchedule::readRows(const QString &timetable)
{
    return programmesFromRecords(m_rowsOf.bind(QStringLiteral("sjmc"), timetable).select());
}

bool TodaySchedule::serverUnreachable(const QString &error) const
{
    return m_db.engine() == DatabaseEngine::PostgreSQL &&
           (!m_db.isOpen() || Database::isConnectionError(error));
}

Result<void> TodaySchedule::load(const QString &timetable)
{
    Result<QList<Programme>> rows = readRows(timetable);
    // What was loaded plays on while the server is away.
    if (!rows && serverUnreachable(rows.error()))
        return Failure{rows.error()};
    m_timetable = timetable;
    // A schedule that cannot be read shows empty and starts nothing.
    setRows(rows ? std::move(*rows) : QList<Programme>());
    noteDataVersion();
    if (!rows)
        return Failure{rows.error()};
    keepCopy();
    return {};
}

void TodaySchedule::keepCopy()
{
    if (!m_copy || !m_rowsDay.isValid())
        return;
    if (const Result<void> saved = m_copy->saveSnapshot({m_rowsDay, m_timetable, m_rows}); !saved)
        qCWarning(lcStore).noquote()
            << "the copy of today's schedule was not kept:" << saved.error();
}

void TodaySchedule::syncJournal(bool serverDown)
{
    if (!m_copy || m_pending == m_journaled)
        return;
    // Kept from the first write the server could not take until the queue is empty.
    if (!m_pending.isEmpty() && m_journaled.isEmpty() && !serverDown)
        return;
    if (const Result<void> saved = m_copy->saveJournal(m_rowsDay, m_pending); !saved) {
        qCWarning(lcStore).noquote() << "the journal of writes was not kept:" << saved.error();
        return;
    }
    m_journaled = m_pending;
}

Result<void> TodaySchedule::takeJournal()
{
    if (!m_copy)
        return {};
    const Result<LocalScheduleCopy::Journal> journal = m_copy->readJournal();
    if (!journal)
        return Failure{journal.error()};
    if (journal->writes.isEmpty())
        return {};
    if (journal->day != m_rowsDay) {
        for (const ScheduleWrite &write : journal->writes) {
            emit writeDropped(write, QStringLiteral("the journal is of %1, today's schedule of %2")
                                         .arg(journal->day.toString(Qt::ISODate),
                                              m_rowsDay.toString(Qt::ISODate)));
        }
        qCWarning(lcStore).noquote()
            << "dropped a journal of" << journal->writes.size() << "writes of"
            << journal->day.toString(Qt::ISODate) << "- today's rows are of another day";
        return m_copy->saveJournal(m_rowsDay, {});
    }
    qCInfo(lcStore).noquote() << "took" << journal->writes.size()
                              << "writes from the journal of the last run";
    m_pending = journal->writes + m_pending;
    m_journaled = m_pending;
    for (const ScheduleWrite &write : std::as_const(journal->writes))
        applyInMemory(write, nullptr);
    m_index.build(m_rows);
    return {};
}

Result<void> TodaySchedule::loadLocalCopy(const QDate &today)
{
    if (!m_copy)
        return Failure{QStringLiteral("no copy of today's schedule is kept")};
    const Result<LocalScheduleCopy::Snapshot> snapshot = m_copy->readSnapshot();
    if (!snapshot)
        return Failure{QStringLiteral("no copy of today's schedule: %1").arg(snapshot.error())};
    if (snapshot->day != today) {
        return Failure{QStringLiteral("the copy of today's schedule in %1 is of %2, not of today")
                           .arg(m_copy->snapshotPath(), snapshot->day.toString(Qt::ISODate))};
    }
    m_rowsDay = snapshot->day;
    m_timetable = snapshot->timetable;
    const Result<void> journal = takeJournal();
    setRows(snapshot->rows);
    return journal;
}

bool TodaySchedule::reloadIfChangedElsewhere()
{
    if (!m_db.isOpen())
        return false;
    // A database held by another program is looked at again next time.
    const LockWait wait(m_db, kTickLockWaitMs);
    const Result<qint64> version = m_db.dataVersion();
    if (!version || (m_dataVersion && *m_dataVersion == *version))
        return false;
    qCDebug(lcStore) << "today's schedule changed in another program; reading it again";
    Result<QList<Programme>> rows = readRows(m_timetable);
    if (!rows) {
        // The rows in memory stay as they are until they can be read.
        qCWarning(lcStore).noquote() << "reading today's schedule failed:" << rows.error();
        return false;
    }
    setRows(std::move(*rows));
    m_dataVersion = *version;
    keepCopy();
    return true;
}

std::optional<Programme> TodaySchedule::dueAt(const QTime &t) const
{
    if (!t.isValid())
        return std::nullopt;
    if (const std::optional<int> row = m_index.dueAt(secondOf(t)))
        return m_rows.at(*row);
    return std::nullopt;
}

std::optional<QTime> TodaySchedule::nextStartAfter(const QTime &t) const
{
    if (const std::optional<Programme> next = nextProgrammeAfter(t))
        return next->start;
    return std::nullopt;
}

std::optional<Programme> TodaySchedule::nextProgrammeAfter(const QTime &t) const
{
    if (!t.isValid())
        return std::nullopt;
    if (const std::optional<int> row = m_index.nextStartAfter(secondOf(t)))
        return m_rows.at(*row);
    return std::nullopt;
}

void TodaySchedule::applyInMemory(const ScheduleWrite &write, QList<Programme> *skipped)
{
    // As the two updates of the write do in the database.
    const QString t0 = SqlTime::timeText(write.start);
    for (int i = 0; i < m_rows.size(); ++i) {
        const Programme &p = m_rows.at(i);
        const bool earlier = write.start.isValid() && startsBefore(p, t0);
        if (p.iid != write.iid && !earlier)
            continue;
        if (p.isMarkedPlayed())
            continue;
        if (p.iid != write.iid && p.stillToPlay() && skipped)
            skipped->append(p);
        m_rows[i].markPlayed();
        m_index.remove(i);
        m_changeUntold = true;
    }
}

Result<MarkOutcome> TodaySchedule::markPlayed(int iid, Write when)
{
    MarkOutcome outcome;
    ScheduleWrite write;
    write.iid = iid;
    for (const Programme &p : std::as_const(m_rows)) {
        if (p.iid == iid) {
            outcome.found = true;
            write.start = p.start;
            break;
        }
    }
    applyInMemory(write, &outcome.skipped);
    m_pending.append(write);
    if (when == Write::Now) {
        if (const Result<void> written = writePending(); !written)
            qCDebug(lcStore).noquote() << "the mark waits for the database:" << written.error();
    }
    return outcome;
}

Result<void> TodaySchedule::writeOne(const ScheduleWrite &write)
{
    Transaction tx(m_db);
    if (!tx)
        return Failure{tx.error()};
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
    return tx.commit();
}

Result<void> TodaySchedule::writePending()
{
    Result<void> outcome;
    if (!m_pending.isEmpty()) {
        const LockWait wait(m_db, kTickLockWaitMs);
        while (!m_pending.isEmpty()) {
            const ScheduleWrite write = m_pending.first();
            if (outcome = writeOne(write); !outcome)
                break;
            m_pending.removeFirst();
            emit written(write);
        }
    }
    syncJournal(!outcome && serverUnreachable(outcome.error()));
    if (m_changeUntold) {
        m_changeUntold = false;
        keepCopy();
        emit changed();
    }
    return outcome;
}

Result<int> TodaySchedule::countLeft()
{
    const Result<QList<QSqlRecord>> rows =
        m_timesLeft.bind(QStringLiteral("over"), doneMark(false)).select();
    if (!rows)
        return Failure{rows.error()};
    int left = 0;
    for (const QSqlRecord &r : *rows) {
        if (SqlTime::toTime(r.value(0)).isValid() && SqlTime::toTime(r.value(1)).isValid())
            ++left;
    }
    return left;
}

Result<RebuildOutcome> TodaySchedule::rebuild(const QDate &day, const QTime &now)
{
    const LockWait wait(m_db, kRebuildLockWaitMs);
    // The marks of the rows about to be replaced go first. Locked, nothing can be rebuilt
    // either; refused for another reason, they must not keep the new day from being built.
    // The server away, the rows of the day before keep playing and the rebuild is tried
    // again later.
    if (const Result<void> written = writePending();
        !written &&
        (Database::isLockedError(written.error()) || serverUnreachable(written.error())))
        return Failure{written.error()};
    Result<RebuildOutcome> outcome = rebuildInTransaction(day, now);
    if (outcome) {
        m_rowsDay = day;
        const QList<ScheduleWrite> dropped = std::exchange(m_pending, {});
        syncJournal(false);
        for (const ScheduleWrite &write : dropped)
            emit writeDropped(write, QStringLiteral("today's schedule was rebuilt first"));
    }
    const QString timetable = outcome && !outcome->holiday ? outcome->timetable : m_timetable;
    // The rows as the database holds them now: the new day, or the old one after a failure.
    const Result<void> loaded = load(timetable);
    if (outcome && !loaded)
        return Failure{loaded.error()};
    return outcome;
}

Result<RebuildOutcome> TodaySchedule::rebuildInTransaction(const QDate &day, const QTime &now)
{
    Transaction tx(m_db);
    if (!tx)
        return Failure{QStringLiteral("begin: %1").arg(tx.error())};
    RebuildOutcome outcome;
    const Result<bool> holiday = m_holidays.contains(day);
    if (!holiday)
        return Failure{holiday.error()};
    outcome.holiday = *holiday;
    if (Result<void> emptied = m_deleteAll.exec(); !emptied)
        return Failure{emptied.error()};
    if (!outcome.holiday) {
        const Result<WeekPlan> plan = m_plan.read();
        if (!plan)
            return Failure{plan.error()};
        outcome.timetable = plan->forDay(day);
        if (outcome.timetable != WeekPlan::noBroadcast()) {
            const Result<QList<Programme>> programmes =
                m_timetables.programmesOf(outcome.timetable);
            if (!programmes)
                return Failure{programmes.error()};
            for (Programme p : *programmes) {
                ++outcome.copied;
                if (!p.timesReadable())
                    outcome.unreadable.append(p);
                p.position = outcome.copied;
                const Result<void> inserted =
                    bindProgramme(m_insert, ProgrammeTable::Today, p).exec();
                if (!inserted)
                    return Failure{inserted.error()};
            }
        }
    }

    // Programmes whose end has already passed count as played.
    const Result<QList<QSqlRecord>> all = m_allRows.select();
    if (!all)
        return Failure{all.error()};
    for (const QSqlRecord &r : *all) {
        const Programme p = programmeFromRecord(r);
        if (!p.end.isValid() || now < p.end)
            continue;
        if (p.stillToPlay() && p.timesReadable())
            outcome.passed.append(p);
        const Result<void> marked = m_markPassed.bind(QStringLiteral("over"), doneMark(true))
                                        .bind(QStringLiteral("iid"), p.iid)
                                        .exec();
        if (!marked)
            return Failure{marked.error()};
    }
    if (Result<void> committed = tx.commit(); !committed)
        return Failure{committed.error()};
    return outcome;
}

} // namespace belvox
