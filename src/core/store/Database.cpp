#include "Database.h"

#include "Migrations.h"
#include "ProgrammeColumns.h"
#include "SqlFailure.h"
#include "Statement.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>

#include "StatementDeadline.h"

#include <libpq-fe.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcStore, "belvox.store")

static void initSchemaResource()
{
    Q_INIT_RESOURCE(schema);
}

namespace belvox {

namespace {

QAtomicInt connectionCounter;

const QString kChangeChannel = QStringLiteral("belvox_changed");

// Serialises the making and migrating of a site's tables between programs that open the same
// database at once: the second one waits, then finds the tables made.
constexpr qint64 kSchemaLockKey = 0x62656c766f78; // "belvox"

// The first of the two keys of the lock that holds a site for one program ("bvox"); the second
// is told by the site's database and schema. A lock of two keys never meets one of a single
// key such as kSchemaLockKey.
constexpr qint32 kSiteLockClass = 0x62766f78;

// The table where the site's holder says who it is, for a second program to name it.
const QString kHolderTable = QStringLiteral("belvox_site_holder");

// libpq's connect_timeout. A server that refuses a login or a database says so at once; a
// connection that took about this long and failed timed out (a server too busy to answer, a
// network that swallows what it is sent): an outage, whatever the server answers to a ping
// afterwards.
constexpr int kConnectTimeoutSeconds = 3;
constexpr qint64 kTimedOutAfterMs = kConnectTimeoutSeconds * 1000 - 500;

QString resourceText(const QString &name)
{
    initSchemaResource();
    QFile f(QStringLiteral(":/belvox/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// The statements of a schema file: comments and blank lines dropped, each statement ending
// with ';' at the end of a line, a function body between $$ kept whole.
QStringList schemaStatements(const QString &text)
{
    QStringList statements;
    QString current;
    bool inBody = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!inBody && (trimmed.startsWith(QStringLiteral("--")) || trimmed.isEmpty()))
            continue;
        current += line + QLatin1Char('\n');
        if (line.count(QStringLiteral("$$")) % 2 == 1)
            inBody = !inBody;
        if (!inBody && trimmed.endsWith(QLatin1Char(';'))) {
            current = current.trimmed();
            current.chop(1);
            statements.append(current);
            current.clear();
        }
    }
    if (!current.trimmed().isEmpty())
        statements.append(current.trimmed());
    return statements;
}

// SQLite's primary result codes (the low byte of its extended codes, which the driver reports).
enum SQLiteCode {
    SQLiteError = 1,
    SQLiteBusy = 5,
    SQLiteLocked = 6,
    SQLiteCorrupt = 11,
    SQLiteFull = 13,
    SQLiteConstraint = 19,
    SQLiteNotADatabase = 26,
};

FailureKind sqliteKind(const QSqlError &error)
{
    bool number = false;
    const int code = error.nativeErrorCode().toInt(&number) & 0xff;
    if (!number)
        return FailureKind::Other;
    switch (code) {
    case SQLiteBusy:
    case SQLiteLocked:
        return FailureKind::Locked;
    case SQLiteFull:
        return FailureKind::DiskFull;
    case SQLiteConstraint:
        return FailureKind::Constraint;
    case SQLiteCorrupt:
    case SQLiteNotADatabase:
        return FailureKind::NotADatabase;
    default:
        return FailureKind::Other;
    }
}

// `connectionUsable`: libpq still holds a working connection after the error.
FailureKind postgresqlKind(const QSqlError &error, bool connectionUsable)
{
    // A connection that could not be made, or one that libpq found broken (the server went
    // away, or closed it without a word), carries no SQLSTATE of its own.
    if (error.type() == QSqlError::ConnectionError || !connectionUsable)
        return FailureKind::ConnectionLost;
    const QString state = error.nativeErrorCode();
    // Class 08: connection exception.
    if (state.startsWith(QLatin1String("08")))
        return FailureKind::ConnectionLost;
    // The server ends the session: shut down (57P01, 57P02) or not accepting it now (57P03).
    if (state == QLatin1String("57P01") || state == QLatin1String("57P02") ||
        state == QLatin1String("57P03"))
        return FailureKind::ConnectionLost;
    // lock_not_available (lock_timeout, NOWAIT), deadlock_detected.
    if (state == QLatin1String("55P03") || state == QLatin1String("40P01"))
        return FailureKind::Locked;
    // disk_full.
    if (state == QLatin1String("53100"))
        return FailureKind::DiskFull;
    // Class 23: integrity constraint violation.
    if (state.startsWith(QLatin1String("23")))
        return FailureKind::Constraint;
    // undefined_table, undefined_column: the database is not (or no longer) one of ours.
    if (state == QLatin1String("42P01") || state == QLatin1String("42703"))
        return FailureKind::NotADatabase;
    return FailureKind::Other;
}

FailureKind kindOf(DatabaseEngine engine, const QSqlError &error, bool connectionUsable)
{
    return engine == DatabaseEngine::SQLite ? sqliteKind(error)
                                            : postgresqlKind(error, connectionUsable);
}

// A driver's error on one line.
QString errorText(const QSqlError &error)
{
    return error.text().simplified();
}

Result<void> runStatements(QSqlDatabase &db, const QStringList &statements)
{
    QSqlQuery q(db);
    for (const QString &statement : statements) {
        if (!q.exec(statement)) {
            return sqlFailure(db, q.lastError()).prefixed(statement.simplified().left(60));
        }
    }
    return {};
}

Result<qint64> pragmaNumber(const QSqlDatabase &db, const char *pragma)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma))) || !q.next())
        return sqlFailure(db, q.lastError());
    return q.value(0).toLongLong();
}

