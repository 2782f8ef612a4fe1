#pragma once

#include "store/Result.h"

#include <QByteArray>
#include <QHash>

namespace belvox::remote {

// Calls from alarm panels and other systems, signed with a secret shared with them: the
// header X-Belvox-Timestamp carries the call's time (seconds since 1970, UTC) and
// X-Belvox-Signature the HMAC-SHA256, in hex, of the timestamp, a full stop and the body:
//
//     signature = hex(HMAC-SHA256(secret, timestamp + "." + body))
//
// A call is taken when its signature is right (compared in constant time), its time is within
// WindowSecs of the site's clock, and its signature was not seen before within that window
// (a replay). An empty secret takes no call at all.
class SignedCalls
{
public:
    static constexpr qint64 WindowSecs = 30;

    explicit SignedCalls(QByteArray secret = {});
    bool enabled() const { return !m_secret.isEmpty(); }

    // Why the call is refused, in the operator's words; nothing when it is taken (it is then
    // remembered, so that the same call is refused the next time).
    Result<void> check(const QByteArray &timestamp, const QByteArray &signature,
                       const QByteArray &body, qint64 nowSecs);

    // The signature a caller sends (hex).
    static QByteArray sign(const QByteArray &secret, const QByteArray &timestamp,
                           const QByteArray &body);

private:
    QByteArray m_secret;
    // Signatures taken, by the time their calls carried.
    QHash<QByteArray, qint64> m_seen;
};

} // namespace belvox::remote
