/*
 * Gives each test a database of its own: either an SQLite file in a temporary folder, or a new
 * database on a PostgreSQL server whose settings come from environment variables. Tests then read
 * and write it with raw SQL. TestFolder's constructor makes the database and records in m_ok
 * whether that worked, and its destructor drops a server database again. run() is the single path
 * for direct statements and throws on any error, so a setup step that fails stops the test. The
 * write helpers build their SQL as text, putting every string through quoted().
 */
#include "TestDb.h"

#include "store/SqlTime.h"

#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <stdexcept>

namespace belvox::test {

namespace {

// Only the four environment variables fill these fields. The database name is left for the caller,
// and an unset or non-numeric port reads as 0.
DatabaseConfig testServer()
{
    DatabaseConfig config;
    config.driver = DatabaseConfig::PostgreSQLDriver;
    config.host = qEnvironmentVariable("BELVOX_TEST_PGHOST");
    config.port = qEnvironmentVariableIntValue("BELVOX_TEST_PGPORT");
    config.user = qEnvironmentVariable("BELVOX_TEST_PGUSER");
    config.password = qEnvironmentVariable("BELVOX_TEST_PGPASSWORD");
    return config;
}

// A connection of the test's own to a database of the test server.
QSqlDatabase serverConnection(const QString &connectionName, const QString &database)
{
    const DatabaseConfig server = testServer();
    // The connection is registered under connectionName, so every caller must later call
    // removeDatabase with that name once no handle to it is left.
    QSqlDatabase db = QSqlDatabase::addDatabase(DatabaseConfig::PostgreSQLDriver, connectionName);
    db.setHostName(server.host);
    db.setPort(server.port);
    db.setUserName(server.user);
    db.setPassword(server.password);
    db.setDatabaseName(database);
    if (!db.open())
        qWarning("test server: %s", qPrintable(db.lastError().text()));
    return db;
}

// Runs one statement on the test server's maintenance database.
bool onServer(const QString &sql)
{
    const QString name = QUuid::createUuid().toString();
    bool ok = false;
    {
        // The block lets db and q be destroyed before removeDatabase, which would otherwise find
        // the connection still in use.
        QSqlDatabase db = serverConnection(name, QStringLiteral("postgres"));
        QSqlQuery q(db);
        ok = db.isOpen() && q.exec(sql);
        if (db.isOpen() && !ok)
            qWarning("test server: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Makes an SQL string literal by doubling single quotes, e.g. it's becomes 'it''s'.
QString quoted(const QString &s)
{
    QString t = s;
    t.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

} // namespace

void engineRows()
{
    QTest::addColumn<Engine>("engine");
    QTest::newRow("sqlite") << Engine::SQLite;
    QTest::newRow("postgresql") << Engine::PostgreSQL;
}

// A problem reported by the script wins. Otherwise the unset variables are listed: with only the
// port missing, the text names just BELVOX_TEST_PGPORT.
QString serverMissing()
{
    // Set by scripts/test.sh when it could not start its server.
    if (const QString problem = qEnvironmentVariable("BELVOX_TEST_PG_PROBLEM"); !problem.isEmpty())
        return problem;
    QStringList absent;
    for (const char *name : {"BELVOX_TEST_PGHOST", "BELVOX_TEST_PGPORT", "BELVOX_TEST_PGUSER",
                             "BELVOX_TEST_PGPASSWORD"}) {
        if (!qEnvironmentVariableIsSet(name))
            absent << QLatin1String(name);
    }
    if (absent.isEmpty())
        return {};
    return QStringLiteral("no PostgreSQL test server: %1 not set (scripts/test.sh starts one "
                          "and sets them)")
        .arg(absent.join(QStringLiteral(", ")));
}

TestFolder::TestFolder(Engine engine, Content content) : m_engine(engine)
{
    Result<void> made = m_dir.isValid() ? Result<void>() : Result<void>(Failure{"no folder"});
    if (made && engine == Engine::SQLite) {
        if (content == Content::Schema)
            made = Database::createDatabase(dbPath());
    } else if (made) {
        // A database of its own, given its tables as a new site gets them.
        m_serverDatabase =
            QStringLiteral("belvox_test_%1")
                .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        // The name is belvox_test_ followed by a random 64-bit value as 16 zero-padded hex digits,
        // e.g. 31 gives belvox_test_000000000000001f. When no server is configured or CREATE
        // fails, the name is cleared so the destructor attempts no drop.
        if (!serverMissing().isEmpty() ||
            !onServer(QStringLiteral("CREATE DATABASE %1").arg(m_serverDatabase))) {
            m_serverDatabase.clear();
            made = Failure{"cannot make a database on the test server"};
        } else if (content == Content::Schema) {
            Database db;
            made = open(db);
        }
    }
    m_ok = made.ok();
    if (!m_ok)
        qWarning("cannot make a test database: %s", qPrintable(made.error()));
}

TestFolder::~TestFolder()
{
    // Closes the folder's long-lived server connection, fetched without opening it, and
    // unregisters it before the drop below.
    if (!m_connectionName.isEmpty()) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
    // Only a database this folder created is dropped. WITH (FORCE) ends sessions still connected
    // to it, and IF EXISTS tolerates one already gone.
    if (!m_serverDatabase.isEmpty())
        onServer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_serverDatabase));
}

DatabaseConfig TestFolder::config() const
{
    if (m_engine == Engine::SQLite) {
        DatabaseConfig config;
        config.file = dbPath();
        return config;
    }
    DatabaseConfig config = testServer();
    config.name = m_serverDatabase;
    return config;
}

QByteArray TestFolder::iniDatabaseSection() const
{
    if (m_engine == Engine::SQLite)
        return {};
    const DatabaseConfig c = config();
    // Each arg() fills the lowest-numbered placeholder left, so the port goes in as a number at %2
    // and the three-string call fills %3 to %5; port 5432 yields the line port=5432.
    return QStringLiteral("[Database]\ndriver=QPSQL\nhost=%1\nport=%2\nname=%3\nuser=%4\n"
                          "password=%5\n")
        .arg(c.host)
        .arg(c.port)
        .arg(c.name, c.user, c.password)
        .toUtf8();
}

// Returns the first column of the first row, or an invalid QVariant when there is no row. Throws
// std::runtime_error when the database cannot be opened or the statement fails.
QVariant TestFolder::run(const QString &sql)
{
    // On the server, one connection for the folder's life; the file is opened afresh for every
    // statement, so that a test may replace it between two.
    const bool server = m_engine == Engine::PostgreSQL;
    // The server connection is made lazily on first use and stays registered until the destructor.
    if (server && m_connectionName.isEmpty()) {
        m_connectionName = QUuid::createUuid().toString();
        serverConnection(m_connectionName, m_serverDatabase);
    }
    const QString name = server ? m_connectionName : QUuid::createUuid().toString();
    QVariant first;
    QString error;
    {
        QSqlDatabase db = server ? QSqlDatabase::database(name)
                                 : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        if (!server) {
            db.setDatabaseName(dbPath());
            db.open();
        }
        QSqlQuery q(db);
        if (!db.isOpen())
            error = QStringLiteral("cannot open the test database");
        else if (!q.exec(sql))
            error = q.lastError().text();
        else if (q.next())
            first = q.value(0);
        // Releasing the result before closing and removing the connection keeps Qt from finding it
        // still in use.
        q.finish();
        if (!server)
            db.close();
    }
    if (!server)
        QSqlDatabase::removeDatabase(name);
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
    return first;
}

void TestFolder::exec(const QString &sql)
{
    run(sql);
}

// With table t, message m and condition c, SQLite gets one trigger: before insert on t when c,
// select raise(abort, 'm'), with the when part left out if c is empty. arg() fills by number, so
// %3 may stand before %2.
void TestFolder::refuseInserts(const QString &table, const QString &message, const QString &when)
{
    if (m_engine == Engine::SQLite) {
        exec(QStringLiteral("create trigger refuse_%1 before insert on %1 %3"
                            "begin select raise(abort, %2); end")
                 .arg(table, quoted(message),
                      when.isEmpty() ? QString() : QStringLiteral("when %1 ").arg(when)));
        return;
    }
    const QString raise = QStringLiteral("raise exception %1;").arg(quoted(message));
    // PostgreSQL needs a plpgsql function that raises the message, wrapped in if c then ... end if
    // when a condition is given; return new is reached only when the condition is false.
    exec(QStringLiteral("create function refuse_%1() returns trigger language plpgsql as "
                        "$$ begin %2 return new; end $$")
             .arg(table, when.isEmpty()
                             ? raise
                             : QStringLiteral("if %1 then %2 end if;").arg(when, raise)));
    exec(QStringLiteral("create trigger refuse_%1 before insert on %1 for each row execute "
                        "function refuse_%1()")
             .arg(table));
}

QVariant TestFolder::value(const QString &sql)
{
    return run(sql);
}

void TestFolder::addProgramme(const QString &timetable, const QString &name, const QTime &start,
                              const QTime &end, const QString &kind, const QString &source,
                              double volume, const QString &mode)
{
    // bfsc and bfzt get fixed values. The times go through SqlTime::timeText and the volume
    // through QString::number, so 100 becomes 100 and 50.5 stays 50.5.
    exec(QStringLiteral("insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) "
                        "values(%1,%2,%3,%4,%5,'00:00:10',%6,%7,'未播放',%8)")
             .arg(quoted(timetable), quoted(name), quoted(SqlTime::timeText(start)),
                  quoted(SqlTime::timeText(end)), quoted(source), QString::number(volume),
                  quoted(mode), quoted(kind)));
}

void TestFolder::setWeeklyPlan(const QStringList &names)
{
    QStringList sets;
    // Fills xq1 to xq7 from names 0 to 6. value() yields an empty string for a missing name, so a
    // shorter list writes '' for the remaining days. The update has no condition, so it applies to
    // every row of x_sjbsz.
    for (int i = 0; i < 7; ++i)
        sets << QStringLiteral("xq%1=%2").arg(i + 1).arg(quoted(names.value(i)));
    exec(QStringLiteral("update x_sjbsz set ") + sets.join(QLatin1Char(',')));
}

void TestFolder::setAllDays(const QString &timetable)
{
    setWeeklyPlan(QStringList(7, timetable).toList());
}

void TestFolder::addHoliday(const QString &storedText)
{
    exec(QStringLiteral("insert into x_jrb(rq) values(%1)").arg(quoted(storedText)));
}

} // namespace belvox::test