// A check of the database's own tables that failed: the database is not ours, unless it could
// not be asked (another program holds it, the server went away; said with where it is).
Failure notOurs(const Failure &failure, const QString &where)
{
    if (failure.kind == FailureKind::Locked || failure.kind == FailureKind::ConnectionLost)
        return where.isEmpty() ? failure : failure.prefixed(where);
    return Failure{QStringLiteral("not a Belvox database: %1").arg(failure.message),
                   FailureKind::NotADatabase};
}

// A connection to the site's database on the server the settings name.
void pointAtServer(QSqlDatabase &db, const DatabaseConfig &config)
{
    db.setHostName(config.host.trimmed());
    db.setPort(config.port);
    db.setDatabaseName(config.name.trimmed());
    db.setUserName(config.user.trimmed());
    db.setPassword(config.password);
    db.setConnectOptions(Database::serverConnectOptions());
}

} // namespace

Failure sqlFailure(const QSqlDatabase &db, const QSqlError &error)
{
    const DatabaseEngine engine = db.driverName() == DatabaseConfig::PostgreSQLDriver
                                      ? DatabaseEngine::PostgreSQL
                                      : DatabaseEngine::SQLite;
    return Failure{errorText(error), kindOf(engine, error, db.isOpen())};
}

const QList<StoredTable> &storedTables()
{
    static const QStringList programme = programmeColumnNames();
    static const QStringList song = {"iid", "wjpath", "wjmc", "lbmc", "zsc"};
    static const QList<StoredTable> tables = {
        {"b_sjb", programme},
        {"b_sjbjr", programme},
        {"b_gqlbmx", song},
        {"b_gqlbmxbak", song},
        {"x_sjbsz", {"xq1", "xq2", "xq3", "xq4", "xq5", "xq6", "xq7"}},
        {"x_jrb", {"iid", "rq"}},
        {"b_gbb", {"iid", "bt", "strwz"}},
    };
    return tables;
}

std::optional<DatabaseEngine> DatabaseConfig::engine() const
{
    const QString d = driver.trimmed();
    if (d.compare(SQLiteDriver, Qt::CaseInsensitive) == 0)
        return DatabaseEngine::SQLite;
    if (d.compare(PostgreSQLDriver, Qt::CaseInsensitive) == 0)
        return DatabaseEngine::PostgreSQL;
    return std::nullopt;
}

QString DatabaseConfig::describe(const QString &programFolder) const
{
    if (engine() != DatabaseEngine::PostgreSQL) {
        return QDir::toNativeSeparators(file.isEmpty() ? Database::databasePath(programFolder)
                                                       : file);
    }
    QString where = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        where += user + QLatin1Char('@');
    where += host;
    if (!host.isEmpty() || port != DefaultPort)
        where += QStringLiteral(":%1").arg(port);
    return where + QLatin1Char('/') + name;
}

