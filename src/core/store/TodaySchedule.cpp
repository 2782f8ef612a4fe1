#include "TodaySchedule.h"

#include "Database.h"
#include "Holidays.h"
#include "LocalScheduleCopy.h"
#include "ProgrammeColumns.h"
#include "ScheduleWriter.h"
#include "SqlTime.h"
#include "Timetables.h"
#include "WeeklyPlan.h"

#include <QLoggingCategory>
#include <QSqlRecord>

#include <algorithm>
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
    : QObject(parent), m_db(db), m_sql(db, timetables, plan, holidays)
{
}

void TodaySchedule::attachWriter(ScheduleWriter *writer)
{
    m_writer = writer;
    connect(writer, &ScheduleWriter::written, this, &TodaySchedule::writerWrote);
    connect(writer, &ScheduleWriter::writeFailed, this, &TodaySchedule::writerFailed);
    connect(writer, &ScheduleWriter::markDropped, this, &TodaySchedule::writerDropped);
    connect(writer, &ScheduleWriter::rebuilt, this, &TodaySchedule::writerRebuilt);
    connect(writer, &ScheduleWriter::rowsRead, this, &TodaySchedule::writerRead);
    // What is queued goes to the writer, in order.
    m_handedOver = 0;
    (void)writePending();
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

bool TodaySchedule::serverUnreachable(const Failure &failure) const
{
    return m_db.engine() == DatabaseEngine::PostgreSQL &&
           (!m_db.isOpen() || failure.kind == FailureKind::ConnectionLost);
}

Result<void> TodaySchedule::load(const QString &timetable)
{
    Result<QList<Programme>> rows = m_sql.rowsOf(timetable);
    // What was loaded plays on while the server is away.
    if (!rows && serverUnreachable(rows.failure()))
        return rows.failure();
    m_timetable = timetable;
    // A schedule that cannot be read shows empty and starts nothing.
    setRows(rows ? std::move(*rows) : QList<Programme>());
    noteDataVersion();
    if (!rows)
        return rows.failure();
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

Result<QStringList> TodaySchedule::takeJournal(const QDateTime &now)
{
    if (!m_rows.isEmpty() || !m_db.isOpen())
        return takeJournalOver(m_rows, now);
    // Checked against today's rows as the database holds them.
    const Result<QList<Programme>> rows = m_sql.allRows();
    if (!rows)
        return rows.failure().within(QStringLiteral("the journal was not taken: %1"));
    return takeJournalOver(*rows, now);
}

QString TodaySchedule::journalRefusal(const ScheduleWrite &write, const QList<Programme> &rows,
                                      const QDateTime &now) const
{
    const auto row = std::find_if(rows.cbegin(), rows.cend(),
                                  [&write](const Programme &p) { return p.iid == write.iid; });
    if (row == rows.cend())
        return QStringLiteral("no programme of today's schedule has iid %1").arg(write.iid);
    if (write.start.isValid() && row->start != write.start) {
        return QStringLiteral("programme %1 starts at %2, not at %3 as the mark says")
            .arg(write.iid)
            .arg(SqlTime::timeText(row->start), SqlTime::timeText(write.start));
    }
    // A mark of a programme still to come (the clock was set back between two runs) would
    // keep it from playing.
    if (row->start.isValid() && now.isValid() && QDateTime(m_rowsDay, row->start) > now) {
        return QStringLiteral("programme %1 starts at %2, still to come")
            .arg(write.iid)
            .arg(SqlTime::timeText(row->start));
    }
    return {};
}

Result<QStringList> TodaySchedule::takeJournalOver(const QList<Programme> &rows,
                                                   const QDateTime &now)
{
    if (!m_copy)
        return QStringList();
    const Result<LocalScheduleCopy::Journal> journal = m_copy->readJournal();
    if (!journal) {
        // Left for a person to look at, where the next journal does not overwrite it.
        const Result<QString> aside = m_copy->moveJournalAside();
        return Failure{journal.error() + (aside ? QStringLiteral("; moved aside as ") + *aside
                                                : QStringLiteral("; ") + aside.error()),
                       journal.kind()};
    }
    if (journal->writes.isEmpty())
        return QStringList();
    QStringList refused;
    if (journal->day != m_rowsDay) {
        for (const ScheduleWrite &write : journal->writes) {
            const QString why =
                QStringLiteral("the journal is of %1, today's schedule of %2")
                    .arg(journal->day.toString(Qt::ISODate), m_rowsDay.toString(Qt::ISODate));
            refused << QStringLiteral("a mark of programme %1 dropped: %2").arg(write.iid).arg(why);
            emit writeDropped(write, why);
        }
        qCWarning(lcStore).noquote()
            << "dropped a journal of" << journal->writes.size() << "writes of"
            << journal->day.toString(Qt::ISODate) << "- today's rows are of another day";
        if (const Result<void> removed = m_copy->saveJournal(m_rowsDay, {}); !removed)
            return removed.failure();
        return refused;
    }
    QList<ScheduleWrite> taken;
    for (const ScheduleWrite &write : journal->writes) {
        if (const QString why = journalRefusal(write, rows, now); !why.isEmpty()) {
            refused << QStringLiteral("a mark of programme %1 in the journal refused: %2")
                           .arg(write.iid)
                           .arg(why);
            emit writeDropped(write, why);
        } else {
            taken.append(write);
        }
    }
    qCInfo(lcStore).noquote() << "took" << taken.size()
                              << "writes from the journal of the last run; refused"
                              << refused.size();
    if (!refused.isEmpty()) {
        if (const Result<void> saved = m_copy->saveJournal(m_rowsDay, taken); !saved)
            qCWarning(lcStore).noquote() << "the journal was not rewritten:" << saved.error();
    }
    m_pending = taken + m_pending;
    m_journaled = m_pending;
    for (const ScheduleWrite &write : std::as_const(taken))
        applyInMemory(write, nullptr);
    m_index.build(m_rows);
    return refused;
}

Result<QStringList> TodaySchedule::loadLocalCopy(const QDateTime &now)
{
    const QDate today = now.date();
    if (!m_copy)
        return Failure{QStringLiteral("no copy of today's schedule is kept")};
    const Result<LocalScheduleCopy::Snapshot> snapshot = m_copy->readSnapshot();
    if (!snapshot)
        return snapshot.failure().within(QStringLiteral("no copy of today's schedule: %1"));
    if (snapshot->day != today) {
        return Failure{QStringLiteral("the copy of today's schedule in %1 is of %2, not of today")
                           .arg(m_copy->snapshotPath(), snapshot->day.toString(Qt::ISODate))};
    }
    m_rowsDay = snapshot->day;
    m_timetable = snapshot->timetable;
    // A journal that does not read keeps nothing from playing.
    const Result<QStringList> journal = takeJournalOver(snapshot->rows, now);
    setRows(snapshot->rows);
    return journal ? *journal : QStringList{journal.error()};
}

bool TodaySchedule::reloadIfChangedElsewhere()
{
    if (m_writer) {
        // The writer looks, and tells when it has read the changed rows.
        if (!m_rebuildUnderWay)
            m_writer->readRows(m_timetable, false);
        return false;
    }
    if (!m_db.isOpen())
        return false;
    // A database held by another program is looked at again next time.
    const LockWait wait(m_db, kTickLockWaitMs);
    const Result<qint64> version = m_db.dataVersion();
    if (!version || (m_dataVersion && *m_dataVersion == *version))
        return false;
    qCDebug(lcStore) << "today's schedule changed in another program; reading it again";
    Result<QList<Programme>> rows = m_sql.rowsOf(m_timetable);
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

Result<void> TodaySchedule::writePending()
{
    if (m_writer) {
        // Marks made while a rebuild is under way wait for its outcome: they are of the rows
        // it replaces.
        if (!m_rebuildUnderWay) {
            for (; m_handedOver < m_pending.size(); ++m_handedOver)
                m_writer->write(m_pending.at(m_handedOver), m_generation);
        }
        tellChangeIfUntold();
        return {};
    }
    Result<void> outcome;
    if (!m_pending.isEmpty()) {
        const LockWait wait(m_db, kTickLockWaitMs);
        while (!m_pending.isEmpty()) {
            const ScheduleWrite write = m_pending.first();
            if (outcome = m_sql.write(write); !outcome)
                break;
            m_pending.removeFirst();
            emit written(write);
        }
    }
    syncJournal(!outcome && serverUnreachable(outcome.failure()));
    tellChangeIfUntold();
    if (!outcome)
        emit writesWait(outcome.failure());
    return outcome;
}

void TodaySchedule::tellChangeIfUntold()
{
    if (m_changeUntold) {
        m_changeUntold = false;
        keepCopy();
        emit changed();
    }
}

Result<int> TodaySchedule::countLeft()
{
    return m_sql.countLeft();
}

int TodaySchedule::leftInMemory() const
{
    return int(std::count_if(m_rows.cbegin(), m_rows.cend(), [](const Programme &p) {
        return p.stillToPlay() && p.timesReadable();
    }));
}

Result<RebuildOutcome> TodaySchedule::rebuild(const QDate &day, const QTime &now)
{
    const LockWait wait(m_db, kRebuildLockWaitMs);
    // The marks of the rows about to be replaced go first. Locked, nothing can be rebuilt
    // either; refused for another reason, they must not keep the new day from being built.
    // The server away, the rows of the day before keep playing and the rebuild is tried
    // again later.
    if (const Result<void> written = writePending();
        !written && (written.kind() == FailureKind::Locked || serverUnreachable(written.failure())))
        return written.failure();
    Result<RebuildOutcome> outcome = m_sql.rebuild(day, now);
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
        return loaded.failure();
    return outcome;
}

void TodaySchedule::requestRebuild(const QDate &day, const QTime &now)
{
    if (!m_writer || m_rebuildUnderWay)
        return;
    m_rebuildUnderWay = true;
    m_writer->rebuild(day, now, m_timetable, m_generation + 1);
}

void TodaySchedule::readAgainSoon()
{
    if (m_writer && !m_rebuildUnderWay)
        m_writer->readRows(m_timetable, true);
}

bool TodaySchedule::finishWrites(int ms)
{
    if (!m_writer)
        return static_cast<bool>(writePending());
    (void)writePending();
    return m_writer->drain(ms) && m_pending.isEmpty();
}

void TodaySchedule::writerWrote(const ScheduleWrite &write)
{
    if (m_pending.isEmpty() || !(m_pending.first() == write) || m_handedOver == 0)
        return;
    m_pending.removeFirst();
    --m_handedOver;
    syncJournal(false);
    emit written(write);
}

void TodaySchedule::writerFailed(const ScheduleWrite &write, const Failure &failure)
{
    Q_UNUSED(write)
    syncJournal(serverUnreachable(failure));
    emit writesWait(failure);
}

void TodaySchedule::writerDropped(const ScheduleWrite &write, const QString &why)
{
    // Marks of rows that a rebuild replaced; the rebuild's outcome has dropped them here.
    Q_UNUSED(write)
    Q_UNUSED(why)
}

void TodaySchedule::writerRebuilt(quint64 generation, const QDate &day,
                                  const Result<RebuildOutcome> &outcome,
                                  const Result<QList<Programme>> &rows, const QString &timetable)
{
    m_rebuildUnderWay = false;
    if (outcome) {
        m_generation = generation;
        m_rowsDay = day;
        const QList<ScheduleWrite> dropped = std::exchange(m_pending, {});
        m_handedOver = 0;
        syncJournal(false);
        for (const ScheduleWrite &write : dropped)
            emit writeDropped(write, QStringLiteral("today's schedule was rebuilt first"));
        m_timetable = timetable;
        // A schedule that cannot be read shows empty and starts nothing.
        setRows(rows ? *rows : QList<Programme>());
        if (rows)
            keepCopy();
    } else {
        // The marks made meanwhile go to the writer now.
        (void)writePending();
    }
    if (outcome && !rows)
        emit rebuildFinished(rows.failure());
    else
        emit rebuildFinished(outcome);
}

void TodaySchedule::writerRead(const QString &timetable, const QList<Programme> &rows)
{
    if (m_rebuildUnderWay || timetable != m_timetable)
        return;
    qCDebug(lcStore) << "today's schedule changed elsewhere; read again";
    setRows(rows);
    keepCopy();
}

} // namespace belvox
