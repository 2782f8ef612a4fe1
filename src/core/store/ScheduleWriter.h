#pragma once

#include "Database.h"
#include "Programme.h"
#include "Result.h"
#include "ScheduleWrite.h"
#include "TodayStatements.h"

#include <QDate>
#include <QElapsedTimer>
#include <QObject>
#include <QTime>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

class QThread;

namespace belvox {

class ScheduleWriterSide;

// The scheduler's own work on the database, done on a thread of its own over a connection of
// its own, so that a database that is locked, stalled or gone never holds up a start or an end:
// the marks of programmes played, in the order they were made; the day's rebuild; and the look
// for changes that another program (or the window's editors) committed to today's rows.
//
// Every statement has a deadline. The database's own: a lock is waited for at most
// `lockWaitMs` (lock_timeout on a server, the busy timeout on the SQLite file) and a statement
// on a server runs at most `statementMs` (statement_timeout). And one of its own on a server: a
// statement that has not come back after `clientMs` (a backend that is stopped, a network that
// swallows the packets while the kernel still acknowledges them) has its connection dropped
// under it; that counts as an outage, and the connection is made again later.
//
// A write that fails stays first in the queue and is tried again every `retryMs`; what comes
// after it waits. What it did is told on the thread that made the writer, in the order it was
// done.
class ScheduleWriter : public QObject
{
    Q_OBJECT
public:
    struct Deadlines
    {
        int lockWaitMs = 1000;
        int statementMs = 5000;
        int clientMs = 8000;
        int retryMs = 1000;
    };

    explicit ScheduleWriter(QObject *parent = nullptr);
    // Waits for the thread to end: a statement still under way has its connection dropped.
    ~ScheduleWriter() override;

    // Opens the writer's own connection to the database `config` names, on its thread.
    void start(const QString &programFolder, const DatabaseConfig &config, Deadlines deadlines);
    void start(const QString &programFolder, const DatabaseConfig &config)
    {
        start(programFolder, config, Deadlines());
    }
    bool isStarted() const { return m_thread != nullptr; }
    // Whether the writer holds a connection to a server now.
    bool hasServerConnection() const
    {
        const std::lock_guard lock(m_socketLock);
        return m_socket >= 0;
    }

    // Queues a mark. `generation` is the number of the day's rows it was made on: a mark of
    // rows that a rebuild has replaced since is dropped (markDropped()).
    void write(const ScheduleWrite &write, quint64 generation);
    // Rebuilds today's schedule once the marks queued before are written, then reads the rows
    // of the new day (of `timetable` when the day is a holiday). The rows made by the rebuild
    // are generation `generation`.
    void rebuild(const QDate &day, const QTime &now, const QString &timetable, quint64 generation);
    // Reads today's rows of a timetable when another connection has committed a change since
    // the last look, or at once when `always`.
    void readRows(const QString &timetable, bool always);

    // Waits at most `ms` for the queue to be written, and tells what was done; true when it
    // is empty. For the end of the program.
    bool drain(int ms);

    // The statement under way has run past the client's deadline: its connection is dropped.
    // Called by the writer's own watch; public for tests.
    void dropConnectionIfOverdue();

signals:
    void written(const belvox::ScheduleWrite &write);
    // A write was refused (each time it is tried); it stays first in the queue.
    void writeFailed(const belvox::ScheduleWrite &write, const belvox::Failure &failure);
    void markDropped(const belvox::ScheduleWrite &write, const QString &why);
    // The rebuild's outcome and, once it has committed, the new day's rows.
    void rebuilt(quint64 generation, const QDate &day,
                 const belvox::Result<belvox::RebuildOutcome> &outcome,
                 const belvox::Result<QList<belvox::Programme>> &rows, const QString &timetable);
    void rowsRead(const QString &timetable, const QList<belvox::Programme> &rows);
    // The connection was lost or dropped after its deadline: the server counts as away. The
    // work that found it so began at `begunAt` (QElapsedTimer::msecsSinceReference()).
    void connectionLost(const QString &reason, qint64 begunAt);

private:
    friend class ScheduleWriterSide;
    // Runs `work` on the writer's thread.
    void post(std::function<void(ScheduleWriterSide &)> work);
    // Runs `work` on the thread that made the writer.
    void tell(std::function<void()> work);

    QThread *m_thread = nullptr;
    ScheduleWriterSide *m_side = nullptr;
    Deadlines m_deadlines;
    QTimer m_watch;
    // The monotonic moment the statement under way began, 0 for none.
    std::atomic<qint64> m_statementSince{0};
    QElapsedTimer m_clock;
    // The socket of the writer's connection to a server, -1 for none; guarded by m_socketLock.
    mutable std::mutex m_socketLock;
    int m_socket = -1;
    bool m_dropped = false;
    std::mutex m_queueLock;
    int m_queued = 0;
};

} // namespace belvox