struct Database::StatementWatch
{
    explicit StatementWatch(int ms) : deadlineMs(ms)
    {
        thread = std::thread([this] { run(); });
    }
    ~StatementWatch()
    {
        {
            const std::lock_guard lock(stopLock);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }
    void run()
    {
        std::unique_lock lock(stopLock);
        while (!stop) {
            wake.wait_for(lock, std::chrono::milliseconds(std::max(50, deadlineMs / 8)));
            if (!stop && deadline.cutIfOverdue(deadlineMs)) {
                qCWarning(lcStore).noquote()
                    << "a statement on the server did not end in" << deadlineMs << "ms;"
                    << "its connection is cut";
            }
        }
    }

    const int deadlineMs;
    StatementDeadline deadline;
    std::mutex stopLock;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

void Database::watchStatements(int ms)
{
    m_watchMs = ms;
    m_watch.reset();
    if (ms > 0 && m_engine == DatabaseEngine::PostgreSQL && m_serverOpen)
        m_watch = std::make_unique<StatementWatch>(ms);
}

Database::StatementTime::StatementTime(Database &db) : m_db(db)
{
    ++m_db.m_timedDepth;
    if (m_db.m_watch)
        m_db.m_watch->deadline.begin(m_db.serverSocket());
}

Database::StatementTime::~StatementTime()
{
    const bool withinPhase = --m_db.m_timedDepth > 0;
    if (!m_db.m_watch)
        return;
    if (withinPhase)
        m_db.m_watch->deadline.begin(m_db.serverSocket());
    else
        m_db.m_watch->deadline.end();
}

Failure Database::afterWatch(Failure failure)
{
    if (!m_watch || !m_watch->deadline.takeCut())
        return failure;
    failure.kind = FailureKind::ConnectionLost;
    failure.message = QStringLiteral("the server did not answer within %1 s; the connection was "
                                     "cut (%2)")
                          .arg(m_watch->deadlineMs / 1000.0)
                          .arg(failure.message);
    return failure;
}

Database::Database()
{
    m_connectionName = QStringLiteral("democnn-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    m_db = std::make_unique<QSqlDatabase>(
        QSqlDatabase::addDatabase(DatabaseConfig::SQLiteDriver, m_connectionName));
}

Database::~Database()
{
    m_watch.reset();
    close();
    for (Statement *statement : std::as_const(m_statements))
        statement->m_db = nullptr;
    m_statements.clear();
    m_db.reset();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase Database::connection() const
{
    return *m_db;
}

Failure Database::failureOf(const QSqlError &error) const
{
    return Failure{errorText(error), kindOf(m_engine, error, m_db->isOpen())};
}

void Database::releaseStatements()
{
    for (Statement *statement : std::as_const(m_statements))
        statement->release();
}

QString Database::databasePath(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("dat/qrtDemo.db"));
}

bool Database::isOpen() const
{
    return m_db->isOpen() && !m_lost;
}

void Database::close()
{
    releaseStatements();
    QObject::disconnect(m_notifications);
    m_db->close();
    m_inTransaction = false;
    m_lost = false;
    m_serverOpen = false;
}

void Database::checkConnection()
{
    if (m_serverOpen && !m_lost && !m_db->isOpen())
        noteFailure(
            {QStringLiteral("the connection to the server is lost"), FailureKind::ConnectionLost});
}

Result<void> Database::reopen()
{
    return open(m_programFolder, m_config);
}

void Database::noteFailure(const Failure &failure)
{
    if (m_engine != DatabaseEngine::PostgreSQL || m_lost || !m_serverOpen)
        return;
    // The driver reports a connection that libpq found broken (while reading a notification,
    // or a keepalive failing) as not open.
    if (failure.kind != FailureKind::ConnectionLost && m_db->isOpen())
        return;
    m_lost = true;
    qCWarning(lcStore).noquote() << "the connection to the server is lost:" << failure.message;
    if (m_connectionLost)
        m_connectionLost(failure.message);
}

int Database::serverSocket() const
{
    if (m_engine != DatabaseEngine::PostgreSQL)
        return -1;
    return serverSocketOf(*m_db);
}

int Database::serverSocketOf(const QSqlDatabase &db)
{
    if (db.driverName() != DatabaseConfig::PostgreSQLDriver || !db.isOpen() || !db.driver())
        return -1;
    const QVariant handle = db.driver()->handle();
    // Qt names libpq's connection by its struct.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return -1;
    PGconn *connection = *static_cast<PGconn *const *>(handle.data());
    return connection ? PQsocket(connection) : -1;
}

void Database::cutConnection()
{
    if (const int socket = serverSocket(); socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

QString Database::serverConnectOptions()
{
    return QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=5;"
                          "keepalives_interval=2;keepalives_count=3;tcp_user_timeout=8000;"
                          "application_name=belvox")
        .arg(kConnectTimeoutSeconds);
}

Result<void> Database::probeServer(const DatabaseConfig &config)
{
    if (config.engine() != DatabaseEngine::PostgreSQL)
        return {};
    const QString name = QStringLiteral("probe-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    Result<void> outcome;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(DatabaseConfig::PostgreSQLDriver, name);
        pointAtServer(db, config);
        QElapsedTimer connecting;
        connecting.start();
        if (!db.open()) {
            Failure failure = sqlFailure(db, db.lastError());
            if (failure.kind == FailureKind::ConnectionLost &&
                connecting.elapsed() < kTimedOutAfterMs)
                failure.kind = whyNoConnection(config);
            outcome = failure;
        } else {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT 1")))
                outcome = sqlFailure(db, q.lastError());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return outcome;
}

void Database::useDriver(const QString &driver)
{
    if (m_db->driverName() == driver)
        return;
    *m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    *m_db = QSqlDatabase::addDatabase(driver, m_connectionName);
}

Result<void> Database::open(const QString &programFolder, const DatabaseConfig &config)
{
    close();
    m_error = {};
    m_madeSchema = false;
    m_programFolder = programFolder;
    m_config = config;
    const std::optional<DatabaseEngine> engine = config.engine();
    Result<void> opened;
    if (!engine) {
        opened = Failure{QStringLiteral("unsupported database driver \"%1\" (QSQLITE or QPSQL)")
                             .arg(config.driver)};
    } else {
        m_engine = *engine;
        opened = m_engine == DatabaseEngine::SQLite
                     ? openFile(config.file.isEmpty() ? databasePath(programFolder) : config.file)
                     : openServer(config);
    }
    if (!opened) {
        m_error = opened.failure();
        close();
        return m_error;
    }
    return opened;
}

Result<void> Database::openFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return Failure{QStringLiteral("%1: no such file").arg(QDir::toNativeSeparators(path))};
    if (!info.isReadable() || !info.isWritable())
        return Failure{QStringLiteral("%1: not readable and writable").arg(path)};
    useDriver(DatabaseConfig::SQLiteDriver);
    m_db->setDatabaseName(path);
    m_db->setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(DefaultLockWaitMs));
    m_lockWaitMs = DefaultLockWaitMs;
    if (!m_db->open())
        return failureOf(m_db->lastError()).prefixed(path);
    // The checks give up soon on a file another program holds; the caller may try again.
    setLockWait(OpenLockWaitMs);

    // Another program holding the file is no fault of the file.
    const Result<qint64> version = pragmaNumber(*m_db, "user_version");
    if (!version)
        return notOurs(version.failure(), path);
    if (*version > SchemaVersion) {
        return Failure{QStringLiteral("%1: the database has schema version %2, newer than this "
                                      "program knows (%3); use a newer Belvox")
                           .arg(path)
                           .arg(*version)
                           .arg(SchemaVersion)};
    }
    if (Result<void> tables = checkTables(); !tables)
        return tables;
    if (*version < SchemaVersion) {
        // A file before the first numbered schema is taken as version 1.
        if (Result<void> migrated = migrate(*this, int(qMax<qint64>(*version, 1))); !migrated)
            return migrated.failure().prefixed(path);
    }
    setLockWait(DefaultLockWaitMs);
    return {};
}

Result<void> Database::openServer(const DatabaseConfig &config)
{
    const QString where = config.describe({});
    if (!QSqlDatabase::isDriverAvailable(DatabaseConfig::PostgreSQLDriver)) {
        return Failure{QStringLiteral("%1: the Qt PostgreSQL driver QPSQL is not installed "
                                      "(Debian package libqt6sql6-psql)")
                           .arg(where)};
    }
    if (config.name.trimmed().isEmpty())
        return Failure{QStringLiteral("%1: no database named ([Database] name)").arg(where)};
    if (config.port <= 0 || config.port > 65535)
        return Failure{QStringLiteral("%1: [Database] port is not a port number").arg(where)};
    useDriver(DatabaseConfig::PostgreSQLDriver);
    pointAtServer(*m_db, config);
    QElapsedTimer connecting;
    connecting.start();
    if (!m_db->open()) {
        const Failure failure = failureOf(m_db->lastError());
        if (connecting.elapsed() >= kTimedOutAfterMs)
            return failure.prefixed(where);
        return refusedConnection(failure, where);
    }
    if (m_serverSocketMade)
        m_serverSocketMade(serverSocket());
    // The check of the tables and the hold on the site are statements as any other: a server
    // that stops answering now (a reopen on the window's thread) is given up after the watch's
    // deadline, as an outage.
    if (m_watchMs > 0 && !m_watch)
        m_watch = std::make_unique<StatementWatch>(m_watchMs);
    {
        const StatementTime checking(*this);
        if (Result<void> schema = prepareServerSchema(); !schema) {
            // A connection that broke while the database was being checked may leave libpq's
            // handle open and the error without a state of its own: it is an outage, not a
            // database that is not ours, when even the simplest statement fails.
            Failure failure = schema.failure();
            if (failure.kind != FailureKind::ConnectionLost) {
                QSqlQuery alive(*m_db);
                if (!alive.exec(QStringLiteral("SELECT 1")))
                    failure.kind = FailureKind::ConnectionLost;
            }
            return afterWatch(failure).prefixed(where);
        }
        if (m_holdSite) {
            if (Result<void> held = holdSite(); !held)
                return afterWatch(held.failure()).prefixed(where);
        }
    }
    m_serverOpen = true;
    listenForChanges();
    m_lockWaitMs = -1;
    setLockWait(DefaultLockWaitMs);
    // Word of what others wrote while this connection was closed never comes: opening again
    // counts as a change, so that a reader that held on reads again.
    ++m_changesElsewhere;
    return {};
}

Result<void> Database::prepareServerSchema()
{
    Transaction tx(*this);
    if (!tx)
        return tx.failure();
    QSqlQuery q(*m_db);
    if (!q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLockKey)))
        return failureOf(q.lastError());
    if (!q.exec(QStringLiteral("SELECT c.relname FROM pg_class c WHERE c.relnamespace = "
                               "(SELECT oid FROM pg_namespace WHERE nspname = current_schema()) "
                               "AND c.relkind IN ('r', 'p', 'v', 'm', 'f')")))
        return failureOf(q.lastError());
    QStringList tables;
    while (q.next())
        tables.append(q.value(0).toString());
    if (tables.isEmpty()) {
        // A new site: the tables and the one weekly-plan row.
        const QString text = resourceText(QStringLiteral("schema-postgresql.sql"));
        if (text.isEmpty())
            return Failure{QStringLiteral("the schema resource is missing")};
        if (Result<void> made = runStatements(*m_db, schemaStatements(text)); !made)
            return made.failure().within(QStringLiteral("cannot make the tables: %1"));
        m_madeSchema = true;
        qCInfo(lcStore) << "made the Belvox tables in the empty database" << m_db->databaseName();
    } else if (!tables.contains(QStringLiteral("belvox_schema"))) {
        if (Result<void> ours = checkTables(); !ours)
            return ours;
        return Failure{QStringLiteral("not a Belvox database: table belvox_schema is missing"),
                       FailureKind::NotADatabase};
    }

    const Result<int> version = schemaVersion();
    if (!version)
        return notOurs(version.failure(), {});
    if (*version > SchemaVersion) {
        return Failure{QStringLiteral("the database has schema version %1, newer than this "
                                      "program knows (%2); use a newer Belvox")
                           .arg(*version)
                           .arg(SchemaVersion)};
    }
    if (*version < FirstPostgreSQLVersion) {
        return Failure{
            QStringLiteral("not a Belvox database: schema version %1 was never on a server")
                .arg(*version),
            FailureKind::NotADatabase};
    }
    if (Result<void> ours = checkTables(); !ours)
        return ours;
    if (*version < SchemaVersion) {
        if (Result<void> migrated = applyMigrationSteps(*this, *version); !migrated)
            return migrated;
    }
    return tx.commit();
}

void Database::listenForChanges()
{
    QSqlDriver *driver = m_db->driver();
    if (!driver->subscribeToNotification(kChangeChannel)) {
        qCWarning(lcStore).noquote() << "changes made by other programs will be noticed only "
                                        "when today's schedule is read again:"
                                     << errorText(driver->lastError());
        return;
    }
    m_notifications = QObject::connect(
        driver, &QSqlDriver::notification, driver,
        [this](const QString &channel, QSqlDriver::NotificationSource source, const QVariant &) {
            if (channel == kChangeChannel && source != QSqlDriver::SelfSource)
                ++m_changesElsewhere;
        });
}

Result<void> Database::checkTables()
{
    QSqlQuery q(*m_db);
    for (const StoredTable &table : storedTables()) {
        bool ran = false;
        if (m_engine == DatabaseEngine::SQLite) {
            ran = q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table.name));
        } else {
            ran = q.prepare(QStringLiteral("SELECT 0, attname FROM pg_attribute WHERE attrelid = "
                                           "to_regclass(:t) AND attnum > 0 AND NOT attisdropped"));
            q.bindValue(QStringLiteral(":t"), table.name);
            ran = ran && q.exec();
        }
        if (!ran)
            // On a server, open() says where.
            return notOurs(failureOf(q.lastError()), m_engine == DatabaseEngine::SQLite
                                                         ? m_config.describe(m_programFolder)
                                                         : QString());
        QStringList present;
        while (q.next())
            present.append(q.value(1).toString().toLower());
        if (present.isEmpty())
            return Failure{
                QStringLiteral("not a Belvox database: table %1 is missing").arg(table.name),
                FailureKind::NotADatabase};
        for (const QString &column : table.columns) {
            if (!present.contains(column)) {
                return Failure{QStringLiteral("not a Belvox database: column %1.%2 is missing")
                                   .arg(table.name, column),
                               FailureKind::NotADatabase};
            }
        }
    }
    return {};
}

