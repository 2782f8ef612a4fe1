#include "DatabaseUrl.h"

#include <QUrl>

namespace belvox {

Result<DatabaseConfig> databaseConfigFromUrl(const QString &text)
{
    const QString kinds = QStringLiteral("postgresql://user@host:port/name or "
                                         "sqlite:///path/to/qrtDemo.db");
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return Failure{QStringLiteral("\"%1\" is not a database URL (%2)").arg(text, kinds)};
    const QString scheme = url.scheme().toLower();
    if (url.hasQuery() || url.hasFragment()) {
        return Failure{
            QStringLiteral("%1: a database URL takes no options after '?' or '#'").arg(text)};
    }

    DatabaseConfig config;
    if (scheme == QLatin1String("postgresql") || scheme == QLatin1String("postgres")) {
        if (!url.password().isEmpty() ||
            url.authority().section(QLatin1Char('@'), 0, -2).contains(QLatin1Char(':'))) {
            return Failure{QStringLiteral("a password does not belong on the command line, "
                                          "where other users can read it: give it in the "
                                          "environment variable PGPASSWORD, in ~/.pgpass or as "
                                          "[Database] password in belvox.ini")};
        }
        QString name = url.path(QUrl::FullyDecoded);
        if (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            return Failure{QStringLiteral("%1: name the site's database after the server, as "
                                          "in postgresql://belvox@server/school1")
                               .arg(text)};
        const int port = url.port(DatabaseConfig::DefaultPort);
        if (port <= 0)
            return Failure{QStringLiteral("%1: the port is not a port number").arg(text)};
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
                               .arg(text)};
        }
        config.driver = DatabaseConfig::SQLiteDriver;
        config.file = path;
        return config;
    }
    return Failure{QStringLiteral("%1: unknown kind of database (%2)").arg(text, kinds)};
}

DatabaseConfig withPasswordFromSettings(DatabaseConfig url, const DatabaseConfig &settings)
{
    const bool sameServer = url.engine() == DatabaseEngine::PostgreSQL &&
                            settings.engine() == DatabaseEngine::PostgreSQL &&
                            url.host.compare(settings.host, Qt::CaseInsensitive) == 0 &&
                            url.port == settings.port && url.user == settings.user;
    if (sameServer && url.password.isEmpty() && !qEnvironmentVariableIsSet("PGPASSWORD"))
        url.password = settings.password;
    return url;
}

} // namespace belvox
