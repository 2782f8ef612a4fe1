/*
 * Reads and writes a site's shared rows in its database and drives a district console over
 * PostgreSQL. SiteStatusWriter upserts the single status row. DistrictOrderChannel reads and
 * acknowledges the single order row on a connection that also listens for order notifications.
 * DistrictSites keeps one connection per site database, which it finds or is given; it listens on
 * each for status changes, reads status and order, and issues orders. nextDistrictOrderStep
 * decides from the last order taken what a site does with the row it reads. Each object names its
 * connections with a fresh UUID, and a statement that fails closes its connection so that the next
 * call opens it afresh.
 */
#include "SiteStatusRows.h"

#include <QLoggingCategory>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>


Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace belvox {

namespace {

// The notification channel each site connection of DistrictSites subscribes to; a notification on
// it emits siteChanged for that connection's database.
const QString kChannel = QStringLiteral("belvox_site_status");

// A single row with iid 1: the first publish inserts it, and each later one overwrites every
// column, with updated_at taken from the database's clock.
const QString kPublish = QStringLiteral(
    "insert into belvox_site_status(iid, site_name, console_url, on_air, next_programme, "
    "auto_play, auto_play_off, failures, failure_text, outage, emergency, updated_at) "
    "values(1, :site_name, :console_url, :on_air, :next_programme, :auto_play, :auto_play_off, "
    ":failures, :failure_text, :outage, :emergency, CURRENT_TIMESTAMP) "
    "on conflict(iid) do update set site_name = excluded.site_name, "
    "console_url = excluded.console_url, on_air = excluded.on_air, "
    "next_programme = excluded.next_programme, auto_play = excluded.auto_play, "
    "auto_play_off = excluded.auto_play_off, failures = excluded.failures, "
    "failure_text = excluded.failure_text, outage = excluded.outage, "
    "emergency = excluded.emergency, updated_at = excluded.updated_at");

// The age is worked out on the server from its own clock, so the console's clock plays no part; a
// null updated_at gives a null age, which read() turns into -1.
const QString kRead = QStringLiteral(
    "select site_name, console_url, on_air, next_programme, auto_play, auto_play_off, failures, "
    "failure_text, outage, extract(epoch from (CURRENT_TIMESTAMP - updated_at)) as age, "
    "emergency "
    "from belvox_site_status where iid = 1");

// Candidates only: databases that take connections, are not templates and that this role may
// connect to, leaving out the one it is connected to, sorted by name.
const QString kDatabases = QStringLiteral(
    "select datname from pg_database where datallowconn and not datistemplate "
    "and has_database_privilege(datname, 'CONNECT') and datname <> current_database() "
    "order by datname");

// to_regclass gives null when no such table is visible, so a database without the status table
// reads as "not a site".
const QString kHasStatusTable =
    QStringLiteral("select to_regclass('belvox_site_status') is not null as present");

const QString kOrderChannel = QStringLiteral("belvox_district_order");

const QString kReadOrder = QStringLiteral(
    "select seq, emergency, issued_by, issued_from, issued_at, taken_seq, taken_note "
    "from belvox_district_order where iid = 1");

// The taken_seq < :seq2 guard only moves it forward: with 7 recorded, acknowledging 5 changes
// nothing, and acknowledging 7 again leaves taken_at as it was. The same number is bound under two
// names, one for each placeholder.
const QString kAcknowledgeOrder = QStringLiteral(
    "update belvox_district_order set taken_seq = :seq, taken_note = :note, "
    "taken_at = CURRENT_TIMESTAMP where iid = 1 and taken_seq < :seq2");

// The number is raised by the database within the statement, and returning hands back the number
// this call made.
const QString kIssueOrder = QStringLiteral(
    "update belvox_district_order set seq = seq + 1, emergency = :emergency, "
    "issued_by = :by, issued_from = :from, issued_at = CURRENT_TIMESTAMP where iid = 1 "
    "returning seq");

// Points a connection at any database on the configured server with the same credentials; host and
// user are trimmed, the password is used as written.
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
    // simplified() folds the driver's multi-line errors into one line for logs and messages.
    return e.text().simplified();
}

} // namespace