Result<int> Database::schemaVersion() const
{
    if (m_engine == DatabaseEngine::SQLite) {
        const Result<qint64> version = pragmaNumber(*m_db, "user_version");
        if (!version)
            return version.failure();
        return int(*version);
    }
    QSqlQuery q(*m_db);
    if (!q.exec(QStringLiteral("SELECT version FROM belvox_schema")))
        return failureOf(q.lastError());
    if (!q.next())
        return Failure{QStringLiteral("belvox_schema holds no version")};
    const int version = q.value(0).toInt();
    if (q.next())
        return Failure{QStringLiteral("belvox_schema holds more than one version")};
    return version;
}

Result<void> Database::setSchemaVersion(int version)
{
    QSqlQuery q(*m_db);
    bool ran = false;
    if (m_engine == DatabaseEngine::SQLite) {
        ran = q.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
    } else {
        ran = q.prepare(QStringLiteral("UPDATE belvox_schema SET version = :version"));
        q.bindValue(QStringLiteral(":version"), version);
        ran = ran && q.exec();
    }
    if (!ran)
        return failureOf(q.lastError()).within(QStringLiteral("setting the schema version: %1"));
    return {};
}

Result<qint64> Database::dataVersion() const
{
    if (m_engine == DatabaseEngine::SQLite)
        return pragmaNumber(*m_db, "data_version");
    if (!isOpen())
        return Failure{QStringLiteral("the database is not open"), FailureKind::ConnectionLost};
    return m_changesElsewhere;
}

