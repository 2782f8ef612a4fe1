#pragma once

#include "Database.h"
#include "Result.h"

#include <QString>

namespace belvox {

// A database named on the command line, as a URL:
//   postgresql://user@host:port/name   a site's database on a server ("postgres://" too; the
//                                      user, host and port may be left out: the login name,
//                                      the local socket and 5432)
//   sqlite:///path/to/qrtDemo.db       a database file, by its absolute path
// A password has no place in it: command lines can be read by every user of the computer. It
// comes from PGPASSWORD, ~/.pgpass or the settings instead.
Result<DatabaseConfig> databaseConfigFromUrl(const QString &url);

// The text of a database URL (or of anything given on the command line) fit to be shown: a
// password after "user:" before the last '@' becomes "***", and whatever follows '?' or '#'
// (where libpq would take "password=") becomes "...", however the text is spelt (spaces,
// percent-encoding, a '?', '#' or '/' inside the password).
QString withoutSecrets(const QString &text);

// A server named by a URL gets the settings' password when the settings name the same server
// and role and PGPASSWORD is not set; a password is never sent to another server than its own.
DatabaseConfig withPasswordFromSettings(DatabaseConfig url, const DatabaseConfig &settings);

} // namespace belvox
