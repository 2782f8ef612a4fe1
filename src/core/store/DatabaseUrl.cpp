/*
 * Turns a database URL given on the command line into a DatabaseConfig, and makes any such text
 * fit to be shown. databaseConfigFromUrl first runs its input through withoutSecrets, so every
 * failure it returns shows the redacted text. It accepts the postgresql, postgres and sqlite
 * schemes and refuses passwords, options and fragments. withPasswordFromSettings works on a parsed
 * URL afterwards and gives it the settings' password only for the very same server and role.
 */
#include "DatabaseUrl.h"

#include <QRegularExpression>
#include <QUrl>

namespace belvox {

QString withoutSecrets(const QString &text)
{
    QString shown = text;
    // The user information runs from after the scheme to the last '@': a password may hold
    // every other character, '@' encoded or not.
    const qsizetype schemeEnd = shown.indexOf(QLatin1String("://"));
    const qsizetype from = schemeEnd >= 0 ? schemeEnd + 3 : 0;
    const qsizetype at = shown.lastIndexOf(QLatin1Char('@'));
    if (at >= from) {
        const qsizetype colon = shown.indexOf(QLatin1Char(':'), from);
        if (colon >= 0 && colon < at)
            shown = shown.left(colon + 1) + QStringLiteral("***") + shown.mid(at);
    } else if (schemeEnd >= 0) {
        // No '@': what follows a ':' of the authority is a port, or a password typed without
        // its host.
        qsizetype end = shown.size();
        // end becomes the first '/', '?' or '#' after from, which is the end of the authority.
        for (const QChar mark : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
            const qsizetype i = shown.indexOf(mark, from);
            if (i >= 0 && i < end)
                end = i;
        }
        const qsizetype colon = shown.indexOf(QLatin1Char(':'), from);
        if (colon >= 0 && colon < end) {
            bool number = false;
            shown.mid(colon + 1, end - colon - 1).toInt(&number);
            if (!number)
                shown = shown.left(colon + 1) + QStringLiteral("***") + shown.mid(end);
        }
    }
    // Options after the host ("?password=..."), and a fragment.
    const qsizetype hostFrom =
        shown.lastIndexOf(QLatin1Char('@')) >= from ? shown.lastIndexOf(QLatin1Char('@')) : from;
    // The '@' is looked up again because the replacement above has moved it. Only a '?' or '#'
    // after the user information counts.
    qsizetype options = -1;
    for (const QChar mark : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype i = shown.indexOf(mark, hostFrom);
        if (i >= 0 && (options < 0 || i < options))
            options = i;
    }
    // Everything after the first such mark goes, so "h/db?password=x" becomes "h/db?...".
    if (options >= 0)
        shown = shown.left(options + 1) + QStringLiteral("...");
    // Whatever else reads like a password (a "password=" in a connection string).
    static const QRegularExpression keyword(QStringLiteral(R"((password\s*=\s*)\S*)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The value runs up to the next whitespace, so "host=h password=x port=5" becomes "host=h
    // password=*** port=5".
    shown.replace(keyword, QStringLiteral("\\1***"));
    return shown;
}

Result<DatabaseConfig> databaseConfigFromUrl(const QString &text)
{
    // Redacted once, up front, so that no failure message below can echo a password.
    const QString shown = withoutSecrets(text);
    const QString kinds = QStringLiteral("postgresql://user@host:port/name or "
                                         "sqlite:///path/to/qrtDemo.db");
    // StrictMode makes malformed input, such as a bad percent-encoding, invalid instead of
    // silently corrected.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return Failure{QStringLiteral("\"%1\" is not a database URL (%2)").arg(shown, kinds)};
    const QString scheme = url.scheme().toLower();
    if (url.hasQuery() || url.hasFragment()) {
        return Failure{
            QStringLiteral("%1: a database URL takes no options after '?' or '#'").arg(shown)};
    }

    DatabaseConfig config;
    if (scheme == QLatin1String("postgresql") || scheme == QLatin1String("postgres")) {
        // The second test catches a colon with nothing after it, as in "user:@host", whose
        // password is empty but was still typed.
        if (!url.password().isEmpty() ||
            url.authority().section(QLatin1Char('@'), 0, -2).contains(QLatin1Char(':'))) {
            return Failure{QStringLiteral("a password does not belong on the command line, "
                                          "where other users can read it: give it in the "
                                          "environment variable PGPASSWORD, in ~/.pgpass or as "
                                          "[Database] password in belvox.ini")};
        }
        // "/school1" gives "school1". A path of "/" or "/a/b" is refused below.
        QString name = url.path(QUrl::FullyDecoded);
        if (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            return Failure{QStringLiteral("%1: name the site's database after the server, as "
                                          "in postgresql://belvox@server/school1")
                               .arg(shown)};
        // Without a port the default applies; an explicit port of 0 is caught by the test below.
        const int port = url.port(DatabaseConfig::DefaultPort);
        if (port <= 0)
            return Failure{QStringLiteral("%1: the port is not a port number").arg(shown)};
        config.driver = DatabaseConfig::PostgreSQLDriver;
        config.user = url.userName(QUrl::FullyDecoded);
        config.host = url.host(QUrl::FullyDecoded);
        config.port = port;
        config.name = name;
        return config;
    }
    if (scheme == QLatin1String("sqlite")) {
        const QString path = url.path(QUrl::FullyDecoded);
        if (!url.host().isEmpty() || !path.startsWith(QLatin1Char('/')) || path.size() < 2) {
            return Failure{QStringLiteral("%1: name a file by its absolute path, as in "
                                          "sqlite:///var/lib/belvox/dat/qrtDemo.db (three slashes)")
                               .arg(shown)};
        }
        config.driver = DatabaseConfig::SQLiteDriver;
        config.file = path;
        return config;
    }
    return Failure{QStringLiteral("%1: unknown kind of database (%2)").arg(shown, kinds)};
}

DatabaseConfig withPasswordFromSettings(DatabaseConfig url, const DatabaseConfig &settings)
{
    // Host names compare case-insensitively; the port and the user must match exactly.
    const bool sameServer = url.engine() == DatabaseEngine::PostgreSQL &&
                            settings.engine() == DatabaseEngine::PostgreSQL &&
                            url.host.compare(settings.host, Qt::CaseInsensitive) == 0 &&
                            url.port == settings.port && url.user == settings.user;
    // A password already in the URL's config, or one in PGPASSWORD, takes precedence over the
    // settings' password.
    if (sameServer && url.password.isEmpty() && !qEnvironmentVariableIsSet("PGPASSWORD"))
        url.password = settings.password;
    return url;
}

} // namespace belvox