Result<void> Database::createDatabase(const QString &filePath)
{
    const QString text = resourceText(QStringLiteral("schema.sql"));
    if (text.isEmpty())
        return Failure{QStringLiteral("the schema resource is missing")};
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    QFile::remove(filePath);
    const QString name = QStringLiteral("create-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    Result<void> outcome;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(DatabaseConfig::SQLiteDriver, name);
        db.setDatabaseName(filePath);
        if (!db.open()) {
            outcome = sqlFailure(db, db.lastError());
        } else {
            outcome = runStatements(db, schemaStatements(text));
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return outcome;
}

void Database::setLockWait(int ms)
{
    if (ms == m_lockWaitMs || !isOpen())
        return;
    QSqlQuery q(*m_db);
    const QString statement = m_engine == DatabaseEngine::SQLite
                                  ? QStringLiteral("PRAGMA busy_timeout = %1")
                                  : QStringLiteral("SET lock_timeout = %1");
    // On a server 0 means no limit at all: the shortest wait there is 1 ms.
    const int value = m_engine == DatabaseEngine::SQLite ? qMax(0, ms) : qMax(1, ms);
    if (q.exec(statement.arg(value)))
        m_lockWaitMs = ms;
    else
        noteFailure(failureOf(q.lastError()));
}

namespace {

// libpq's connection parameters, as arrays that end with a null.
class LibpqParameters
{
public:
    void add(const char *key, const QString &value)
    {
        if (value.isEmpty())
            return;
        m_keys.append(key);
        m_values.append(value.toUtf8());
    }
    const char *const *keys()
    {
        build();
        return m_keyList.data();
    }
    const char *const *values()
    {
        build();
        return m_valueList.data();
    }

private:
    void build()
    {
        m_keyList.clear();
        m_valueList.clear();
        for (qsizetype i = 0; i < m_keys.size(); ++i) {
            m_keyList.push_back(m_keys.at(i).constData());
            m_valueList.push_back(m_values.at(i).constData());
        }
        m_keyList.push_back(nullptr);
        m_valueList.push_back(nullptr);
    }
    QList<QByteArray> m_keys;
    QList<QByteArray> m_values;
    std::vector<const char *> m_keyList;
    std::vector<const char *> m_valueList;
};

LibpqParameters serverParameters(const DatabaseConfig &config, const QString &database)
{
    LibpqParameters p;
    p.add("host", config.host.trimmed());
    p.add("port", QString::number(config.port));
    p.add("dbname", database);
    p.add("user", config.user.trimmed());
    p.add("connect_timeout", QStringLiteral("3"));
    p.add("application_name", QStringLiteral("belvox-check"));
    return p;
}

// Whether the site's database exists but lets nobody in for now (an administrator closed it,
// as for maintenance): asked of the server's maintenance database with the site's login.
// False when that cannot be learnt (the login itself is refused).
bool siteDatabaseClosed(const DatabaseConfig &config)
{
    for (const QString &maintenance : {QStringLiteral("postgres"), QStringLiteral("template1")}) {
        LibpqParameters p = serverParameters(config, maintenance);
        p.add("password", config.password);
        PGconn *conn = PQconnectdbParams(p.keys(), p.values(), 0);
        if (!conn)
            return false;
        if (PQstatus(conn) != CONNECTION_OK) {
            PQfinish(conn);
            continue;
        }
        const QByteArray name = config.name.trimmed().toUtf8();
        const char *parameters[] = {name.constData()};
        PGresult *result =
            PQexecParams(conn, "SELECT datallowconn FROM pg_database WHERE datname = $1", 1,
                         nullptr, parameters, nullptr, nullptr, 0);
        const bool closed = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1 &&
                            QByteArray(PQgetvalue(result, 0, 0)) == "f";
        PQclear(result);
        PQfinish(conn);
        return closed;
    }
    return false;
}

} // namespace

FailureKind Database::whyNoConnection(const DatabaseConfig &config)
{
    // The same server, port, database and role as the connection; no password is needed to
    // learn whether the server answers.
    LibpqParameters p = serverParameters(config, config.name.trimmed());
    switch (PQpingParams(p.keys(), p.values(), 0)) {
    case PQPING_OK:
        // Up and answering: it refused this login or this database, unless the database is
        // only closed for a while.
        return siteDatabaseClosed(config) ? FailureKind::ConnectionLost : FailureKind::Refused;
    case PQPING_NO_ATTEMPT:
        // Settings that libpq cannot even try (a bad parameter): no outage either.
        return FailureKind::Refused;
    case PQPING_REJECT:
        // Starting, stopping or in recovery: it will answer again.
    case PQPING_NO_RESPONSE:
    default:
        return FailureKind::ConnectionLost;
    }
}

Failure Database::refusedConnection(const Failure &failure, const QString &where) const
{
    if (failure.kind != FailureKind::ConnectionLost ||
        whyNoConnection(m_config) != FailureKind::Refused)
        return failure.prefixed(where);
    return Failure{QStringLiteral("%1: 数据库服务器拒绝了连接（密码、用户名或数据库名不对，或没有"
                                  "权限）: %2")
                       .arg(where, failure.message),
                   FailureKind::Refused};
}

QString Database::holderHost()
{
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("?") : host;
}

namespace {

// The second key of a site's lock: the same for every program that opens the same database
// and schema on the server, whatever the computer or the program's version.
qint32 siteKeyOf(const QString &database, const QString &schema)
{
    const QByteArray digest = QCryptographicHash::hash(
        (database + QLatin1Char('/') + schema).toUtf8(), QCryptographicHash::Sha256);
    return qint32(quint32(quint8(digest[0])) << 24 | quint32(quint8(digest[1])) << 16 |
                  quint32(quint8(digest[2])) << 8 | quint32(quint8(digest[3])));
}

// How long a program waits for its own earlier connection to let go of the site.
constexpr int kStaleHolderWaitMs = 1500;

} // namespace

Result<void> Database::holdSite()
{
    QSqlQuery q(*m_db);
    if (!q.exec(QStringLiteral("SELECT current_database(), current_schema()")) || !q.next())
        return failureOf(q.lastError());
    const qint32 key = siteKeyOf(q.value(0).toString(), q.value(1).toString());
    const QString tryLock =
        QStringLiteral("SELECT pg_try_advisory_lock(%1, %2)").arg(kSiteLockClass).arg(key);
    bool endedStale = false;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (!q.exec(tryLock) || !q.next())
            return failureOf(q.lastError());
        if (q.value(0).toBool())
            break;
        // Who holds it: a row of the holder, whose server process holds the lock now.
        // The lock's keys as the server lists them: two numbers of 32 bits, unsigned.
        QSqlQuery who(*m_db);
        const QString holderOfLock =
            QStringLiteral(
                "SELECT h.host, h.folder, h.pid, h.since, l.pid FROM pg_locks l LEFT JOIN %1 h "
                "ON h.server_pid = l.pid WHERE l.locktype = 'advisory' AND l.granted AND "
                "l.classid = '%2'::oid AND l.objid = '%3'::oid AND l.objsubid = 2 AND "
                "l.database = (SELECT oid FROM pg_database WHERE datname = current_database())")
                .arg(kHolderTable)
                .arg(quint32(kSiteLockClass))
                .arg(quint32(key));
        QString holder;
        if (!m_inTransaction && who.exec(holderOfLock) && who.next()) {
            const QString host = who.value(0).toString();
            const QString folder = who.value(1).toString();
            const qint64 serverPid = who.value(4).toLongLong();
            if (!who.value(0).isNull()) {
                holder = QStringLiteral("pid %1, on %2, program folder %3, since %4")
                             .arg(who.value(2).toLongLong())
                             .arg(host, folder, who.value(3).toDateTime().toString(Qt::ISODate));
            } else {
                holder = QStringLiteral("server process %1").arg(serverPid);
            }
            // This computer's program folder can be held by this process alone: a holder of
            // the same name is a connection of an earlier run (or of this one before an
            // outage) that the server has not noticed is gone. It is ended.
            const QString ownFolder = QDir(m_programFolder).absolutePath();
            if (!who.value(0).isNull() && host == holderHost() && folder == ownFolder) {
                if (!endedStale) {
                    endedStale = true;
                    qCWarning(lcStore).noquote()
                        << "the site is still held by an earlier connection of this program "
                           "folder (server process"
                        << serverPid << "); ending it";
                    QSqlQuery end(*m_db);
                    // Waits (at most a second) until it has gone, and the lock with it.
                    end.exec(
                        QStringLiteral("SELECT pg_terminate_backend(%1, 1000)").arg(serverPid));
                }
                if (waited.elapsed() < kStaleHolderWaitMs) {
                    QThread::msleep(50);
                    continue;
                }
                return Failure{QStringLiteral("站点仍被本程序文件夹之前的连接占用，稍后再试"
                                              " (%1)")
                                   .arg(holder),
                               FailureKind::ConnectionLost};
            }
        } else {
            holder = QStringLiteral("holder unknown");
        }
        return Failure{QStringLiteral("站点正被另一个 belvox 使用 (%1)；一个站点只能由一个程序"
                                      "播放")
                           .arg(holder),
                       FailureKind::SiteHeld};
    }
    if (Result<void> written = writeHolder(); !written) {
        // The site is held all the same; a second program just cannot name this one.
        qCWarning(lcStore).noquote()
            << "the site is held, but who holds it could not be written down:" << written.error();
    }
    return {};
}

Result<void> Database::writeHolder()
{
    QSqlQuery q(*m_db);
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (server_pid integer NOT NULL, "
                               "host text NOT NULL, folder text NOT NULL, pid bigint NOT NULL, "
                               "since timestamptz NOT NULL DEFAULT now())")
                    .arg(kHolderTable)))
        return failureOf(q.lastError());
    Transaction tx(*this);
    if (!tx)
        return tx.failure();
    if (!q.exec(QStringLiteral("DELETE FROM %1").arg(kHolderTable)))
        return failureOf(q.lastError());
    q.prepare(QStringLiteral("INSERT INTO %1 (server_pid, host, folder, pid) VALUES "
                             "(pg_backend_pid(), :host, :folder, :pid)")
                  .arg(kHolderTable));
    q.bindValue(QStringLiteral(":host"), holderHost());
    q.bindValue(QStringLiteral(":folder"), QDir(m_programFolder).absolutePath());
    q.bindValue(QStringLiteral(":pid"), QCoreApplication::applicationPid());
    if (!q.exec())
        return failureOf(q.lastError());
    return tx.commit();
}