// A missing row is a failure of its own; a null issued_at becomes empty text, and any other value
// becomes local time as "yyyy-MM-dd HH:mm:ss".
Result<DistrictOrder> readDistrictOrder(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!q.exec(kReadOrder))
        return Failure{errorText(q.lastError())};
    if (!q.next())
        return Failure{QStringLiteral("belvox_district_order has no row")};
    DistrictOrder o;
    o.seq = q.value(0).toLongLong();
    o.emergency = q.value(1).toInt() != 0;
    o.issuedBy = q.value(2).toString();
    o.issuedFrom = q.value(3).toString();
    const QVariant at = q.value(4);
    o.issuedAt = at.isNull() ? QString()
                             : at.toDateTime().toLocalTime().toString(
                                   QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    o.takenSeq = q.value(5).toLongLong();
    o.takenNote = q.value(6).toString();
    return o;
}

Result<void> acknowledgeDistrictOrder(QSqlDatabase &db, qint64 seq, const QString &note)
{
    QSqlQuery q(db);
    q.prepare(kAcknowledgeOrder);
    q.bindValue(QStringLiteral(":seq"), seq);
    q.bindValue(QStringLiteral(":note"), note);
    q.bindValue(QStringLiteral(":seq2"), seq);
    // A guard that matches no row still counts as success.
    if (!q.exec())
        return Failure{errorText(q.lastError())};
    return {};
}

Result<qint64> issueDistrictOrder(QSqlDatabase &db, bool emergency, const QString &by,
                                  const QString &from)
{
    QSqlQuery q(db);
    q.prepare(kIssueOrder);
    q.bindValue(QStringLiteral(":emergency"), emergency ? 1 : 0);
    q.bindValue(QStringLiteral(":by"), by);
    q.bindValue(QStringLiteral(":from"), from);
    if (!q.exec())
        return Failure{errorText(q.lastError())};
    if (!q.next())
        return Failure{QStringLiteral("belvox_district_order has no row")};
    return q.value(0).toLongLong();
}

// Worked cases with lastTaken 4: seq 6 as an emergency gives Start with the flag true; seq 4 with
// takenSeq 3 gives Nothing with the flag true; seq 2 gives Record. With nothing remembered, seq 0
// gives Record and seq 3 as an all-clear gives Record with the flag true.
DistrictOrderStep nextDistrictOrderStep(std::optional<qint64> lastTaken, const DistrictOrder &order)
{
    using Action = DistrictOrderStep::Action;
    // seq 0 or below means no order was ever issued: that is remembered once, and then nothing is
    // done.
    if (order.seq <= 0)
        return {lastTaken ? Action::Nothing : Action::Record, false};
    if (!lastTaken) {
        // First sight in this program folder: an emergency still ordered is taken up; an old
        // all-clear is only remembered, so that it never ends an emergency of the site's own.
        return {order.emergency ? Action::Start : Action::Record, true};
    }
    if (order.seq < *lastTaken)
        // The orders began again (a database made anew): remembered, not replayed.
        return {Action::Record, false};
    if (order.seq == *lastTaken)
        // Taken already; recorded again on the server when that was lost.
        return {Action::Nothing, order.takenSeq < order.seq};
    return {order.emergency ? Action::Start : Action::AllClear, true};
}

