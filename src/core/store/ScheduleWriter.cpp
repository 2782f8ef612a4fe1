/*
 * Runs today's schedule writes on a thread of their own. ScheduleWriter, on the caller's thread,
 * counts each job and posts it to ScheduleWriterSide, which queues marks and rebuilds, opens its
 * own Database connection, runs the jobs in order and reports every outcome back through tell() as
 * signals on the owner's thread. A mark that cannot be written stays at the queue's front and is
 * retried by a single-shot timer, while rebuilds fail at once instead of waiting. A stamp set
 * around every statement lets the owner's watch, drain() and the destructor shut down the server
 * socket when a statement outlasts clientMs; the side then reports a lost connection. The socket,
 * its dropped flag and the job count are shared between the two threads, each under its lock.
 */
#include "ScheduleWriter.h"

#include "Holidays.h"
#include "Timetables.h"
#include "WeeklyPlan.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <optional>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace belvox {

namespace {
// How often the writer's own watch looks at the statement under way.
constexpr int kWatchIntervalMs = 250;

} // namespace

// The writer's half that lives on its thread: the connection, the statements and the queue.
class ScheduleWriterSide : public QObject
{
public:
    // A mark carries write and the generation it was made in; a rebuild carries day, now, the
    // requested timetable and the generation it starts.
    struct Job
    {
        enum class Kind { Mark, Rebuild };
        Kind kind = Kind::Mark;
        ScheduleWrite write;
        quint64 generation = 0;
        QDate day;
        QTime now;
        QString timetable;
    };

    ScheduleWriterSide(ScheduleWriter &owner, const QString &folder, const DatabaseConfig &config,
                       ScheduleWriter::Deadlines deadlines)
        : m_owner(owner), m_folder(folder), m_config(config), m_deadlines(deadlines),
          m_retry(new QTimer(this))
    {
        // The timer is this object's child, so it moves to the writer's thread with it and fires
        // there, running process() once after retryMs.
        m_retry->setSingleShot(true);
        m_retry->setInterval(m_deadlines.retryMs);
        QObject::connect(m_retry, &QTimer::timeout, this, [this] { process(); });
    }

    ~ScheduleWriterSide() override { closeConnection(); }

    void add(Job job)
    {
        // Jobs go to the back and are taken from the front, so marks and rebuilds run in the order
        // they were posted.
        m_jobs.push_back(std::move(job));
        process();
    }

    void wantRows(const QString &timetable, bool always)
    {
        m_readTimetable = timetable;
        m_readWanted = true;
        // A request to read always stays set until a read succeeds, even when later requests do
        // not ask for it.
        m_readAlways = m_readAlways || always;
        process();
    }

    void process();
    // Makes the connection now, so that the first mark finds it made.
    void openEarly() { (void)ensureOpen(); }

private:
    bool ensureOpen();
    void closeConnection();
    template <typename F> auto guarded(F work) -> decltype(work());
    // A failure of the connection (or one whose connection was dropped under it) closes it.
    Failure noteFailure(Failure failure);
    bool runMark(const Job &job);
    void runRebuild(const Job &job);
    void readIfWanted();
    void finishedJob();

    // The owner's destructor deletes this object on the writer's thread before that thread ends,
    // so the reference stays valid for its whole life.
    ScheduleWriter &m_owner;
    QString m_folder;
    DatabaseConfig m_config;
    ScheduleWriter::Deadlines m_deadlines;
    QTimer *m_retry;
    std::deque<Job> m_jobs;
    // The generation of the last rebuild that succeeded; marks made in an earlier generation are
    // dropped.
    quint64 m_generation = 0;
    QString m_readTimetable;
    bool m_readWanted = false;
    bool m_readAlways = false;
    // The data version of the rows last sent; readIfWanted skips a read while the database still
    // reports it.
    std::optional<qint64> m_version;
    // Made on this thread: a connection is used on the thread that made it.
    std::unique_ptr<Database> m_db;
    std::unique_ptr<Timetables> m_timetables;
    std::unique_ptr<WeeklyPlan> m_plan;
    std::unique_ptr<Holidays> m_holidays;
    std::unique_ptr<TodayStatements> m_sql;
    std::optional<LockWait> m_lockWait;
    // The text last logged for failing to open; the same text is not logged again until an open
    // succeeds and clears it.
    QString m_openFailure;
    FailureKind m_openFailureKind = FailureKind::Other;
    // When the last statement (or opening) began, as QElapsedTimer::msecsSinceReference().
    qint64 m_workBegan = 0;
};