Result<void> Database::dropMadeSchema()
{
    if (!m_madeSchema || m_engine != DatabaseEngine::PostgreSQL || !isOpen())
        return Failure{QStringLiteral("open() made no tables here")};
    // What the schema made: its tables (with their indexes, triggers and counters) and its
    // functions; an extension it asked for may have been there before and stays.
    const QString text = resourceText(QStringLiteral("schema-postgresql.sql"));
    QStringList drops;
    static const QRegularExpression made(
        QStringLiteral(R"(^\s*CREATE\s+(TABLE|FUNCTION)\s+([A-Za-z_][A-Za-z0-9_]*))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    for (auto it = made.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        drops << (m.captured(1).compare(QLatin1String("TABLE"), Qt::CaseInsensitive) == 0
                      ? QStringLiteral("DROP TABLE IF EXISTS %1 CASCADE")
                      : QStringLiteral("DROP FUNCTION IF EXISTS %1 CASCADE"))
                     .arg(m.captured(2));
    }
    drops << QStringLiteral("DROP TABLE IF EXISTS %1").arg(kHolderTable);
    Transaction tx(*this);
    if (!tx)
        return tx.failure();
    if (Result<void> dropped = runStatements(*m_db, drops); !dropped)
        return dropped;
    if (Result<void> committed = tx.commit(); !committed)
        return committed;
    m_madeSchema = false;
    return {};
}

