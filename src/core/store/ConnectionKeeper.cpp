/*
 * Drives one single-shot timer in two modes: while the connection is well, check() has the
 * database look at it every WatchIntervalMs. Once connectionLost() marks an outage, check() probes
 * the server on a short-lived thread instead, and checked() either reopens the connection or
 * passes the failure to notReopened(), which picks the next delay. m_watching gates every path.
 */
#include "ConnectionKeeper.h"

#include <QLoggingCategory>
#include <QThread>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace belvox {

ConnectionKeeper::ConnectionKeeper(Database &db, QObject *parent) : QObject(parent), m_db(db)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ConnectionKeeper::check);
    // Told from inside the failing statement: the connection is closed after it has returned.
    m_db.setConnectionLostHandler([this](const QString &reason) {
        // The handler only posts the call, so connectionLost() runs later from this object's event
        // loop.
        QMetaObject::invokeMethod(
            this, [this, reason] { connectionLost(reason); }, Qt::QueuedConnection);
    });
}

ConnectionKeeper::~ConnectionKeeper()
{
    // Clearing the handler stops the database from posting to this object after it is gone;
    // cutting the thread's connections keeps its finished lambda from running, and the wait comes
    // before the delete.
    m_db.setConnectionLostHandler({});
    if (m_checking) {
        m_checking->disconnect(this);
        m_checking->wait();
        delete m_checking;
    }
}

QString ConnectionKeeper::outageNotice()
{
    return QStringLiteral("数据库连接中断，按已载入的时间表继续播放");
}

void ConnectionKeeper::start(const QString &reason)
{
    if (m_db.engine() != DatabaseEngine::PostgreSQL)
        return;
    m_watching = true;
    // A start-up failure or a closed database starts an outage at once, so the first probe comes
    // after FirstRetryMs.
    if (!reason.isEmpty() || !m_db.isOpen()) {
        connectionLost(reason.isEmpty() ? QStringLiteral("the database is not open") : reason);
        return;
    }
    m_timer.start(WatchIntervalMs);
}

void ConnectionKeeper::stop()
{
    m_watching = false;
    m_timer.stop();
}

void ConnectionKeeper::connectionLost(const QString &reason)
{
    // Ignored while stopped and during an outage already under way, which keeps outageStarted() to
    // one per outage.
    if (!m_watching || m_outage)
        return;
    m_outage = true;
    m_refusalSaid = false;
    m_outageClock.start();
    // A server that has stopped answering would keep the closing waiting.
    m_db.cutConnection();
    m_db.close();
    m_retryDelayMs = FirstRetryMs;
    qCWarning(lcStore).noquote() << "the server cannot be reached:" << reason;
    emit outageStarted(reason);
    emit warningChanged(outageNotice());
    m_timer.start(m_retryDelayMs);
}

void ConnectionKeeper::connectionLostSince(const QString &reason, qint64 begunAt)
{
    // For example, after a reopening at 50000 ms, work begun at 49000 ms is ignored, while work
    // begun at 51000 ms starts a new outage.
    if (m_reopenedAt >= 0 && begunAt < m_reopenedAt) {
        qCDebug(lcStore).noquote()
            << "work begun before the server answered again failed:" << reason;
        return;
    }
    connectionLost(reason);
}

void ConnectionKeeper::scheduleRetry()
{
    // Doubling from 1 s, the probes after connectionLost() wait 1, 2, 4, 8, 16 and 32 s, then 60 s
    // each time, because 64 s is capped.
    m_retryDelayMs = std::min(m_retryDelayMs * 2, LongestRetryMs);
    m_timer.start(m_retryDelayMs);
}

void ConnectionKeeper::check()
{
    if (!m_watching)
        return;
    if (!m_outage) {
        m_db.checkConnection(); // connectionLost() follows when it is broken
        m_timer.start(WatchIntervalMs);
        return;
    }
    // A probe that is still running is left to finish; its result carries on from checked().
    if (m_checking)
        return;
    // The answer comes back to this thread; the check itself may wait for the network.
    auto answer = std::make_shared<Result<void>>();
    // The config is copied so the thread never touches m_db, and the shared result lives until
    // whichever side finishes last.
    const DatabaseConfig config = m_db.config();
    m_checking = QThread::create([answer, config] { *answer = Database::probeServer(config); });
    connect(m_checking, &QThread::finished, this, [this, answer] {
        m_checking->wait();
        delete m_checking;
        m_checking = nullptr;
        checked(*answer);
    });
    m_checking->start();
}

void ConnectionKeeper::checked(const Result<void> &answer)
{
    if (!m_watching)
        return;
    // The outage may have ended while the probe ran, for example through tryNow(), and the stale
    // answer is then dropped.
    if (!m_outage)
        return;
    if (!answer) {
        notReopened(answer.failure());
        return;
    }
    reopen();
}

void ConnectionKeeper::notReopened(const Failure &failure)
{
    switch (failure.kind) {
    case FailureKind::SiteHeld:
        // Two programs playing one site would ring every bell twice.
        qCCritical(lcStore).noquote()
            << "another program took the site while the server could not be reached; this "
               "one stops playing:"
            << failure.message;
        stop();
        emit warningChanged({});
        emit siteTaken(failure.message);
        return;
    case FailureKind::Refused:
        if (!m_refusalSaid) {
            m_refusalSaid = true;
            qCWarning(lcStore).noquote()
                << "the server answers again but refuses the connection:" << failure.message;
            emit serverRefuses(failure.message);
        }
        // A person has to mend it: no haste.
        m_retryDelayMs = LongestRetryMs;
        m_timer.start(m_retryDelayMs);
        return;
    default:
        qCDebug(lcStore).noquote() << "the server still cannot be reached:" << failure.message;
        scheduleRetry();
        return;
    }
}

bool ConnectionKeeper::reopen()
{
    const Result<void> opened = m_db.reopen();
    if (!opened) {
        notReopened(opened.failure());
        return false;
    }
    const qint64 outageMs = m_outageClock.elapsed();
    m_outage = false;
    m_refusalSaid = false;
    QElapsedTimer now;
    now.start();
    // Taken from QElapsedTimer's reference clock, the same clock callers use for begunAt in
    // connectionLostSince().
    m_reopenedAt = now.msecsSinceReference();
    m_retryDelayMs = FirstRetryMs;
    qCInfo(lcStore).noquote() << "the server answers again after" << outageMs / 1000 << "s";
    m_timer.start(WatchIntervalMs);
    emit warningChanged({});
    emit reconnected(outageMs);
    return true;
}

bool ConnectionKeeper::tryNow()
{
    // Stopped (the site was taken): it stays off.
    if (!m_watching)
        return false;
    if (!m_outage)
        return m_db.isOpen();
    // The probe blocks this thread until the server answers or fails; either outcome restarts the
    // timer, through notReopened() or reopen().
    m_timer.stop();
    const Result<void> answer = Database::probeServer(m_db.config());
    if (!answer) {
        notReopened(answer.failure());
        return false;
    }
    return reopen();
}

} // namespace belvox