template <typename F> auto ScheduleWriterSide::guarded(F work) -> decltype(work())
{
    // Stored as elapsed + 1 so that 0 always means no statement under way: a statement begun at
    // elapsed 0 stores 1.
    m_owner.m_statementSince.store(m_owner.m_clock.elapsed() + 1);
    m_workBegan = m_owner.m_clock.msecsSinceReference() + m_owner.m_clock.elapsed();
    auto outcome = work();
    // Clearing the stamp ends the watch over this piece of work.
    m_owner.m_statementSince.store(0);
    return outcome;
}

bool ScheduleWriterSide::ensureOpen()
{
    if (m_db && m_db->isOpen())
        return true;
    // The Database and everything built on it are made once and kept across closings and
    // reopenings.
    if (!m_db) {
        m_db = std::make_unique<Database>();
        m_timetables = std::make_unique<Timetables>(*m_db);
        m_plan = std::make_unique<WeeklyPlan>(*m_db);
        m_holidays = std::make_unique<Holidays>(*m_db);
        m_sql = std::make_unique<TodayStatements>(*m_db, *m_timetables, *m_plan, *m_holidays);
        // The deadline holds from the moment the connection is made: a server that stops
        // answering while it is asked about the tables is cut off as during a statement.
        m_db->setServerSocketHandler([owner = &m_owner](int socket) {
            // A new socket clears the dropped flag, so a cut made on an earlier connection does
            // not count against this one.
            const std::lock_guard lock(owner->m_socketLock);
            owner->m_socket = socket;
            owner->m_dropped = false;
        });
    }
    // The shared socket goes back to -1 and the lock wait is released before the new connection is
    // made.
    closeConnection();
    // Opening is guarded too, so the watch can cut an open that hangs on the server.
    const Result<void> opened = guarded([this] { return m_db->open(m_folder, m_config); });
    if (!opened) {
        const Failure &failure = opened.failure();
        m_openFailureKind = failure.kind;
        // Only a changed failure is logged, so retries of the same failure every retryMs do not
        // fill the log.
        if (opened.error() != m_openFailure) {
            m_openFailure = opened.error();
            qCWarning(lcStore).noquote()
                << "the writer of the schedule's marks cannot open the database:" << opened.error();
        }
        // A server that cannot be reached (or that did not answer in time): the site is in
        // an outage, as when a statement finds the connection gone.
        bool dropped = false;
        {
            const std::lock_guard lock(m_owner.m_socketLock);
            // Taken and cleared in one step, so a cut is reported once and does not mark the next
            // attempt.
            dropped = std::exchange(m_owner.m_dropped, false);
        }
        m_db->cutConnection();
        closeConnection();
        // Other kinds, a refused login or a damaged file, are no outage; process() reports them
        // through writeFailed.
        if (dropped || failure.kind == FailureKind::ConnectionLost) {
            m_owner.tell([owner = &m_owner, reason = failure.message, begunAt = m_workBegan] {
                emit owner->connectionLost(reason, begunAt);
            });
        }
        return false;
    }
    m_openFailure.clear();
    // The settings are statements too, under the client's deadline.
    guarded([this] {
        m_lockWait.emplace(*m_db, m_deadlines.lockWaitMs);
        // Only PostgreSQL gets a statement_timeout; failing to set it is logged and the connection
        // still counts as open.
        if (m_db->engine() != DatabaseEngine::PostgreSQL)
            return 0;
        QSqlQuery limit(m_db->connection());
        if (!limit.exec(QStringLiteral("SET statement_timeout = %1").arg(m_deadlines.statementMs)))
            qCWarning(lcStore).noquote()
                << "the writer's statements have no deadline on the server:"
                << limit.lastError().text();
        return 0;
    });
    // Word of what others wrote while the connection was closed never comes: read again.
    m_version.reset();
    return true;
}

void ScheduleWriterSide::closeConnection()
{
    {
        const std::lock_guard lock(m_owner.m_socketLock);
        // -1 tells the watch and the destructor that there is no socket to shut down.
        m_owner.m_socket = -1;
    }
    m_lockWait.reset();
    if (m_db)
        m_db->close();
}

