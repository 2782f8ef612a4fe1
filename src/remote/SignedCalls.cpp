/*
 * Checks calls signed with a shared secret: HMAC-SHA256 over the timestamp, a dot and the body,
 * sent as hex. check() refuses a disabled secret, a malformed or out-of-window timestamp and a
 * wrong signature, then refuses a signature already seen within the window. Each accepted
 * signature is remembered with its timestamp until it falls outside the window.
 */
#include "SignedCalls.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <sodium.h>

namespace belvox::remote {

namespace {

// More signatures than this within one window are not taken (a runaway caller).
constexpr qsizetype kMaxRemembered = 10000;

} // namespace

SignedCalls::SignedCalls(QByteArray secret) : m_secret(std::move(secret)) {}

// The same message form check() expects, as lowercase hex.
QByteArray SignedCalls::sign(const QByteArray &secret, const QByteArray &timestamp,
                             const QByteArray &body)
{
    return QMessageAuthenticationCode::hash(timestamp + '.' + body, secret,
                                            QCryptographicHash::Sha256)
        .toHex();
}

Result<void> SignedCalls::check(const QByteArray &timestamp, const QByteArray &signature,
                                const QByteArray &body, qint64 nowSecs)
{
    if (!enabled())
        return Failure{QStringLiteral("签名调用未启用")};
    // Only 1 to 12 digits: no sign, spaces or overflow when read as a number.
    bool numeric = !timestamp.isEmpty() && timestamp.size() <= 12;
    for (const char c : timestamp)
        numeric = numeric && c >= '0' && c <= '9';
    if (!numeric)
        return Failure{QStringLiteral("缺少或错误的时间戳")};
    const qint64 at = timestamp.toLongLong();
    // The window counts both ways, so a timestamp from the future is refused as well.
    if (qAbs(nowSecs - at) > WindowSecs)
        return Failure{QStringLiteral("时间戳与本机时间相差超过 %1 秒").arg(WindowSecs)};

    // Case and surrounding spaces are ignored; the length checks need exactly 64 hex characters
    // decoding to 32 bytes, because fromHex skips characters it cannot read.
    const QByteArray given = QByteArray::fromHex(signature.trimmed().toLower());
    const QByteArray expected = QMessageAuthenticationCode::hash(timestamp + '.' + body, m_secret,
                                                                 QCryptographicHash::Sha256);
    if (signature.trimmed().size() != 2 * expected.size() || given.size() != expected.size() ||
        sodium_memcmp(given.constData(), expected.constData(), size_t(expected.size())) != 0)
        return Failure{QStringLiteral("签名错误")};

    // Calls older than the window are refused by their time; their signatures can go.
    m_seen.removeIf(
        [nowSecs](const auto &seen) { return qAbs(nowSecs - seen.value()) > WindowSecs; });
    // The same timestamp and body always give the same signature, so a repeated call is caught
    // here.
    if (m_seen.contains(expected))
        return Failure{QStringLiteral("重复的请求：这个签名已经用过")};
    // When the table is full, new calls are refused; no remembered signature is dropped to make
    // room.
    if (m_seen.size() >= kMaxRemembered)
        return Failure{QStringLiteral("签名调用太频繁，请稍后再试")};
    m_seen.insert(expected, at);
    return {};
}

} // namespace belvox::remote
