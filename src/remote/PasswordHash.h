#pragma once

#include <QByteArray>
#include <QString>

namespace belvox::remote {

// Argon2id through libsodium, with its interactive limits: a text that carries the salt and
// the limits, checked in constant time. A password is never logged, stored or shown.
namespace password {

// False when libsodium cannot be used (the program must not serve then).
bool available();
// The stored form; empty when hashing failed (out of memory).
QString hash(const QByteArray &password);
bool verify(const QString &stored, const QByteArray &password);
// A fixed hash to check against when the name is unknown, so that an unknown name takes as
// long as a wrong password.
const QString &decoy();
// Random bytes as URL-safe base64 without padding (session tokens, CSRF tokens, tickets).
QByteArray randomToken(int bytes = 32);
// Compares two tokens in constant time.
bool sameToken(const QByteArray &a, const QByteArray &b);
// SHA-256 of a token, hex: what a session table keys on.
QByteArray tokenDigest(const QByteArray &token);

} // namespace password

} // namespace belvox::remote