Failure ScheduleWriterSide::noteFailure(Failure failure)
{
    bool dropped = false;
    {
        const std::lock_guard lock(m_owner.m_socketLock);
        dropped = m_owner.m_dropped;
    }
    // The flag is only read here; it stays set until a new socket is handed over or a failed open
    // takes it.
    if (dropped) {
        failure.kind = FailureKind::ConnectionLost;
        failure.message = QStringLiteral("the server did not answer within %1 s; the connection "
                                         "was dropped (%2)")
                              .arg(m_deadlines.clientMs / 1000)
                              .arg(failure.message);
    }
    // A PostgreSQL connection found closed after the statement counts as an outage whatever kind
    // the failure carried.
    if (failure.kind == FailureKind::ConnectionLost ||
        (m_db && m_db->engine() == DatabaseEngine::PostgreSQL && !m_db->isOpen())) {
        failure.kind = FailureKind::ConnectionLost;
        m_db->cutConnection();
        closeConnection();
        m_owner.tell([owner = &m_owner, reason = failure.message, begunAt = m_workBegan] {
            emit owner->connectionLost(reason, begunAt);
        });
    }
    return failure;
}

void ScheduleWriterSide::finishedJob()
{
    {
        const std::lock_guard lock(m_owner.m_queueLock);
        // The count drain() waits on falls only here, once a job has left the queue.
        --m_owner.m_queued;
    }
}

bool ScheduleWriterSide::runMark(const Job &job)
{
    // A mark made before the last successful rebuild belongs to a schedule that no longer exists;
    // it counts as handled so the queue moves on.
    if (job.generation < m_generation) {
        m_owner.tell([owner = &m_owner, write = job.write] {
            emit owner->markDropped(write, QStringLiteral("today's schedule was rebuilt first"));
        });
        return true;
    }
    const Result<void> written = guarded([&] { return m_sql->write(job.write); });
    if (!written) {
        const Failure failure = noteFailure(written.failure());
        m_owner.tell([owner = &m_owner, write = job.write, failure] {
            emit owner->writeFailed(write, failure);
        });
        // False keeps the mark at the queue's front for the retry.
        return false;
    }
    m_owner.tell([owner = &m_owner, write = job.write] { emit owner->written(write); });
    return true;
}

void ScheduleWriterSide::runRebuild(const Job &job)
{
    Result<RebuildOutcome> outcome = guarded([&] { return m_sql->rebuild(job.day, job.now); });
    // Starts as a failure, so a rebuild that fails reports no rows.
    Result<QList<Programme>> rows = Failure{QStringLiteral("today's schedule was not rebuilt")};
    QString timetable = job.timetable;
    if (!outcome) {
        // noteFailure may turn the kind into ConnectionLost and close the connection.
        outcome = noteFailure(outcome.failure());
    } else {
        // Only a rebuild that succeeded raises the generation, so marks are dropped only behind a
        // schedule that really exists.
        m_generation = job.generation;
        // On a holiday the requested timetable is read; otherwise the one the rebuild chose.
        if (!outcome->holiday)
            timetable = outcome->timetable;
        rows = guarded([&] { return m_sql->rowsOf(timetable); });
        // On success the version after the rebuild is recorded, so the next readIfWanted can skip
        // the rows just sent.
        if (!rows)
            rows = noteFailure(rows.failure());
        else if (const Result<qint64> version = m_db->dataVersion(); version)
            m_version = *version;
    }
    m_owner.tell([owner = &m_owner, generation = job.generation, day = job.day, outcome, rows,
                  timetable] { emit owner->rebuilt(generation, day, outcome, rows, timetable); });
}

