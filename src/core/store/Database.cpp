#include "Database.h"

#include "Migrations.h"
#include "Statement.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>

Q_LOGGING_CATEGORY(lcStore, "belvox.store")

static void initSchemaResource()
{
    Q_INIT_RESOURCE(schema);
}

namespace belvox {

namespace {

QAtomicInt connectionCounter;

// The tables and columns the rest of the system relies on.
const QList<std::pair<const char *, QStringList>> &requiredTables()
{
    static const QStringList programme = {"iid",  "sjmc", "jmmc", "kssj", "jssj", "wjpath", "bfsc",
                                          "yldx", "bffs", "bfzt", "wjbz", "over", "ixh"};
    static const QStringList song = {"iid", "wjpath", "wjmc", "lbmc", "zsc"};
    static const QList<std::pair<const char *, QStringList>> tables = {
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

QString schemaText()
{
    initSchemaResource();
    QFile f(QStringLiteral(":/belvox/schema.sql"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// The statements of the schema file, without comments.
QStringList schemaStatements(const QString &text)
{
    QStringList statements;
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(QStringLiteral("--")))
            lines.append(line);
    }
    for (const QString &raw : lines.join(QLatin1Char('\n')).split(QLatin1Char(';'))) {
        const QString statement = raw.trimmed();
        if (!statement.isEmpty())
            statements.append(statement);
    }
    return statements;
}

Result<qint64> pragmaNumber(const QSqlDatabase &db, const char *pragma)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma))) || !q.next())
        return Failure{q.lastError().text()};
    return q.value(0).toLongLong();
}

} // namespace

Database::Database()
{
    m_connectionName = QStringLiteral("democnn-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
}

Database::~Database()
{
    releaseStatements();
    for (Statement *statement : std::as_const(m_statements))
        statement->m_db = nullptr;
    m_statements.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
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
    return m_db.isOpen();
}

void Database::close()
{
    releaseStatements();
    m_db.close();
}

Result<void> Database::open(const QString &programFolder, const DatabaseConfig &config)
{
    close();
    m_error.clear();
    const QString path = databasePath(programFolder);
    auto fail = [this, &path](const QString &reason) {
        // Another program holding the file is no fault of the file.
        const QString why =
            isLockedError(reason) ? QStringLiteral("%1: database is locked").arg(path) : reason;
        m_error = why;
        releaseStatements();
        m_db.close();
        return Failure{why};
    };
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return fail(QStringLiteral("%1: no such file").arg(QDir::toNativeSeparators(path)));
    if (!info.isReadable() || !info.isWritable())
        return fail(QStringLiteral("%1: not readable and writable").arg(path));
    if (config.driver != QStringLiteral("QSQLITE")) {
        // Only the embedded engine is wired today; a server engine would get the password.
        return fail(QStringLiteral("unsupported database driver %1").arg(config.driver));
    }
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(DefaultLockWaitMs));
    m_lockWaitMs = DefaultLockWaitMs;
    if (!m_db.open())
        return fail(QStringLiteral("%1: %2").arg(path, m_db.lastError().text()));
    // The checks give up soon on a file another program holds; the caller may try again.
    setLockWait(OpenLockWaitMs);

    const Result<qint64> version = pragmaNumber(m_db, "user_version");
    if (!version)
        return fail(QStringLiteral("not a Belvox database: %1").arg(version.error()));
    if (*version > SchemaVersion) {
        return fail(QStringLiteral("%1: the database has schema version %2, newer than this "
                                   "program knows (%3); use a newer Belvox")
                        .arg(path)
                        .arg(*version)
                        .arg(SchemaVersion));
    }
    if (Result<void> tables = checkTables(); !tables)
        return fail(tables.error());
    if (*version < SchemaVersion) {
        // A file before the first numbered schema is taken as version 1.
        if (Result<void> migrated = migrate(*this, int(qMax<qint64>(*version, 1))); !migrated)
            return fail(QStringLiteral("%1: %2").arg(path, migrated.error()));
    }
    setLockWait(DefaultLockWaitMs);
    return {};
}

bool Database::isLockedError(const QString &error)
{
    return error.contains(QLatin1String("database is locked")) ||
           error.contains(QLatin1String("database table is locked"));
}

Result<void> Database::checkTables()
{
    QSqlQuery q(m_db);
    for (const auto &[table, columns] : requiredTables()) {
        if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table))))
            return Failure{QStringLiteral("not a Belvox database: %1").arg(q.lastError().text())};
        QStringList present;
        while (q.next())
            present.append(q.value(1).toString().toLower());
        if (present.isEmpty()) {
            return Failure{QStringLiteral("not a Belvox database: table %1 is missing")
                               .arg(QLatin1String(table))};
        }
        for (const QString &column : columns) {
            if (!present.contains(column)) {
                return Failure{QStringLiteral("not a Belvox database: column %1.%2 is missing")
                                   .arg(QLatin1String(table), column)};
            }
        }
    }
    return {};
}

Result<int> Database::schemaVersion() const
{
    const Result<qint64> version = pragmaNumber(m_db, "user_version");
    if (!version)
        return Failure{version.error()};
    return int(*version);
}

Result<qint64> Database::dataVersion() const
{
    return pragmaNumber(m_db, "data_version");
}

Result<void> Database::createDatabase(const QString &filePath)
{
    const QString text = schemaText();
    if (text.isEmpty())
        return Failure{QStringLiteral("the schema resource is missing")};
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    QFile::remove(filePath);
    const QString name = QStringLiteral("create-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    Result<void> outcome;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(filePath);
        if (!db.open()) {
            outcome = Failure{db.lastError().text()};
        } else {
            QSqlQuery q(db);
            for (const QString &statement : schemaStatements(text)) {
                if (!q.exec(statement)) {
                    outcome = Failure{q.lastError().text()};
                    break;
                }
            }
            q.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return outcome;
}

void Database::setLockWait(int ms)
{
    if (ms == m_lockWaitMs || !m_db.isOpen())
        return;
    QSqlQuery q(m_db);
    if (q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(qMax(0, ms))))
        m_lockWaitMs = ms;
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
    m_active = connection.isOpen() && connection.transaction();
    if (!m_active) {
        m_error = connection.isOpen() ? connection.lastError().text()
                                      : QStringLiteral("the database is not open");
    }
}

Transaction::~Transaction()
{
    rollback();
}

Result<void> Transaction::commit()
{
    if (!m_active)
        return Failure{m_error.isEmpty() ? QStringLiteral("no transaction") : m_error};
    QSqlDatabase connection = m_db.connection();
    if (!connection.commit()) {
        const QString error = connection.lastError().text();
        rollback();
        return Failure{QStringLiteral("commit: %1").arg(error)};
    }
    m_active = false;
    return {};
}

void Transaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    // Statements still holding a read open would keep the rollback from happening.
    m_db.releaseStatements();
    QSqlDatabase connection = m_db.connection();
    if (!connection.rollback())
        qCWarning(lcStore) << "rollback failed:" << connection.lastError().text();
}

} // namespace belvox
