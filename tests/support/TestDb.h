#pragma once

#include "store/Database.h"
#include "store/Programme.h"

#include <QMetaType>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QVariant>

namespace belvox::test {

// The engine a test's database lives on. A store test runs on both: give it an "engine"
// column (or initTestCase_data(), for every test of a program) with engineRows(), and start
// it with BELVOX_REQUIRE_ENGINE.
enum class Engine { SQLite, PostgreSQL };

} // namespace belvox::test

Q_DECLARE_METATYPE(belvox::test::Engine)

namespace belvox::test {

// Adds the column "engine" and the rows "sqlite" and "postgresql" to a test's data table.
void engineRows();

// For a table of cases that runs on both engines: add the column "engine" first, then each
// case with newRowOnEachEngine(), which adds it twice, as "sqlite: name" and
// "postgresql: name". The values must have the types of their columns (QString, not a literal).
//
//     QTest::addColumn<Engine>("engine");
//     QTest::addColumn<QString>("name");
//     newRowOnEachEngine("plain", QString("A"));
template <typename... Values> void newRowOnEachEngine(const char *name, const Values &...values)
{
    for (const auto &[tag, engine] :
         {std::pair{"sqlite", Engine::SQLite}, std::pair{"postgresql", Engine::PostgreSQL}}) {
        QTestData &row = QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(
                             QLatin1String(tag), QString::fromUtf8(name))))
                         << engine;
        ((row << values), ...);
    }
}

// The engine of the current row of initTestCase_data() (made with engineRows()), for a fixture
// of a test program whose every test runs on both engines.
inline Engine globalEngine()
{
    QFETCH_GLOBAL(Engine, engine);
    return engine;
}

// Why the test server cannot be reached; empty when it can. Tests find it through the
// environment: BELVOX_TEST_PGHOST, BELVOX_TEST_PGPORT, BELVOX_TEST_PGUSER and
// BELVOX_TEST_PGPASSWORD, which scripts/test.sh sets for the private server it starts.
QString serverMissing();

// A PostgreSQL test skips when no test server is given (a test run by hand), and fails when
// BELVOX_TEST_PG_REQUIRED is set, as scripts/test.sh (and so CI) sets it.
#define BELVOX_REQUIRE_ENGINE(engine)                                                              \
    do {                                                                                           \
        if ((engine) == ::belvox::test::Engine::PostgreSQL) {                                      \
            if (const QString missing = ::belvox::test::serverMissing(); !missing.isEmpty()) {     \
                if (qEnvironmentVariableIsSet("BELVOX_TEST_PG_REQUIRED"))                          \
                    QFAIL(qPrintable(missing));                                                    \
                QSKIP(qPrintable(missing));                                                        \
            }                                                                                      \
        }                                                                                          \
    } while (false)

// A program folder in a temporary directory with a fresh database at the current schema,
// with the weekly plan's row: the file dat/qrtDemo.db, or a database of its own on the test
// server (dropped again at the end), whose settings config() and iniDatabaseSection() give.
// With Content::Nothing the folder has no file, or the server's database no tables.
class TestFolder
{
public:
    enum class Content { Schema, Nothing };
    explicit TestFolder(Engine engine = Engine::SQLite, Content content = Content::Schema);
    ~TestFolder();
    TestFolder(const TestFolder &) = delete;
    TestFolder &operator=(const TestFolder &) = delete;

    Engine engine() const { return m_engine; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    QString dbPath() const { return Database::databasePath(path()); }
    bool isValid() const { return m_ok; }

    // How the program reaches the database.
    DatabaseConfig config() const;
    Result<void> open(Database &db) const { return db.open(path(), config()); }
    // The [Database] section a belvox.ini needs to name the database; empty for the file.
    QByteArray iniDatabaseSection() const;

    // Direct writes, on a connection of their own, that stand in for the editors and for
    // other programs.
    void addProgramme(const QString &timetable, const QString &name, const QTime &start,
                      const QTime &end, const QString &kind = QStringLiteral("1"),
                      const QString &source = QStringLiteral("/nonexistent/a.mp3"),
                      double volume = 100, const QString &mode = QStringLiteral("顺序播放"));
    void setWeeklyPlan(const QStringList &sevenNames);
    void setAllDays(const QString &timetable);
    void addHoliday(const QString &storedText);
    void exec(const QString &sql);
    // From now on every insert into the table fails with that message, on either engine: a
    // full disk or a broken server in the middle of a write. With a condition on the new row
    // ("new.rq like '2027-05-03%'"), only the inserts it holds for.
    void refuseInserts(const QString &table, const QString &message, const QString &when = {});
    // The first value a query returns on that connection; invalid when it returns no row.
    QVariant value(const QString &sql);

private:
    QVariant run(const QString &sql);

    QTemporaryDir m_dir;
    Engine m_engine;
    bool m_ok = false;
    QString m_serverDatabase;
    QString m_connectionName;
};

} // namespace belvox::test