void ScheduleWriterSide::process()
{
    // Nothing queued and no read asked for: no connection is opened.
    if (m_jobs.empty() && !m_readWanted)
        return;
    if (!ensureOpen()) {
        // The rebuilds fail now, so that their callers can say so; the marks wait.
        for (auto job = m_jobs.begin(); job != m_jobs.end();) {
            if (job->kind != Job::Kind::Rebuild) {
                ++job;
                continue;
            }
            // Every rebuild fails as ConnectionLost here, whatever kind the open failure had.
            const Failure failure{
                QStringLiteral("the database cannot be opened: %1").arg(m_openFailure),
                FailureKind::ConnectionLost};
            m_owner.tell([owner = &m_owner, generation = job->generation, day = job->day, failure,
                          timetable = job->timetable] {
                emit owner->rebuilt(generation, day, failure, failure, timetable);
            });
            job = m_jobs.erase(job);
            finishedJob();
        }
        // A server that cannot be reached was told as an outage; anything else (a file another
        // program holds) is told as any refused mark is, so that the wait is not silent.
        if (!m_jobs.empty() && m_openFailureKind != FailureKind::ConnectionLost) {
            const Failure failure{
                QStringLiteral("the database cannot be opened: %1").arg(m_openFailure),
                m_openFailureKind};
            // Only the front mark is reported, and again at every retry that still cannot open.
            m_owner.tell([owner = &m_owner, write = m_jobs.front().write, failure] {
                emit owner->writeFailed(write, failure);
            });
        }
        // The marks stay queued; the timer tries to open again after retryMs.
        m_retry->start();
        return;
    }
    while (!m_jobs.empty()) {
        // A copy, since the front is popped or other entries erased while the job is still used.
        const Job job = m_jobs.front();
        // A rebuild leaves the queue whether it succeeds or fails; its outcome goes out through
        // rebuilt.
        if (job.kind == Job::Kind::Rebuild) {
            m_jobs.pop_front();
            runRebuild(job);
            finishedJob();
            continue;
        }
        if (runMark(job)) {
            m_jobs.pop_front();
            finishedJob();
            continue;
        }
        // A rebuild behind a mark that cannot be written fails now: with the database locked
        // or away it could not be made either.
        for (auto later = m_jobs.begin(); later != m_jobs.end();) {
            if (later->kind != Job::Kind::Rebuild) {
                ++later;
                continue;
            }
            // Told as Locked, a wait, whatever kind the mark's failure had.
            const Failure failure{QStringLiteral("the marks queued before it wait"),
                                  FailureKind::Locked};
            m_owner.tell([owner = &m_owner, generation = later->generation, day = later->day,
                          failure, timetable = later->timetable] {
                emit owner->rebuilt(generation, day, failure, failure, timetable);
            });
            later = m_jobs.erase(later);
            finishedJob();
        }
        m_retry->start();
        // The mark and the marks behind it stay queued for the retry.
        break;
    }
    // Runs after the queue, so rows read include the marks just written; when a failure closed the
    // connection it returns at once.
    readIfWanted();
}

void ScheduleWriterSide::readIfWanted()
{
    if (!m_readWanted || !m_db || !m_db->isOpen())
        return;
    const Result<qint64> version = guarded([this] { return m_db->dataVersion(); });
    if (!version) {
        noteFailure(version.failure());
        return;
    }
    // With the version recorded as 7 and the database still at 7, nothing is read and the request
    // is dropped unless it asked to read always.
    if (!m_readAlways && m_version && *m_version == *version) {
        m_readWanted = false;
        return;
    }
    const Result<QList<Programme>> rows =
        guarded([this] { return m_sql->rowsOf(m_readTimetable); });
    if (!rows) {
        // Looked at again at the next request.
        qCWarning(lcStore).noquote() << "reading today's schedule failed:" << rows.error();
        noteFailure(rows.failure());
        // m_readAlways stays set, so the next request reads even when the version is unchanged.
        m_readWanted = false;
        return;
    }
    m_readWanted = false;
    m_readAlways = false;
    m_version = *version;
    m_owner.tell([owner = &m_owner, timetable = m_readTimetable, rows = *rows] {
        emit owner->rowsRead(timetable, rows);
    });
}

ScheduleWriter::ScheduleWriter(QObject *parent) : QObject(parent)
{
    // The statement stamps are counted from here, so they compare only with this clock.
    m_clock.start();
    m_watch.setInterval(kWatchIntervalMs);
    // The watch fires on the owner's thread and needs nothing from the writer's thread.
    connect(&m_watch, &QTimer::timeout, this, &ScheduleWriter::dropConnectionIfOverdue);
}

