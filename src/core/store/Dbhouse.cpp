/*
 * Owns one SQLite connection and a fixed set of named query objects that share it. It opens the
 * database file under the program folder, checks that the file has the tables and columns the
 * system relies on, and can create a new database file from the schema resource. The constructor
 * registers the connection and the query objects, and open must succeed before they are used.
 * transaction, commit and rollback act on that same connection. The destructor detaches every
 * query object before the connection is removed.
 */
#include "Dbhouse.h"

#include "DbError.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

static void initSchemaResource()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this helper stays outside belvox.
    Q_INIT_RESOURCE(schema);
}

namespace belvox {

namespace {

// Shared by every instance and by createDatabase, so that each connection name registered with
// QSqlDatabase is unique within the process.
QAtomicInt connectionCounter;

// The tables and columns the rest of the system relies on.
const QList<std::pair<const char *, QStringList>> &requiredSchema()
{
    static const QStringList programme = {"iid",  "sjmc", "jmmc", "kssj", "jssj", "wjpath", "bfsc",
                                          "yldx", "bffs", "bfzt", "wjbz", "over", "ixh"};
    static const QStringList song = {"iid", "wjpath", "wjmc", "lbmc", "zsc"};
    static const QList<std::pair<const char *, QStringList>> schema = {
        {"b_sjb", programme},
        {"b_sjbjr", programme},
        {"b_gqlbmx", song},
        {"b_gqlbmxbak", song},
        {"x_sjbsz", {"xq1", "xq2", "xq3", "xq4", "xq5", "xq6", "xq7"}},
        {"x_jrb", {"iid", "rq"}},
        {"b_gbb", {"iid", "bt", "strwz"}},
    };
    return schema;
}

QString schemaText()
{
    initSchemaResource();
    QFile f(QStringLiteral(":/belvox/schema.sql"));
    // An empty result tells createDatabase that the resource could not be read.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

} // namespace

Tdbhouse::Tdbhouse(QObject *parent) : QObject(parent)
{
    m_connectionName = QStringLiteral("democnn-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    // Each query object is a child of this object, so it is deleted with it and found again by the
    // destructor.
    auto make = [this](const char *name) {
        return new QueryObject(QString::fromLatin1(name), m_db, this);
    };
    qjrjm = make("qjrjm");
    qjrjmcxls = make("qjrjmcxls");
    qsj = make("qsj");
    qupjs = make("qupjs");
    qgjcx = make("qgjcx");
    qdc = make("qdc");
    qpub = make("qpub");
    qcx = make("qcx");
    qsjcx = make("qsjcx");
    qgqlbhz = make("qgqlbhz");
    qgqmx = make("qgqmx");
    qls = make("qls");
    qjy = make("qjy");
    qjr = make("qjr");
    qgb = make("qgb");
    qgbcx = make("qgbcx");
    qin = make("qin");
    qup = make("qup");
    // The three query objects that start with a statement of their own.
    qgqmx->setSql(QStringLiteral("select * from b_gqlbmx  "));
    qsjcx->setSql(QStringLiteral("select * from b_sjb"));
    qjrjm->setSql(QStringLiteral("select * from b_sjb "));
}

Tdbhouse::~Tdbhouse()
{
    // The queries are closed and detached, and m_db is released, before removeDatabase runs.
    // Otherwise Qt warns that the connection is still in use.
    const auto children = findChildren<QueryObject *>();
    for (QueryObject *q : children) {
        q->close();
        q->setDatabase(QSqlDatabase());
    }
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString Tdbhouse::databasePath(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("dat/qrtDemo.db"));
}

bool Tdbhouse::open(const QString &programFolder, const DatabaseConfig &config)
{
    m_db.close();
    m_error.clear();
    // The file is always programFolder/dat/qrtDemo.db. It must already exist: open never creates
    // it.
    const QString path = databasePath(programFolder);
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        m_error = QStringLiteral("%1: no such file").arg(QDir::toNativeSeparators(path));
        return false;
    }
    if (!info.isReadable() || !info.isWritable()) {
        m_error = QStringLiteral("%1: not readable and writable").arg(path);
        return false;
    }
    if (config.driver != QStringLiteral("QSQLITE")) {
        // Only the embedded engine is wired today; a server engine would get the password.
        m_error = QStringLiteral("unsupported database driver %1").arg(config.driver);
        return false;
    }
    m_db.setDatabaseName(path);
    // Waits up to 2000 ms for a lock held by another connection before a statement fails as busy.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (!m_db.open()) {
        m_error = QStringLiteral("%1: %2").arg(path, m_db.lastError().text());
        return false;
    }
    // Closing the connection after a failed check leaves isOpen false, with m_error naming the
    // missing table or column.
    if (!checkSchema()) {
        m_db.close();
        return false;
    }
    return true;
}

bool Tdbhouse::isOpen() const
{
    return m_db.isOpen();
}

bool Tdbhouse::checkSchema()
{
    QSqlQuery q(m_db);
    for (const auto &[table, columns] : requiredSchema()) {
        if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table)))) {
            m_error = QStringLiteral("not a Belvox database: %1").arg(q.lastError().text());
            return false;
        }
        QStringList present;
        // Column 1 of table_info holds the column name.
        while (q.next())
            present.append(q.value(1).toString().toLower());
        if (present.isEmpty()) {
            m_error = QStringLiteral("not a Belvox database: table %1 is missing")
                          .arg(QLatin1String(table));
            return false;
        }
        // Extra columns are allowed; only the listed ones must exist.
        for (const QString &column : columns) {
            if (!present.contains(column)) {
                m_error = QStringLiteral("not a Belvox database: column %1.%2 is missing")
                              .arg(QLatin1String(table), column);
                return false;
            }
        }
    }
    return true;
}

