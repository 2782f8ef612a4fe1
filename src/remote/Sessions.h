#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <optional>

namespace belvox::remote {

// The console's sessions, in memory only (a restart logs everyone out): a random token that
// the browser keeps in an HttpOnly cookie, keyed here by its SHA-256, with the user, his role,
// the CSRF token the page sends with every change, and the moment of the last request. A
// session unused for the idle time is gone.
class Sessions
{
public:
    struct Session
    {
        QString user;
        QString role;
        QByteArray csrf;
        QHostAddress address;
        qint64 lastSeenMs = 0;
        // The key of the session in the table (a digest of its token).
        QByteArray digest;
    };

    // now(): a monotonic clock in milliseconds.
    Sessions(std::function<qint64()> now, qint64 idleMs);

    // A new session; the token to give the browser.
    QByteArray open(const QString &user, const QString &role, const QHostAddress &address);
    // The session of a token, touched (its idle time starts again); none when it is unknown
    // or has expired.
    std::optional<Session> use(const QByteArray &token);
    void close(const QByteArray &token);
    // Ends every session of a user (removed, or given another role or password).
    void closeAllOf(const QString &user);
    // Whether a session still lives; a live page keeps its session alive.
    bool touch(const QByteArray &digest);
    void setIdleMs(qint64 idleMs) { m_idleMs = idleMs; }
    qint64 idleMs() const { return m_idleMs; }
    int count() const { return int(m_sessions.size()); }

    // A one-time ticket that opens the live feed for a session, good for a few seconds.
    QByteArray ticketFor(const QByteArray &token);
    std::optional<Session> redeemTicket(const QByteArray &ticket);

private:
    void sweep();

    std::function<qint64()> m_now;
    qint64 m_idleMs;
    QHash<QByteArray, Session> m_sessions; // by token digest
    struct Ticket
    {
        QByteArray sessionDigest;
        qint64 expiresMs = 0;
    };
    QHash<QByteArray, Ticket> m_tickets; // by ticket digest
    qint64 m_lastSweepMs = 0;
};

// Slows logins down after failures, by user name and by address alike: after the third
// failure in a row, each further attempt waits 1, 2, 4 ... up to 60 seconds from the last
// failure; a success clears the name's and the address's count.
class LoginThrottle
{
public:
    static constexpr int FreeFailures = 3;
    static constexpr qint64 MaxDelayMs = 60'000;

    explicit LoginThrottle(std::function<qint64()> now) : m_now(std::move(now)) {}

    // How long the attempt must still wait (0: it may go on).
    qint64 waitMs(const QString &user, const QHostAddress &address) const;
    void failed(const QString &user, const QHostAddress &address);
    void succeeded(const QString &user, const QHostAddress &address);

private:
    struct Record
    {
        int failures = 0;
        qint64 lastFailureMs = 0;
    };
    qint64 waitFor(const Record &r) const;
    void forget();

    std::function<qint64()> m_now;
    QHash<QString, Record> m_byUser;
    QHash<QString, Record> m_byAddress;
};

} // namespace belvox::remote