ScheduleWriter::~ScheduleWriter()
{
    // Never started: there is no thread and no side to delete.
    if (!m_thread)
        return;
    m_watch.stop();
    ScheduleWriterSide *side = m_side;
    // The side is deleted on the writer's thread, where its connection was made; quitting after it
    // lets the thread end once the side is gone.
    QMetaObject::invokeMethod(
        side,
        [side] {
            delete side;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    // A statement that hangs on a server is cut short.
    while (!m_thread->wait(m_deadlines.clientMs)) {
        const std::lock_guard lock(m_socketLock);
        if (m_socket >= 0) {
            ::shutdown(m_socket, SHUT_RDWR);
            m_dropped = true;
        }
    }
    delete m_thread;
}

void ScheduleWriter::start(const QString &programFolder, const DatabaseConfig &config,
                           Deadlines deadlines)
{
    // Only the first call starts; later ones, with their settings, are ignored.
    if (m_thread)
        return;
    m_deadlines = deadlines;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("schedule writer"));
    m_side = new ScheduleWriterSide(*this, programFolder, config, deadlines);
    // Moved before the thread starts, so all its work and its timer run on the writer's thread.
    m_side->moveToThread(m_thread);
    m_thread->start();
    // The first queued work opens the connection; process() then runs anything posted meanwhile.
    post([](ScheduleWriterSide &side) {
        side.openEarly();
        side.process();
    });
    m_watch.start();
}

void ScheduleWriter::post(std::function<void(ScheduleWriterSide &)> work)
{
    ScheduleWriterSide *side = m_side;
    // Queued, so the work runs on the writer's thread in the order posted.
    QMetaObject::invokeMethod(
        side, [side, work = std::move(work)] { work(*side); }, Qt::QueuedConnection);
}

void ScheduleWriter::tell(std::function<void()> work)
{
    // Queued to the owner's thread, so every signal of the writer is emitted there.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void ScheduleWriter::write(const ScheduleWrite &write, quint64 generation)
{
    {
        const std::lock_guard lock(m_queueLock);
        // Counted before posting, so drain() sees the job even before the writer's thread takes
        // it.
        ++m_queued;
    }
    ScheduleWriterSide::Job job;
    job.write = write;
    job.generation = generation;
    post([job](ScheduleWriterSide &side) { side.add(job); });
}

void ScheduleWriter::rebuild(const QDate &day, const QTime &now, const QString &timetable,
                             quint64 generation)
{
    {
        const std::lock_guard lock(m_queueLock);
        ++m_queued;
    }
    ScheduleWriterSide::Job job;
    job.kind = ScheduleWriterSide::Job::Kind::Rebuild;
    job.day = day;
    job.now = now;
    job.timetable = timetable;
    job.generation = generation;
    post([job](ScheduleWriterSide &side) { side.add(job); });
}

void ScheduleWriter::readRows(const QString &timetable, bool always)
{
    // Reads are not counted, so drain() does not wait for them.
    post([timetable, always](ScheduleWriterSide &side) { side.wantRows(timetable, always); });
}

bool ScheduleWriter::drain(int ms)
{
    if (!m_thread)
        return true;
    QElapsedTimer waited;
    waited.start();
    bool empty = false;
    for (;;) {
        {
            const std::lock_guard lock(m_queueLock);
            empty = m_queued == 0;
        }
        if (empty || waited.elapsed() >= ms)
            break;
        // The watch's timer cannot fire while this loop holds the owner's thread, so the deadline
        // is checked here.
        dropConnectionIfOverdue();
        QThread::msleep(10);
    }
    // What the thread told meanwhile.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // False when the time ran out with jobs still queued.
    return empty;
}

void ScheduleWriter::dropConnectionIfOverdue()
{
    const qint64 since = m_statementSince.load();
    // With clientMs 10000, a statement begun at elapsed 2000 stores 2001; at elapsed 12000, 12001
    // - 2001 = 10000 is not below the deadline, so the socket is shut down.
    if (since == 0 || m_clock.elapsed() + 1 - since < m_deadlines.clientMs)
        return;
    const std::lock_guard lock(m_socketLock);
    // A socket already shut down is not shut down again, and its warning comes once.
    if (m_socket < 0 || m_dropped)
        return;
    qCWarning(lcStore).noquote() << "a statement of the schedule's writer has not come back in"
                                 << m_deadlines.clientMs / 1000
                                 << "s; its connection to the server is dropped";
    ::shutdown(m_socket, SHUT_RDWR);
    m_dropped = true;
}

} // namespace belvox