bool Tdbhouse::createDatabase(const QString &filePath, QString *error)
{
    const QString text = schemaText();
    if (text.isEmpty()) {
        if (error)
            *error = QStringLiteral("the schema resource is missing");
        return false;
    }
    // Any file already at filePath is deleted, so the new database starts empty.
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    QFile::remove(filePath);
    const QString name = QStringLiteral("create-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    bool ok = true;
    {
        // The block lets db and q go out of scope before removeDatabase runs below.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(filePath);
        if (!db.open()) {
            ok = false;
            if (error)
                *error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            // Statements are split at every ';'. Whole lines that start with "--" are dropped, but
            // a comment after code on the same line stays.
            const QStringList statements = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
            for (const QString &raw : statements) {
                QStringList lines;
                for (const QString &line : raw.split(QLatin1Char('\n'))) {
                    if (!line.trimmed().startsWith(QStringLiteral("--")))
                        lines.append(line);
                }
                const QString statement = lines.join(QLatin1Char('\n')).trimmed();
                if (statement.isEmpty())
                    continue;
                // The first failing statement stops the run, and its error is the one reported.
                // The file keeps whatever the earlier statements made.
                if (!q.exec(statement)) {
                    ok = false;
                    if (error)
                        *error = q.lastError().text();
                    break;
                }
            }
            q.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

void Tdbhouse::transaction()
{
    // A failure to begin or to commit throws DbError, for the operation that called it to handle.
    if (!m_db.transaction())
        throw DbError(QStringLiteral("begin: %1").arg(m_db.lastError().text()));
}

void Tdbhouse::commit()
{
    if (!m_db.commit())
        throw DbError(QStringLiteral("commit: %1").arg(m_db.lastError().text()));
}

void Tdbhouse::rollback()
{
    // A failed rollback is only logged, not thrown, so rollback can run in a handler that is
    // already dealing with another error.
    if (!m_db.rollback())
        qCWarning(lcStore) << "rollback failed:" << m_db.lastError().text();
}

} // namespace belvox
