/*
 * Wraps libsodium for the console: Argon2id password hashes and their check, random URL-safe
 * tokens, constant-time token comparison and a SHA-256 digest for table keys. available()
 * initialises libsodium once, and the other calls that use it call available() first.
 */
#include "PasswordHash.h"

#include <QCryptographicHash>

#include <sodium.h>

namespace belvox::remote::password {

bool available()
{
    // The static is initialised once, and thread-safely; sodium_init returns 0 on its first
    // success and 1 when already initialised, so >= 0 covers both.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

QString hash(const QByteArray &password)
{
    if (!available())
        return {};
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.constData(), quint64(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return QString::fromLatin1(out);
}

bool verify(const QString &stored, const QByteArray &password)
{
    if (!available())
        return false;
    const QByteArray text = stored.toLatin1();
    // An empty text, or one of crypto_pwhash_STRBYTES or more characters, is refused before
    // libsodium reads it.
    if (text.isEmpty() || text.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(text.constData(), password.constData(),
                                    quint64(password.size())) == 0;
}

const QString &decoy()
{
    // Hashed on first use from a random password nobody knows, then reused.
    static const QString text = hash(randomToken(16));
    return text;
}

QByteArray randomToken(int bytes)
{
    // Called only so that sodium_init has run before randombytes_buf.
    available();
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    // 32 bytes give 43 characters.
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool sameToken(const QByteArray &a, const QByteArray &b)
{
    // An empty token never matches, not even another empty one.
    if (a.isEmpty() || a.size() != b.size())
        return false;
    return sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QByteArray tokenDigest(const QByteArray &token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}

} // namespace belvox::remote::password