LockWait::LockWait(Database &db, int ms) : m_db(db), m_previousMs(db.m_lockWaitMs)
{
    m_db.setLockWait(ms);
}

LockWait::~LockWait()
{
    m_db.setLockWait(m_previousMs);
}

Transaction::Transaction(Database &db) : m_db(db)
{
    QSqlDatabase connection = m_db.connection();
    if (!m_db.isOpen()) {
        m_db.checkConnection();
        m_error = {QStringLiteral("the database is not open"),
                   m_db.connectionLost() ? FailureKind::ConnectionLost : FailureKind::Other};
    } else if (m_db.m_inTransaction) {
        // PostgreSQL would take a second BEGIN with a warning, and the inner commit would
        // commit the outer transaction's work.
        m_error = {QStringLiteral("a transaction is already open")};
    } else if (![&] {
                   const Database::StatementTime timing(m_db);
                   return connection.transaction();
               }()) {
        m_error = m_db.afterWatch(m_db.failureOf(connection.lastError()));
        m_db.noteFailure(m_error);
    } else {
        m_active = true;
        m_db.m_inTransaction = true;
    }
}

Transaction::~Transaction()
{
    rollback();
}

Result<void> Transaction::commit()
{
    if (!m_active)
        return m_error.message.isEmpty() ? Failure{QStringLiteral("no transaction")} : m_error;
    QSqlDatabase connection = m_db.connection();
    if (![&] {
            const Database::StatementTime timing(m_db);
            return connection.commit();
        }()) {
        const Failure failure = m_db.afterWatch(m_db.failureOf(connection.lastError()));
        m_db.noteFailure(failure);
        rollback();
        return failure.within(QStringLiteral("commit: %1"));
    }
    m_active = false;
    m_db.m_inTransaction = false;
    return {};
}

void Transaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    m_db.m_inTransaction = false;
    // On SQLite, statements still holding a read open would keep the rollback from happening.
    // A server refuses to free a prepared statement inside a failed transaction: there they
    // are let go after it.
    const bool sqlite = m_db.engine() == DatabaseEngine::SQLite;
    if (sqlite)
        m_db.releaseStatements();
    QSqlDatabase connection = m_db.connection();
    if (!connection.rollback()) {
        const QSqlError error = connection.lastError();
        // SQLite rolls a transaction back by itself on some errors (a full disk, no memory);
        // its ROLLBACK then fails with the plain SQLITE_ERROR of "no transaction is active",
        // where a rollback that could not be done says BUSY or worse.
        if (sqlite && error.nativeErrorCode().toInt() == SQLiteError)
            qCDebug(lcStore) << "the database had rolled the transaction back already";
        else
            qCWarning(lcStore) << "rollback failed:" << errorText(error);
    }
    if (!sqlite)
        m_db.releaseStatements();
}

} // namespace belvox
