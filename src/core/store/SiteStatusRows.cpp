#include "SiteStatusRows.h"

#include <QLoggingCategory>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <sys/socket.h>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace belvox {

namespace {

const QString kChannel = QStringLiteral("belvox_site_status");

const QString kPublish = QStringLiteral(
    "insert into belvox_site_status(iid, site_name, console_url, on_air, next_programme, "
    "auto_play, auto_play_off, failures, failure_text, outage, updated_at) "
    "values(1, :site_name, :console_url, :on_air, :next_programme, :auto_play, :auto_play_off, "
    ":failures, :failure_text, :outage, CURRENT_TIMESTAMP) "
    "on conflict(iid) do update set site_name = excluded.site_name, "
    "console_url = excluded.console_url, on_air = excluded.on_air, "
    "next_programme = excluded.next_programme, auto_play = excluded.auto_play, "
    "auto_play_off = excluded.auto_play_off, failures = excluded.failures, "
    "failure_text = excluded.failure_text, outage = excluded.outage, "
    "updated_at = excluded.updated_at");

const QString kRead = QStringLiteral(
    "select site_name, console_url, on_air, next_programme, auto_play, auto_play_off, failures, "
    "failure_text, outage, extract(epoch from (CURRENT_TIMESTAMP - updated_at)) as age "
    "from belvox_site_status where iid = 1");

const QString kDatabases = QStringLiteral(
    "select datname from pg_database where datallowconn and not datistemplate "
    "and has_database_privilege(datname, 'CONNECT') and datname <> current_database() "
    "order by datname");

const QString kHasStatusTable =
    QStringLiteral("select to_regclass('belvox_site_status') is not null as present");

void pointAt(QSqlDatabase &db, const DatabaseConfig &config, const QString &database)
{
    db.setHostName(config.host.trimmed());
    db.setPort(config.port);
    db.setDatabaseName(database);
    db.setUserName(config.user.trimmed());
    db.setPassword(config.password);
    db.setConnectOptions(Database::serverConnectOptions());
}

QString errorText(const QSqlError &e)
{
    return e.text().simplified();
}

} // namespace

SiteStatusWriter::SiteStatusWriter(const DatabaseConfig &config,
                                   std::shared_ptr<StatementDeadline> deadline)
    : m_config(config),
      m_connectionName(QStringLiteral("site-status-") + QUuid::createUuid().toString()),
      m_deadline(std::move(deadline))
{
}

void StatementDeadline::begin(int socket)
{
    const std::lock_guard lock(m_lock);
    m_socket = socket;
    m_since = m_clock.elapsed();
}

void StatementDeadline::end()
{
    const std::lock_guard lock(m_lock);
    m_socket = -1;
    m_since = -1;
}

bool StatementDeadline::cutIfOverdue(int ms)
{
    const std::lock_guard lock(m_lock);
    if (m_socket < 0 || m_since < 0 || m_clock.elapsed() - m_since < ms)
        return false;
    ::shutdown(m_socket, SHUT_RDWR);
    m_socket = -1;
    return true;
}

void StatementDeadline::cutNow()
{
    const std::lock_guard lock(m_lock);
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
    m_socket = -1;
}

