/*
 * Keeps sessions and live-feed tickets in memory, each keyed by the SHA-256 of its token so the
 * table never holds a token itself. Expiry is checked on each lookup and by a sweep run at most
 * once a minute from open() and use(). LoginThrottle counts failures under the lowercased user
 * name and under the address, and the longer of the two waits applies.
 */
#include "Sessions.h"

#include "PasswordHash.h"

namespace belvox::remote {

namespace {
// A ticket is good for 30 seconds.
constexpr qint64 kTicketMs = 30'000;
constexpr qint64 kSweepEveryMs = 60'000;
} // namespace

Sessions::Sessions(std::function<qint64()> now, qint64 idleMs)
    : m_now(std::move(now)), m_idleMs(idleMs)
{
}

QByteArray Sessions::open(const QString &user, const QString &role, const QHostAddress &address)
{
    // There is no timer: old sessions and tickets go when a session is opened or used.
    sweep();
    const QByteArray token = password::randomToken();
    m_sessions.insert(password::tokenDigest(token),
                      {user, role, password::randomToken(), address, m_now()});
    return token;
}

std::optional<Sessions::Session> Sessions::use(const QByteArray &token)
{
    sweep();
    // A 32-byte token is 43 characters; anything over 128 is refused before hashing.
    if (token.isEmpty() || token.size() > 128)
        return std::nullopt;
    const auto it = m_sessions.find(password::tokenDigest(token));
    if (it == m_sessions.end())
        return std::nullopt;
    const qint64 now = m_now();
    // A session exactly idleMs old still counts; one millisecond more and it is removed here, even
    // before a sweep.
    if (now - it->lastSeenMs > m_idleMs) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    it->lastSeenMs = now;
    Session s = *it;
    s.digest = it.key();
    return s;
}

bool Sessions::touch(const QByteArray &digest)
{
    const auto it = m_sessions.find(digest);
    if (it == m_sessions.end())
        return false;
    const qint64 now = m_now();
    if (now - it->lastSeenMs > m_idleMs) {
        m_sessions.erase(it);
        return false;
    }
    it->lastSeenMs = now;
    return true;
}

void Sessions::close(const QByteArray &token)
{
    m_sessions.remove(password::tokenDigest(token));
}

void Sessions::closeAllOf(const QString &user)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->user == user)
            it = m_sessions.erase(it);
        else
            ++it;
    }
}

// The session is not checked here; redeemTicket() checks that it is still alive.
QByteArray Sessions::ticketFor(const QByteArray &token)
{
    const QByteArray ticket = password::randomToken();
    m_tickets.insert(password::tokenDigest(ticket),
                     {password::tokenDigest(token), m_now() + kTicketMs});
    return ticket;
}

std::optional<Sessions::Session> Sessions::redeemTicket(const QByteArray &ticket)
{
    if (ticket.isEmpty() || ticket.size() > 128)
        return std::nullopt;
    // take() removes the ticket whether it passes or not, so each ticket works once; an unknown
    // ticket gives a default Ticket with an empty digest, which is refused.
    const Ticket t = m_tickets.take(password::tokenDigest(ticket));
    if (t.sessionDigest.isEmpty() || m_now() > t.expiresMs)
        return std::nullopt;
    const auto it = m_sessions.find(t.sessionDigest);
    // Unlike use(), redeeming does not restart the session's idle time.
    if (it == m_sessions.end() || m_now() - it->lastSeenMs > m_idleMs)
        return std::nullopt;
    Session s = *it;
    s.digest = it.key();
    return s;
}

void Sessions::sweep()
{
    const qint64 now = m_now();
    // The first call always sweeps; later ones only once kSweepEveryMs has passed.
    if (now - m_lastSweepMs < kSweepEveryMs && m_lastSweepMs != 0)
        return;
    m_lastSweepMs = now;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (now - it->lastSeenMs > m_idleMs)
            it = m_sessions.erase(it);
        else
            ++it;
    }
    for (auto it = m_tickets.begin(); it != m_tickets.end();) {
        if (now > it->expiresMs)
            it = m_tickets.erase(it);
        else
            ++it;
    }
}

// failures 3 wait 1000 ms, 4 wait 2000, 9 would wait 64000 and are capped at 60000; the wait
// counts from the last failure. The shift is capped at 16 so it cannot overflow.
qint64 LoginThrottle::waitFor(const Record &r) const
{
    if (r.failures < FreeFailures)
        return 0;
    const int doublings = qMin(r.failures - FreeFailures, 16);
    const qint64 delay = qMin<qint64>(1000LL << doublings, MaxDelayMs);
    return qMax<qint64>(0, r.lastFailureMs + delay - m_now());
}

qint64 LoginThrottle::waitMs(const QString &user, const QHostAddress &address) const
{
    // Names are lowercased, so "Admin" and "admin" share one record.
    return qMax(waitFor(m_byUser.value(user.toLower())),
                waitFor(m_byAddress.value(address.toString())));
}

void LoginThrottle::failed(const QString &user, const QHostAddress &address)
{
    forget();
    const qint64 now = m_now();
    // Each failure counts once under the name and once under the address.
    for (Record *r : {&m_byUser[user.toLower()], &m_byAddress[address.toString()]}) {
        ++r->failures;
        r->lastFailureMs = now;
    }
}

void LoginThrottle::succeeded(const QString &user, const QHostAddress &address)
{
    m_byUser.remove(user.toLower());
    m_byAddress.remove(address.toString());
}

void LoginThrottle::forget()
{
    // Records quiet for an hour go, so that a flood of names cannot grow the tables for good.
    const qint64 now = m_now();
    // Pruning starts only when the two tables together hold 10,000 records; then records whose
    // last failure is over an hour old go.
    if (m_byUser.size() + m_byAddress.size() < 10'000)
        return;
    for (QHash<QString, Record> *table : {&m_byUser, &m_byAddress}) {
        for (auto it = table->begin(); it != table->end();) {
            if (now - it->lastFailureMs > 3'600'000)
                it = table->erase(it);
            else
                ++it;
        }
    }
}

} // namespace belvox::remote
