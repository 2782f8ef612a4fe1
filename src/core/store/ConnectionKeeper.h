#pragma once

#include "Database.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QThread;

namespace belvox {

// Keeps the connection to a server: notices when it is lost (a statement finds it broken, or
// the driver did, reading the server's notifications or through a failed keepalive; looked at
// every second, which costs no round trip), closes it, and opens it again once the server
// answers, trying after 1 s, 2 s, 4 s ... at most 60 s. Whether the server answers is asked on
// a thread of its own, so that a dead network never holds up the window or the scheduler;
// only the reopening, once the server has answered, runs here.
//
// Does nothing for the SQLite file.
class ConnectionKeeper : public QObject
{
    Q_OBJECT
public:
    static constexpr int FirstRetryMs = 1000;
    static constexpr int LongestRetryMs = 60 * 1000;
    // How often the driver's view of a connection that seems well is looked at.
    static constexpr int WatchIntervalMs = 1000;

    explicit ConnectionKeeper(Database &db, QObject *parent = nullptr);
    // Waits for a check still under way (at most the connect timeout).
    ~ConnectionKeeper() override;

    // What the window's banner shows while the server cannot be reached.
    static QString outageNotice();

    // Starts watching the database the start-up opened, or, when it could not reach the
    // server (`reason`), trying to reach it.
    void start(const QString &reason = {});
    void stop();

    bool serverReachable() const { return !m_outage; }

    // The server is gone: closes the connection and tries to reach it again from now on.
    void connectionLost(const QString &reason);
    // The same, told by another connection to the server about work it began at `begunAt`
    // (QElapsedTimer::msecsSinceReference()): work begun before the server last answered
    // again failed in the outage that is over, and starts no new one.
    void connectionLostSince(const QString &reason, qint64 begunAt);
    // Asks the server now (on this thread, waiting for it), and reopens the connection when it
    // answers; true when the connection is open afterwards. For tests and for the benchmark.
    // Told by serverRefuses() and siteTaken() as the timer's checks are.
    bool tryNow();

signals:
    // The server cannot be reached; said once per outage.
    void outageStarted(const QString &reason);
    // The connection is open again; the owner replays the journal and reads the schedule.
    void reconnected(qint64 outageMs);
    // The banner's warning line: outageNotice() during an outage, else empty.
    void warningChanged(const QString &text);
    // The server answers again but refuses the login or the site's database (`reason`, for
    // the log): said once until the connection is open again. It is tried again all the same,
    // every LongestRetryMs, as a person may mend the server.
    void serverRefuses(const QString &reason);
    // Another program took the site while the connection was lost: it plays the site's
    // schedule now. The keeper stops; the owner stops playing.
    void siteTaken(const QString &reason);

private:
    void check();
    void checked(const Result<void> &answer);
    bool reopen();
    void scheduleRetry();
    // A failed probe or reopen: said when it calls for it, and tried again later.
    void notReopened(const Failure &failure);

    Database &m_db;
    bool m_watching = false;
    bool m_outage = false;
    // serverRefuses() was said during this outage.
    bool m_refusalSaid = false;
    int m_retryDelayMs = FirstRetryMs;
    QTimer m_timer;
    QThread *m_checking = nullptr;
    QElapsedTimer m_outageClock;
    // When the connection was last opened again (msecsSinceReference), -1 for never.
    qint64 m_reopenedAt = -1;
};

} // namespace belvox