// A UUID in the name keeps this writer's connection apart from every other in QSqlDatabase's
// registry for the process.
SiteStatusWriter::SiteStatusWriter(const DatabaseConfig &config,
                                   std::shared_ptr<StatementDeadline> deadline)
    : m_config(config),
      m_connectionName(QStringLiteral("site-status-") + QUuid::createUuid().toString()),
      m_deadline(std::move(deadline))
{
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
    // A server is reached through pointAt with the configured name; any other engine opens the
    // database file named in the config.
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
    q.bindValue(QStringLiteral(":emergency"), s.emergency);
    // The socket is handed to the deadline watch, which may drop the connection if exec runs too
    // long; end() is called whether exec succeeded or not.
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

DistrictOrderChannel::DistrictOrderChannel(const DatabaseConfig &config,
                                           std::shared_ptr<StatementDeadline> deadline,
                                           QObject *parent)
    : QObject(parent), m_config(config),
      m_connectionName(QStringLiteral("district-order-") + QUuid::createUuid().toString()),
      m_deadline(std::move(deadline))
{
}

DistrictOrderChannel::~DistrictOrderChannel()
{
    drop();
}

// Detaches this object's slot from the old driver before the connection is removed, so a later
// connection never carries a second slot.
void DistrictOrderChannel::drop()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (QSqlDriver *driver = db.driver())
            disconnect(driver, nullptr, this, nullptr);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool DistrictOrderChannel::ensureOpen(QString *error)
{
    // A registered connection that is closed is removed entirely and added again, so the new
    // driver subscribes afresh to the channel.
    if (QSqlDatabase::contains(m_connectionName)) {
        if (QSqlDatabase::database(m_connectionName, false).isOpen())
            return true;
        drop();
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(DatabaseConfig::PostgreSQLDriver, m_connectionName);
    pointAt(db, m_config, m_config.name.trimmed());
    if (!db.open()) {
        *error = errorText(db.lastError());
        return false;
    }
    QSqlDriver *driver = db.driver();
    // Without a subscription the channel still works for read() and acknowledge(); only the
    // ordered() signal is lost, which is logged.
    if (driver && driver->subscribeToNotification(kOrderChannel)) {
        connect(driver, &QSqlDriver::notification, this, [this](const QString &channel) {
            if (channel == kOrderChannel)
                emit ordered();
        });
    } else {
        qCWarning(lcStore).noquote()
            << "the district's orders will be read every few seconds only:"
            << (driver ? errorText(driver->lastError()) : QString());
    }
    return true;
}

// Runs work with the deadline watch around it, and returns work's own result type; a failure to
// open turns into that type's failure.
template <typename Work>
auto DistrictOrderChannel::onConnection(Work work) -> decltype(work(std::declval<QSqlDatabase &>()))
{
    QString error;
    if (!ensureOpen(&error))
        return Failure{error};
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (m_deadline)
        m_deadline->begin(Database::serverSocketOf(db));
    auto done = work(db);
    if (m_deadline)
        m_deadline->end();
    if (!done) {
        // Opened afresh next time (and listening again): a broken connection never comes
        // back by itself.
        db = QSqlDatabase();
        drop();
    }
    return done;
}

Result<DistrictOrder> DistrictOrderChannel::read()
{
    return onConnection([](QSqlDatabase &db) { return readDistrictOrder(db); });
}

Result<void> DistrictOrderChannel::acknowledge(qint64 seq, const QString &note)
{
    return onConnection(
        [seq, &note](QSqlDatabase &db) { return acknowledgeDistrictOrder(db, seq, note); });
}

// Each database's connection name is this prefix plus the database name, so consoles in one
// process never share one.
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

// The name is registered the first time a database is asked for. A failed open returns the closed
// handle with *error set, so callers check isOpen(); a successful open subscribes to the status
// channel.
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
    // A list given in the settings is used as it stands, without asking the server whether those
    // databases are sites.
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
    // Each candidate is opened and probed; one that cannot be opened is skipped but keeps its
    // registered name, so the sweep below removes it.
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

// Never fails: every problem lands in s.error and the rest of s stays at its defaults, so
// readAll() gives one entry per site.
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
    // A missing row means the site has not published yet; the connection is sound, so it stays
    // open.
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
    s.emergency = q.value(10).toString();
    // Ends the status query before the order query on the same connection; if the order cannot be
    // read, s.order keeps its defaults.
    q.finish();
    if (Result<DistrictOrder> order = readDistrictOrder(db))
        s.order = *order;
    return s;
}

Result<qint64> DistrictSites::issueOrder(const QString &database, bool emergency,
                                         const QString &by, const QString &from)
{
    QString error;
    QSqlDatabase db = connectionTo(database, &error);
    if (!db.isOpen())
        return Failure{error};
    Result<qint64> issued = issueDistrictOrder(db, emergency, by, from);
    if (!issued)
        // Opened afresh next time: a broken connection never comes back by itself.
        db.close();
    return issued;
}

QList<SiteStatus> DistrictSites::readAll()
{
    QList<SiteStatus> all;
    // Only the sites found by the last discover(), in that order.
    for (const QString &database : std::as_const(m_sites))
        all.append(read(database));
    return all;
}

} // namespace belvox