SiteStatusWriter::~SiteStatusWriter()
{
    if (QSqlDatabase::contains(m_connectionName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

bool SiteStatusWriter::ensureOpen(QString *error)
{
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                          ? QSqlDatabase::database(m_connectionName, false)
                          : QSqlDatabase::addDatabase(m_config.driver, m_connectionName);
    if (db.isOpen())
        return true;
    if (m_config.engine() == DatabaseEngine::PostgreSQL)
        pointAt(db, m_config, m_config.name.trimmed());
    else
        db.setDatabaseName(m_config.file);
    if (!db.open()) {
        *error = errorText(db.lastError());
        return false;
    }
    return true;
}

Result<void> SiteStatusWriter::publish(const SiteStatus &s)
{
    QString error;
    if (!ensureOpen(&error))
        return Failure{error};
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery q(db);
    q.prepare(kPublish);
    q.bindValue(QStringLiteral(":site_name"), s.siteName);
    q.bindValue(QStringLiteral(":console_url"), s.consoleUrl);
    q.bindValue(QStringLiteral(":on_air"), s.onAir);
    q.bindValue(QStringLiteral(":next_programme"), s.next);
    q.bindValue(QStringLiteral(":auto_play"), s.autoPlay);
    q.bindValue(QStringLiteral(":auto_play_off"), s.autoPlayOff ? 1 : 0);
    q.bindValue(QStringLiteral(":failures"), s.failures);
    q.bindValue(QStringLiteral(":failure_text"), s.failureText);
    q.bindValue(QStringLiteral(":outage"), s.outage);
    if (m_deadline)
        m_deadline->begin(Database::serverSocketOf(db));
    const bool done = q.exec();
    if (m_deadline)
        m_deadline->end();
    if (!done) {
        const QString why = errorText(q.lastError());
        // Opened afresh next time: a broken connection never comes back by itself.
        db.close();
        return Failure{why};
    }
    return {};
}

DistrictSites::DistrictSites(const DatabaseConfig &config, const QStringList &explicitSites,
                             QObject *parent)
    : QObject(parent), m_config(config), m_explicit(explicitSites),
      m_prefix(QStringLiteral("district-") + QUuid::createUuid().toString() + QLatin1Char('-'))
{
}

DistrictSites::~DistrictSites()
{
    for (const QString &name : std::as_const(m_connections)) {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}

QSqlDatabase DistrictSites::connectionTo(const QString &database, QString *error)
{
    QString name = m_connections.value(database);
    if (name.isEmpty()) {
        name = m_prefix + database;
        m_connections.insert(database, name);
        QSqlDatabase::addDatabase(DatabaseConfig::PostgreSQLDriver, name);
    }
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (db.isOpen())
        return db;
    pointAt(db, m_config, database);
    if (!db.open()) {
        *error = errorText(db.lastError());
        return db;
    }
    if (QSqlDriver *driver = db.driver(); driver && driver->subscribeToNotification(kChannel)) {
        connect(driver, &QSqlDriver::notification, this, [this, database](const QString &channel) {
            if (channel == kChannel)
                emit siteChanged(database);
        });
    }
    return db;
}

Result<QStringList> DistrictSites::discover()
{
    if (!m_explicit.isEmpty()) {
        m_sites = m_explicit;
        return m_sites;
    }
    QString error;
    QSqlDatabase own = connectionTo(m_config.name.trimmed(), &error);
    if (!own.isOpen())
        return Failure{error};
    QSqlQuery q(own);
    if (!q.exec(kDatabases)) {
        const QString why = errorText(q.lastError());
        own.close();
        return Failure{why};
    }
    QStringList candidates;
    while (q.next())
        candidates << q.value(0).toString();
    QStringList sites;
    for (const QString &database : std::as_const(candidates)) {
        QString why;
        QSqlDatabase db = connectionTo(database, &why);
        if (!db.isOpen())
            continue;
        QSqlQuery has(db);
        if (has.exec(kHasStatusTable) && has.next() && has.value(0).toBool()) {
            sites << database;
        } else {
            // Not a site (or not one of ours): its connection goes.
            const QString name = m_connections.take(database);
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
        }
    }
    // Databases gone from the server (or no longer sites) lose their connections.
    for (const QString &database : m_connections.keys()) {
        if (database == m_config.name.trimmed() || sites.contains(database))
            continue;
        const QString name = m_connections.take(database);
        {
            QSqlDatabase gone = QSqlDatabase::database(name, false);
            gone.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    m_sites = sites;
    return m_sites;
}

SiteStatus DistrictSites::read(const QString &database)
{
    SiteStatus s;
    s.database = database;
    QString error;
    QSqlDatabase db = connectionTo(database, &error);
    if (!db.isOpen()) {
        s.error = error;
        return s;
    }
    QSqlQuery q(db);
    if (!q.exec(kRead)) {
        s.error = errorText(q.lastError());
        db.close();
        return s;
    }
    if (!q.next()) {
        s.error = QStringLiteral("no status row yet");
        return s;
    }
    s.siteName = q.value(0).toString();
    s.consoleUrl = q.value(1).toString();
    s.onAir = q.value(2).toString();
    s.next = q.value(3).toString();
    s.autoPlay = q.value(4).toString();
    s.autoPlayOff = q.value(5).toInt() != 0;
    s.failures = q.value(6).toInt();
    s.failureText = q.value(7).toString();
    s.outage = q.value(8).toString();
    s.ageSeconds = q.value(9).isNull() ? -1 : q.value(9).toDouble();
    return s;
}

QList<SiteStatus> DistrictSites::readAll()
{
    QList<SiteStatus> all;
    for (const QString &database : std::as_const(m_sites))
        all.append(read(database));
    return all;
}

} // namespace belvox
