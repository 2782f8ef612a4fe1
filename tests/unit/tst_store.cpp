// The schedule database on both engines (the file, and a site on a PostgreSQL server): its
// checks on opening, statements, transactions, the schema versions and their migrations, and
// the time texts stored in it.
#include "TestDb.h"

#include "store/ConsoleUsers.h"
#include "store/Database.h"
#include "store/Holidays.h"
#include "store/LocalScheduleCopy.h"
#include "store/Migrations.h"
#include "store/ProgrammeColumns.h"
#include "store/SiteStatusRows.h"
#include "store/SongLists.h"
#include "store/SqlTime.h"
#include "store/Statement.h"
#include "store/Timetables.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

#include <QDir>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

// Runs the query on the connection the Database opened and returns the first column of the first
// row as an int. It returns -1 when the query fails or yields no row; every caller compares a
// count or an iid, which is never negative, so a broken query shows up as a mismatch.
int intOf(const Database &db, const QString &sql)
{
    QSqlQuery q(db.connection());
    if (!q.exec(sql) || !q.next())
        return -1;
    return q.value(0).toInt();
}

// The first column of every row, joined by blanks.
QString columnOf(const Database &db, const QString &sql)
{
    // On failure this returns the database's error text in angle brackets, so a failed QCOMPARE
    // prints the reason instead of an empty string. On success, rows "1早读铃" and "2second" come
    // back as "1早读铃 2second", in the order the query gives them.
    QSqlQuery q(db.connection());
    if (!q.exec(sql))
        return QStringLiteral("<%1>").arg(q.lastError().text());
    QStringList values;
    while (q.next())
        values << q.value(0).toString();
    return values.join(' ');
}

// A row as stored, column by column, NULL written as such.
QString storedRow(const Database &db, const QString &table, const QString &name)
{
    // Only the name is bound as data; the table name is put into the text, and the callers pass
    // "b_sjb" or "b_sjbjr".
    QSqlQuery q(db.connection());
    q.prepare(QStringLiteral("select * from %1 where jmmc = :jmmc").arg(table));
    q.bindValue(":jmmc", name);
    if (!q.exec() || !q.next())
        return QStringLiteral("<no row %1: %2>").arg(name, q.lastError().text());
    QStringList values;
    // The columns are walked in the column table's order rather than the record's order, so the
    // text lines up with storedForm field by field. iid is left out because it differs from row to
    // row and from table to table.
    for (const QString &column : programmeColumnNames()) {
        if (column == QLatin1String("iid"))
            continue;
        const QVariant v = q.value(column);
        // yldx goes through QString::number so that 72.5 reads "72.5" and 50 reads "50", whatever
        // type the driver hands back. For this test, NULL and an empty string stay distinct.
        values << (v.isNull()                        ? QStringLiteral("NULL")
                   : column == QLatin1String("yldx") ? QString::number(v.toDouble())
                                                     : v.toString());
    }
    return values.join('|');
}

// A programme as it would be stored, through the column table.
QString storedForm(const Programme &p)
{
    QStringList values;
    // This mirrors storedRow, but it takes each value through the column's own accessor, and
    // storesAsNull decides which values become "NULL". A Programme can therefore be compared with
    // a row in the database without touching the database.
    for (const ProgrammeColumn &c : programmeColumns()) {
        if (c.name == QLatin1String("iid"))
            continue;
        const QVariant v = c.value(p);
        // Columns of type Real are printed as numbers, like yldx in storedRow, so both helpers
        // give the same text for the same volume.
        values << (storesAsNull(v)                         ? QStringLiteral("NULL")
                   : c.type == ProgrammeColumn::Type::Real ? QString::number(v.toDouble())
                                                           : v.toString());
    }
    return values.join('|');
}

// What an operator added to the sample timetable over time: a timetable "Bell a" that the
// weekly plan names "Bell A", a song list, a holiday, an address, and a deleted programme
// whose iid must not come back.
const QStringList kOperatorsRows = {
    "insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) "
    "values('示例时间表','早读铃','07:50:00','07:50:10','dat/chime.wav','00:00:04',80,"
    "'顺序播放','未播放','1')",
    "insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) "
    "values('Bell a','second','09:00:00','09:00:10','/m/b.mp3','00:00:10',100,'顺序播放',"
    "'未播放','1')",
    "insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) "
    "values('Bell a','first','08:00:00','08:00:10','/m/a.mp3','00:00:10',100,'随机播放',"
    "'未播放','1')",
    "insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) "
    "values('Bell a','gone','10:00:00','10:00:10','/m/c.mp3','00:00:10',100,'顺序播放',"
    "'未播放','1')",
    "delete from b_sjb where jmmc = 'gone'",
    "update x_sjbsz set xq1='Bell A'",
    "insert into b_gqlbmxbak(wjpath,wjmc,lbmc,zsc) values('/m/a.mp3','a.mp3','Morning',"
    "'00:03:00')",
    "insert into x_jrb(rq) values('2026-10-01 00:00:00')",
    "insert into b_gbb(bt,strwz) values('Radio','http://127.0.0.1:1/x')",
};

// A version-1 database file as the earlier belvox-mkdb made it, with the operator's rows.
void makeVersion1File(const QString &path, const QString &extraSql = {})
{
    // The helper builds the file with a plain QSQLITE connection, not through Database, so the
    // result is exactly what schema-v1.sql and the extra rows make, with no migration. Because a
    // failed QVERIFY returns from this helper only, the calling test is marked failed but carries
    // on.
    QFile schema(QFINDTESTDATA("../data/schema-v1.sql"));
    QVERIFY(schema.open(QIODevice::ReadOnly));
    // Any earlier file is removed first, so the schema's create statements never meet tables that
    // already exist.
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).path());
    // The connection gets a fresh UUID as its name, so it cannot clash with a connection that
    // Database or another helper has open.
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QStringList lines;
        // Whole comment lines are dropped before the text is split on ';'. Otherwise a ';' inside
        // a comment would cut a statement in two. The split assumes that no statement holds a ';'
        // inside a quoted literal, which holds for kOperatorsRows.
        for (const QString &line : QString::fromUtf8(schema.readAll()).split('\n')) {
            if (!line.trimmed().startsWith("--"))
                lines << line;
        }
        // SkipEmptyParts drops the empty pieces between adjacent ';'. The whitespace-only pieces
        // that remain are skipped in the loop below.
        QStringList statements = lines.join('\n').split(';', Qt::SkipEmptyParts);
        statements << kOperatorsRows;
        if (!extraSql.isEmpty())
            statements << extraSql;
        for (const QString &statement : statements) {
            if (statement.trimmed().isEmpty())
                continue;
            // The statement text is the failure message, so a broken line of the schema or of the
            // rows is named in the output.
            QVERIFY2(q.exec(statement), qPrintable(statement));
        }
        // The query is finished and the connection closed inside the block. The QSqlDatabase and
        // QSqlQuery handles then go out of scope before removeDatabase, which needs the connection
        // unused.
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// A step that adds a column to b_gbb, and one that fails half-way, on either engine.
Result<void> addColumnStep(QSqlDatabase &db)
{
    // This step is placed in both function slots of a MigrationStep, so the same SQL runs
    // whichever engine the migration picks.
    QSqlQuery q(db);
    if (!q.exec("alter table b_gbb add column note text"))
        return Failure{q.lastError().text()};
    return {};
}

// The insert succeeds and the alter then fails, so the step leaves a row in b_gbb behind unless
// whatever runs it undoes the whole step. migrationStepsAllOrNothing checks that count.
Result<void> failingStep(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!q.exec("insert into b_gbb(bt,strwz) values('half','way')"))
        return Failure{q.lastError().text()};
    if (!q.exec("alter table no_such_table add column x text"))
        return Failure{q.lastError().text()};
    return {};
}

} // namespace

// Each _data slot that calls engineRows() supplies the Engine column that its test fetches.
// BELVOX_REQUIRE_ENGINE gates the test on that engine. Tests without a _data slot, or with their
// own, run on the engine they build their folder with.
class TestStore : public QObject
{
    Q_OBJECT
private slots:
    void opensNewDatabase_data() { engineRows(); }
    void opensNewDatabase();
    void reachesCurrentSchema_data() { engineRows(); }
    void reachesCurrentSchema();
    void badFilesGiveDataError_data();
    void badFilesGiveDataError();
    void badServersGiveDataError_data();
    void badServersGiveDataError();
    void overDefaultsToN_data() { engineRows(); }
    void overDefaultsToN();
    void statementsBindValuesAsData_data() { engineRows(); }
    void statementsBindValuesAsData();
    void failingStatementReportsFailure_data() { engineRows(); }
    void failingStatementReportsFailure();
    void transactionRollsBackUnlessCommitted_data() { engineRows(); }
    void transactionRollsBackUnlessCommitted();
    void migrationStepsAllOrNothing_data() { engineRows(); }
    void migrationStepsAllOrNothing();
    void failedMigrationLeavesFileAlone();
    void timeTexts_data();
    void timeTexts();
    void consoleTablesArriveByMigration_data();
    void consoleTablesArriveByMigration();
    void districtOrderArrivesByMigration_data() { engineRows(); }
    void districtOrderArrivesByMigration();
    void districtOrderSteps_data();
    void districtOrderSteps();
    void timesAndNamesCompareAlike_data() { engineRows(); }
    void timesAndNamesCompareAlike();
    void programmeStatementsFromTheColumnTable();
    void programmeColumnsRoundTrip_data() { engineRows(); }
    void programmeColumnsRoundTrip();
};

// A folder with the default content is opened, and the result is checked in three ways: the engine
// reported matches the one asked for, the schema is at the program's version, and x_sjbsz holds
// exactly one row of seven "无".
void TestStore::opensNewDatabase()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    TestFolder folder(engine);
    QVERIFY(folder.isValid());
    Database db;
    const Result<void> opened = folder.open(db);
    QVERIFY2(opened, qPrintable(opened.error()));
    QCOMPARE(db.engine(),
             engine == Engine::SQLite ? DatabaseEngine::SQLite : DatabaseEngine::PostgreSQL);
    QCOMPARE(*db.schemaVersion(), Database::SchemaVersion);
    QSqlQuery q(db.connection());
    QVERIFY(q.exec("select * from x_sjbsz"));
    QVERIFY(q.next());
    // The seven columns are read by position, so this depends on x_sjbsz having those seven
    // columns first.
    for (int i = 0; i < 7; ++i)
        QCOMPARE(q.value(i).toString(), QStringLiteral("无"));
    QVERIFY(!q.next());
    // The steps reach the version this program writes, one number at a time.
    int version = 1;
    // The step versions must run 2, 3, 4 and so on without a gap, and the last must equal
    // SchemaVersion. With steps for 2 to 5, version climbs from 1 to 5, which then has to match
    // SchemaVersion.
    for (const MigrationStep &step : migrationSteps())
        QCOMPARE(step.version, ++version);
    QCOMPARE(version, Database::SchemaVersion);
}

// From an older database to the current schema: a version-1 file is migrated; an empty
// database on a server (a new site) is given the tables. Either way the operator's rows are
// all there and behave the same.
void TestStore::reachesCurrentSchema()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    TestFolder folder(engine, TestFolder::Content::Nothing);
    QVERIFY(folder.isValid());
    Database db;
    if (engine == Engine::SQLite) {
        // The version-1 file must exist before open, so that open finds version 1 and migrates it
        // instead of creating a new schema.
        makeVersion1File(folder.dbPath());
        const Result<void> opened = folder.open(db);
        QVERIFY2(opened, qPrintable(opened.error()));
    } else {
        // On the server the folder starts empty, so open creates the tables. The operator's rows
        // are replayed afterwards, once b_sjb is confirmed empty.
        const Result<void> opened = folder.open(db);
        QVERIFY2(opened, qPrintable(opened.error()));
        QCOMPARE(columnOf(db, "select count(*) from b_sjb"), QStringLiteral("0"));
        // The weekly plan is reset to a single row of seven "无", so that the "update x_sjbsz" in
        // kOperatorsRows changes exactly one row, as it does in the version-1 file.
        folder.exec("delete from x_sjbsz");
        folder.exec("insert into x_sjbsz values('无','无','无','无','无','无','无')");
        for (const QString &statement : kOperatorsRows)
            folder.exec(statement);
    }
    QCOMPARE(*db.schemaVersion(), Database::SchemaVersion);

    // Every row is there, with its iid; the counter does not hand out a deleted iid again.
    QCOMPARE(columnOf(db, "select iid || jmmc from b_sjb order by iid"),
             QStringLiteral("1早读铃 2second 3first"));
    QCOMPARE(intOf(db, "select count(*) from b_gqlbmxbak"), 1);
    QCOMPARE(intOf(db, "select count(*) from x_jrb"), 1);
    QCOMPARE(intOf(db, "select count(*) from b_gbb"), 1);
    QSqlQuery q(db.connection());
    QVERIFY(q.exec("insert into b_sjb(sjmc, jmmc) values('x', 'new')"));
    QCOMPARE(intOf(db, "select iid from b_sjb where jmmc = 'new'"), 5);
    // Each engine's catalog is asked for the two indexes on sjmc and kssj, and both must exist
    // after migration or creation.
    QCOMPARE(intOf(db, engine == Engine::SQLite
                           ? "select count(*) from sqlite_master where type = 'index' and "
                             "name in ('b_sjb_sjmc_kssj', 'b_sjbjr_sjmc_kssj')"
                           : "select count(*) from pg_indexes where "
                             "indexname in ('b_sjb_sjmc_kssj', 'b_sjbjr_sjmc_kssj')"),
             2);
    // A row inserted without over gets "N" from the column's default.
    QCOMPARE(columnOf(db, "select over from b_sjb where jmmc = 'new'"), QStringLiteral("N"));

    // The plan names "Bell A": today's schedule finds the timetable "Bell a".
    Timetables timetables(db);
    WeeklyPlan plan(db);
    Holidays holidays(db);
    TodaySchedule today(db, timetables, plan, holidays);
    // 14 December 2026 is a Monday, the day whose plan entry xq1 was set.
    const QDate monday(2026, 12, 14);
    const Result<RebuildOutcome> built = today.rebuild(monday, QTime(7, 0));
    QVERIFY2(built, qPrintable(built.error()));
    QCOMPARE(built->timetable, QStringLiteral("Bell A"));
    // Two rows are copied, first and second, because gone was deleted. They come out with first
    // before second: first starts at 08:00 and second at 09:00.
    QCOMPARE(built->copied, 2);
    QCOMPARE(today.rows().size(), 2);
    QCOMPARE(today.rows().first().name, QStringLiteral("first"));
    // 08:00:05 lies between the 08:00:00 start and the 08:00:10 end of first.
    QCOMPARE(today.dueAt(QTime(8, 0, 5))->name, QStringLiteral("first"));
    // Song-list names too.
    SongLists songLists(db);
    // The list was stored as "Morning" and is found by "MORNING".
    QCOMPARE(songLists.songsOf("MORNING")->size(), 1);
    // The holiday was stored as the text "2026-10-01 00:00:00" and is found by its date.
    QCOMPARE(*holidays.contains(QDate(2026, 10, 1)), true);

    // Opening it again changes nothing.
    db.close();
    // The second open finds the current version and migrates nothing. b_sjb still holds the three
    // old rows plus "new", which makes 4.
    QVERIFY(folder.open(db));
    QCOMPARE(*db.schemaVersion(), Database::SchemaVersion);
    QCOMPARE(intOf(db, "select count(*) from b_sjb"), 4);
}

// Each row gives "how", which is either one of the keywords handled in the test or a statement run
// on a freshly made file, and "expected", a piece of text the open error must contain.
void TestStore::badFilesGiveDataError_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << "missing"
                             << "no such file";
    QTest::newRow("garbage") << "garbage"
                             << "not a Belvox database";
    // SQLite opens a zero-length file as an empty database, so the first thing the check reports
    // missing is the table b_sjb.
    QTest::newRow("empty file") << "empty"
                                << "table b_sjb is missing";
    QTest::newRow("table missing") << "drop table x_jrb"
                                   << "table x_jrb is missing";
    QTest::newRow("column missing") << "alter table b_sjbjr drop column ixh"
                                    << "b_sjbjr.ixh";
    QTest::newRow("a folder in its place") << "folder"
                                           << "no such file";
    QTest::newRow("written by a newer program") << "pragma user_version = 99"
                                                << "schema version 99, newer than this program";
}

// This folder uses the default engine and its file path. Each row spoils the file in its own way
// before Database opens it.
void TestStore::badFilesGiveDataError()
{
    QFETCH(QString, how);
    QFETCH(QString, expected);
    TestFolder folder;
    const QString path = folder.dbPath();
    if (how == "missing") {
        QFile::remove(path);
    } else if (how == "garbage" || how == "empty") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (how == "garbage")
            f.write(QByteArray(4096, '\x5a') + "this is not a database");
    } else if (how == "folder") {
        QFile::remove(path);
        // A folder is made at the database's own path.
        QDir().mkpath(path);
    } else {
        folder.exec(how);
    }
    // The bytes are taken before open, so that the test can prove open wrote nothing. The result
    // is empty when there is nothing readable at the path.
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    Database db;
    const Result<void> opened = db.open(folder.path());
    QVERIFY(!opened);
    QVERIFY2(opened.error().contains(expected), qPrintable(opened.error()));
    // The error that open returns is also what errorString gives afterwards, so both ways of
    // asking report the same reason.
    QCOMPARE(db.errorString(), opened.error());
    QVERIFY(!db.isOpen());
    // Nothing is created or changed on the way.
    if (how == "missing")
        QVERIFY(!QFile::exists(path));
    // For the garbage file and the too-new file, the bytes must be unchanged: open neither
    // repaired the file nor started a migration.
    if (how == "garbage" || how.startsWith("pragma")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }
}

// "how" either changes one setting of the connection config ("driver", "name", "port", "password",
// each with an optional word) or is a statement run on the site beforehand.
void TestStore::badServersGiveDataError_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unknown driver") << "driver QMYSQL"
                                    << "unsupported database driver \"QMYSQL\"";
    QTest::newRow("no database named") << "name"
                                       << "no database named";
    QTest::newRow("port that is no number") << "port 0"
                                            << "port is not a port number";
    QTest::newRow("nothing listens") << "port 1"
                                     << "postgresql://";
    QTest::newRow("wrong password") << "password wrong"
                                    << "password authentication failed";
    QTest::newRow("no such database") << "name no_such_site"
                                      << "no_such_site";
    QTest::newRow("someone else's tables") << "create table pupils (name text)"
                                           << "table b_sjb is missing";
    QTest::newRow("column missing") << "alter table b_sjbjr drop column ixh"
                                    << "b_sjbjr.ixh";
    QTest::newRow("version table missing") << "drop table belvox_schema"
                                           << "table belvox_schema is missing";
    QTest::newRow("written by a newer program") << "update belvox_schema set version = 99"
                                                << "schema version 99, newer than this program";
}

// Like badFilesGiveDataError, but on a server site, with the config handed to open explicitly.
void TestStore::badServersGiveDataError()
{
    QFETCH(QString, how);
    QFETCH(QString, expected);
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    // The "create" row starts from an empty database, so the only table there belongs to someone
    // else.
    const bool foreignTables = how.startsWith("create");
    TestFolder folder(Engine::PostgreSQL,
                      foreignTables ? TestFolder::Content::Nothing : TestFolder::Content::Schema);
    QVERIFY(folder.isValid());
    DatabaseConfig config = folder.config();
    // section(' ', 1) keeps everything after the first blank. "name no_such_site" gives
    // "no_such_site", a bare "name" gives an empty name, and "port 0" gives 0. The value is not
    // used for the rows that are statements.
    const QString value = how.section(' ', 1);
    if (how.startsWith("driver "))
        config.driver = value;
    else if (how == "name" || how.startsWith("name "))
        config.name = value;
    else if (how.startsWith("port "))
        config.port = value.toInt();
    else if (how.startsWith("password "))
        config.password = value;
    else
        folder.exec(how);

    Database db;
    const Result<void> opened = db.open(folder.path(), config);
    QVERIFY(!opened);
    QVERIFY2(opened.error().contains(expected), qPrintable(opened.error()));
    QCOMPARE(db.errorString(), opened.error());
    QVERIFY(!db.isOpen());
    // The password is never part of a message.
    QVERIFY(!opened.error().contains(folder.config().password));
    // Nothing is made in a database that holds tables of its own.
    if (foreignTables)
        QCOMPARE(folder.value("select count(*) from pg_class where relname = 'b_sjb'").toInt(), 0);
}

// A programme added without an over value reads back "N". Its start comes back as the zero-padded
// text "08:00:00" on both engines.
void TestStore::overDefaultsToN()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    TestFolder folder(engine);
    folder.addProgramme("T", "p", QTime(8, 0), QTime(8, 5));
    Database db;
    QVERIFY(folder.open(db));
    QSqlQuery q(db.connection());
    QVERIFY(q.exec("select over, kssj, jssj from b_sjb"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("N"));
    QCOMPARE(q.value(1).toString(), QStringLiteral("08:00:00"));
}

void TestStore::statementsBindValuesAsData()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    TestFolder folder(engine);
    folder.addProgramme("T", "b", QTime(9, 0), QTime(9, 5));
    folder.addProgramme("T", "a", QTime(8, 0), QTime(8, 5));
    folder.addProgramme("U", "c", QTime(7, 0), QTime(7, 5));
    Database db;
    QVERIFY(folder.open(db));
    // One Statement is prepared once and run several times, each time with a newly bound sjmc.
    // "order by kssj" puts a (08:00) before b (09:00).
    Statement select(db, "select * from b_sjb where sjmc= :sjmc order by kssj ");
    const auto names = [&](const QString &timetable) {
        QStringList out;
        // A failed select leaves out empty, so a broken statement shows as a list mismatch.
        const auto rows = select.bind("sjmc", timetable).select();
        if (rows) {
            for (const QSqlRecord &r : *rows)
                out << r.value("JMMC").toString(); // fields by name, letter case ignored
        }
        return out;
    };
    QCOMPARE(names("T"), QStringList({"a", "b"}));
    // Prepared once, bound afresh at every run.
    QCOMPARE(names("U"), QStringList({"c"}));
    // A parameter value is data, never SQL.
    QCOMPARE(names("T' or '1'='1"), QStringList());
    QCOMPARE(names("T'; delete from b_sjb; --"), QStringList());
    QCOMPARE(names("T"), QStringList({"a", "b"}));
    // Reopening the connection prepares the statement again.
    db.close();
    QVERIFY(folder.open(db));
    folder.addProgramme("T", "d", QTime(10, 0), QTime(10, 5));
    QCOMPARE(names("T"), QStringList({"a", "b", "d"}));
}

void TestStore::failingStatementReportsFailure()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    TestFolder folder(engine);
    Database db;
    QVERIFY(folder.open(db));
    Statement bad(db, "delete from no_such_table");
    // The failure comes back as a Result holding the database's message, which names the missing
    // table.
    const Result<void> ran = bad.exec();
    QVERIFY(!ran);
    QVERIFY2(ran.error().contains("no_such_table"), qPrintable(ran.error()));
    // The connection goes on working after the failure.
    Statement good(db, "select count(*) from b_sjb");
    QVERIFY(good.select());
    // This Database is never opened. A store built on it reports "not open" as an error instead of
    // running a query.
    Database closed;
    Holidays holidays(closed);
    const Result<bool> holiday = holidays.contains(QDate(2026, 12, 14));
    QVERIFY(!holiday);
    QVERIFY2(holiday.error().contains("not open"), qPrintable(holiday.error()));
}

void TestStore::transactionRollsBackUnlessCommitted()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    TestFolder folder(engine);
    Database db;
    QVERIFY(folder.open(db));
    Statement insert(db, "insert into x_jrb(rq) values(:rq)");
    {
        Transaction tx(db);
        QVERIFY(tx);
        QVERIFY(insert.bind("rq", "2026-01-01 00:00:00").exec());
        // Left without commit: rolled back.
    }
    QCOMPARE(intOf(db, "select count(*) from x_jrb"), 0);
    {
        Transaction tx(db);
        QVERIFY(insert.bind("rq", "2026-01-02 00:00:00").exec());
        // Only a committed transaction keeps its insert, which brings the count to 1.
        QVERIFY(tx.commit());
    }
    QCOMPARE(intOf(db, "select count(*) from x_jrb"), 1);
    // A second transaction cannot begin inside the first (PostgreSQL would take the second
    // BEGIN, and the inner commit would commit the outer work too).
    Transaction outer(db);
    // inner is refused while outer is active. Its error text is set and its commit fails.
    Transaction inner(db);
    QVERIFY(outer);
    QVERIFY(!inner);
    QVERIFY(!inner.error().isEmpty());
    QVERIFY(!inner.commit());
    // With inner refused, this insert runs in outer's transaction, so the rollback below removes
    // it and the count stays 1.
    QVERIFY(insert.bind("rq", "2026-01-03 00:00:00").exec());
    outer.rollback();
    QCOMPARE(intOf(db, "select count(*) from x_jrb"), 1);
}

// The steps of a migration and the version they reach take effect together or not at all,
// schema changes included.
void TestStore::migrationStepsAllOrNothing()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    TestFolder folder(engine);
    Database db;
    QVERIFY(folder.open(db));
    // Two steps beyond what this program writes: the first would succeed, the second fails.
    const int current = Database::SchemaVersion;
    // Both steps lie beyond the current version, so migrate has real work to do on a database that
    // is otherwise up to date.
    const QList<MigrationStep> failing = {
        {current + 1, "a column", &addColumnStep, &addColumnStep},
        {current + 2, "a step that fails", &failingStep, &failingStep},
    };
    // migrate is asked to go from current to current + 2 through the two steps. It fails at the
    // second and names that target version.
    const Result<void> failed = migrate(db, current, failing, current + 2);
    QVERIFY(!failed);
    QVERIFY2(
        failed.error().contains(QStringLiteral("migration to version %1 failed").arg(current + 2)),
        qPrintable(failed.error()));
    // Nothing from the failed run remains: the version is unchanged, failingStep's row is gone,
    // and even the column added by the step that succeeded is absent.
    QCOMPARE(*db.schemaVersion(), current);
    QCOMPARE(intOf(db, "select count(*) from b_gbb"), 0);
    QSqlQuery q(db.connection());
    QVERIFY(!q.exec("select note from b_gbb"));

    const QList<MigrationStep> good = {{current + 1, "a column", &addColumnStep, &addColumnStep}};
    // Run alone, the good step takes effect together with its version number.
    const Result<void> migrated = migrate(db, current, good, current + 1);
    QVERIFY2(migrated, qPrintable(migrated.error()));
    QCOMPARE(*db.schemaVersion(), current + 1);
    QVERIFY(q.exec("select note from b_gbb"));
    // This program now refuses the database as newer than it knows.
    db.close();
    // The database now stands one version above SchemaVersion, so open refuses it as newer, in the
    // same way as the "newer program" rows.
    const Result<void> reopened = folder.open(db);
    QVERIFY(!reopened);
    QVERIFY2(reopened.error().contains(QStringLiteral("schema version %1, newer").arg(current + 1)),
             qPrintable(reopened.error()));
}

// The console's users and the site's status row come with version 4: to a version-1 file with
// its rows, to a database still at version 2 (the editors' undo table arrives on the way), and
// to one at version 3, whose undo entries stay. A name is taken once; the status row is one row,
// announced on the server when what it says changes, not at every beat.
void TestStore::consoleTablesArriveByMigration_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<int>("fromVersion");
    // Version 1 appears only for SQLite, because the version-1 database is a file made by
    // makeVersion1File.
    QTest::newRow("sqlite: from version 1") << Engine::SQLite << 1;
    QTest::newRow("sqlite: from version 2") << Engine::SQLite << 2;
    QTest::newRow("postgresql: from version 2") << Engine::PostgreSQL << 2;
    newRowOnEachEngine("from version 3", 3);
}

// A version-1 start makes the old file. Any later start takes the current schema and removes what
// came after fromVersion: the district order, then the users and the status row, and for version 2
// also the undo table. The version marker is then set back by hand.
void TestStore::consoleTablesArriveByMigration()
{
    QFETCH(Engine, engine);
    QFETCH(int, fromVersion);
    BELVOX_REQUIRE_ENGINE(engine);
    const bool sqlite = engine == Engine::SQLite;
    TestFolder folder(engine, fromVersion == 1 ? TestFolder::Content::Nothing
                                               : TestFolder::Content::Schema);
    QVERIFY(folder.isValid());
    Database db;
    if (fromVersion == 1) {
        makeVersion1File(folder.dbPath());
    } else {
        // The database as the earlier program left it.
        folder.exec("drop table belvox_district_order");
        // On the server the notify functions are dropped along with their tables, as the earlier
        // program did not have them.
        if (!sqlite)
            folder.exec("drop function belvox_district_order_changed()");
        folder.exec("drop table belvox_users");
        folder.exec("drop table belvox_site_status");
        if (!sqlite)
            folder.exec("drop function belvox_site_status_changed()");
        if (fromVersion == 2)
            folder.exec("drop table belvox_undo");
        else
            folder.exec("insert into belvox_undo(page, made_at, description, payload) "
                        "values('timetables', '2026-12-14 08:00:00', '删除节目', '[]')");
        folder.exec(sqlite
                        ? QStringLiteral("pragma user_version = %1").arg(fromVersion)
                        : QStringLiteral("update belvox_schema set version = %1").arg(fromVersion));
        QCOMPARE(folder.value(sqlite ? "pragma user_version" : "select version from belvox_schema")
                     .toInt(),
                 fromVersion);
    }
    const Result<void> opened = folder.open(db);
    QVERIFY2(opened, qPrintable(opened.error()));
    QCOMPARE(*db.schemaVersion(), Database::SchemaVersion);
    // Only the version-1 file carries the operator's three remaining programmes. The other starts
    // have empty tables.
    QCOMPARE(intOf(db, "select count(*) from b_sjb"), fromVersion == 1 ? 3 : 0);
    // The undo entry inserted for version 3 survives the migration to the current version.
    QCOMPARE(intOf(db, "select count(*) from belvox_undo"), fromVersion == 3 ? 1 : 0);

    ConsoleUsers users(db);
    QCOMPARE(*users.count(), 0);
    // A second add of "ada" fails, whatever role it carries, because each name is taken once.
    QVERIFY(users.add({0, "ada", "administrator", "$argon2id$v=19$m=65536,t=2,p=1$x$y", {}}));
    QVERIFY(!users.add({0, "ada", "viewer", "$argon2id$other", {}}));
    QVERIFY(users.setRole("ada", "operator"));
    const auto ada = users.find("ada");
    // find returns a Result wrapping an optional: the outer part succeeded and the user is
    // present.
    QVERIFY(ada && ada->has_value());
    QCOMPARE((*ada)->role, QStringLiteral("operator"));
    // "ADA" finds nothing, so user names are compared by exact case, unlike timetable names.
    QVERIFY(!(*users.find("ADA")).has_value());
    QVERIFY(users.remove("ada"));
    QCOMPARE(*users.count(), 0);
    // Notifications exist only on the server, so the SQLite rows end here.
    if (engine == Engine::SQLite)
        return;

    // The status row, written as a site writes it, and what a listener hears.
    const QString listening = QStringLiteral("status-listener");
    int heard = 0;
    {
        // A second, independent connection listens on the status channel and counts each
        // notification it receives.
        QSqlDatabase listener = QSqlDatabase::addDatabase("QPSQL", listening);
        const DatabaseConfig c = folder.config();
        listener.setHostName(c.host);
        listener.setPort(c.port);
        listener.setDatabaseName(c.name);
        listener.setUserName(c.user);
        listener.setPassword(c.password);
        QVERIFY(listener.open());
        QVERIFY(listener.driver()->subscribeToNotification("belvox_site_status"));
        // heard is captured by reference, and the listener's block ends before the function
        // returns.
        connect(listener.driver(), &QSqlDriver::notification, this, [&heard] { ++heard; });
        SiteStatusWriter writer(folder.config());
        SiteStatus status;
        status.siteName = "一中";
        status.onAir = "当前没有节目播放";
        QVERIFY(writer.publish(status));
        // QTRY_COMPARE keeps the event loop running while it waits, which lets the driver deliver
        // the notification.
        QTRY_COMPARE(heard, 1);
        // The same content is published again, and it must not produce a second notification.
        QVERIFY(writer.publish(status)); // a beat: the same content
        status.failures = 1;
        QVERIFY(writer.publish(status));
        QTRY_COMPARE(heard, 2);
        // The 300 ms wait gives a stray notification from the beat the chance to arrive, so the
        // count of 2 is checked after it.
        QTest::qWait(300);
        QCOMPARE(heard, 2);
        // Three publishes leave exactly one status row.
        QCOMPARE(intOf(db, "select count(*) from belvox_site_status"), 1);
        QCOMPARE(columnOf(db, "select site_name from belvox_site_status"), QStringLiteral("一中"));
        listener.close();
    }
    // The listener handle was destroyed at the end of the block above, so the connection can now
    // be removed without being in use.
    QSqlDatabase::removeDatabase(listening);
}

// The district's emergency order comes with version 5: one row that has never ordered
// anything, and the site's emergency in its status row, whose change is announced. On the
// server a new order is announced on its own channel, the site's record of taking it up on
// the status channel (the district's console reads the site again), and that record never goes
// back to an older order.
void TestStore::districtOrderArrivesByMigration()
{
    // The test builds a version-4 database by hand, opens it so that it migrates to version 5, and
    // then, on the server, follows the order's notifications through issue, all-clear and
    // acknowledgement.
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    const bool sqlite = engine == Engine::SQLite;
    TestFolder folder(engine);
    QVERIFY(folder.isValid());
    // A version-4 database as the earlier program left it, with a status row.
    folder.exec("drop table belvox_district_order");
    if (!sqlite)
        folder.exec("drop function belvox_district_order_changed()");
    folder.exec("drop table belvox_site_status");
    folder.exec(sqlite ? "create table belvox_site_status (iid integer primary key, site_name "
                         "text, console_url text, on_air text, next_programme text, auto_play "
                         "text, auto_play_off integer default 0, failures integer default 0, "
                         "failure_text text, outage text, updated_at text)"
                       : "create table belvox_site_status (iid integer primary key, site_name "
                         "text, console_url text, on_air text, next_programme text, auto_play "
                         "text, auto_play_off integer default 0, failures integer default 0, "
                         "failure_text text, outage text, updated_at timestamptz)");
    folder.exec("insert into belvox_site_status(iid, site_name) values(1, '一中')");
    // Dropping the table dropped its trigger too, so the trigger is recreated on the existing
    // function.
    if (!sqlite)
        folder.exec("create trigger belvox_site_status_changed after insert or update on "
                    "belvox_site_status for each row execute function belvox_site_status_changed()");
    folder.exec(sqlite ? QStringLiteral("pragma user_version = 4")
                       : QStringLiteral("update belvox_schema set version = 4"));

    Database db;
    const Result<void> opened = folder.open(db);
    QVERIFY2(opened, qPrintable(opened.error()));
    // The migration keeps the status row and adds a district order row whose seq and takenSeq both
    // start at 0.
    QCOMPARE(*db.schemaVersion(), 5);
    QCOMPARE(columnOf(db, "select site_name from belvox_site_status"), QStringLiteral("一中"));
    QCOMPARE(intOf(db, "select count(*) from belvox_district_order"), 1);
    QSqlDatabase connection = db.connection();
    const Result<DistrictOrder> none = readDistrictOrder(connection);
    QVERIFY2(none, qPrintable(none.error()));
    QCOMPARE(none->seq, 0);
    QCOMPARE(none->takenSeq, 0);
    if (sqlite)
        return;

    const QString listening = QStringLiteral("order-listener");
    QStringList heard;
    {
        QSqlDatabase listener = QSqlDatabase::addDatabase("QPSQL", listening);
        const DatabaseConfig c = folder.config();
        listener.setHostName(c.host);
        listener.setPort(c.port);
        listener.setDatabaseName(c.name);
        listener.setUserName(c.user);
        listener.setPassword(c.password);
        QVERIFY(listener.open());
        QVERIFY(listener.driver()->subscribeToNotification("belvox_district_order"));
        QVERIFY(listener.driver()->subscribeToNotification("belvox_site_status"));
        connect(listener.driver(), &QSqlDriver::notification, this,
                [&heard](const QString &channel) { heard << channel; });

        // The first order gets seq 1 and is announced only on the order channel.
        const Result<qint64> first = issueDistrictOrder(connection, true, "区教育局", "192.0.2.7");
        QVERIFY2(first, qPrintable(first.error()));
        QCOMPARE(*first, 1);
        QTRY_COMPARE(heard, QStringList{"belvox_district_order"});
        const Result<DistrictOrder> ordered = readDistrictOrder(connection);
        QVERIFY(ordered);
        QVERIFY(ordered->emergency);
        QCOMPARE(ordered->issuedBy, QStringLiteral("区教育局"));
        QCOMPARE(ordered->issuedFrom, QStringLiteral("192.0.2.7"));
        QVERIFY(!ordered->issuedAt.isEmpty());

        // The all-clear gets seq 2. Acknowledging it adds a status notification, so the heard list
        // becomes order, order, status.
        QCOMPARE(*issueDistrictOrder(connection, false, "区教育局", "192.0.2.7"), 2);
        QVERIFY(acknowledgeDistrictOrder(connection, 2, "已解除紧急状态"));
        QTRY_COMPARE(heard.size(), 3);
        QCOMPARE(heard.at(2), QStringLiteral("belvox_site_status"));
        // A late record of the older order does not lower it.
        QVERIFY(acknowledgeDistrictOrder(connection, 1, "已启动紧急状态"));
        const Result<DistrictOrder> taken = readDistrictOrder(connection);
        QCOMPARE(taken->takenSeq, 2);
        QCOMPARE(taken->takenNote, QStringLiteral("已解除紧急状态"));
        QTest::qWait(300);
        QCOMPARE(heard.size(), 3);

        // The site's emergency in its row is a change the district hears of.
        SiteStatusWriter writer(folder.config());
        SiteStatus status;
        status.siteName = "一中";
        status.onAir = "当前没有节目播放";
        // This publish changes the row from its bare site name, so it is announced as the fourth
        // notification.
        QVERIFY(writer.publish(status));
        QTRY_COMPARE(heard.size(), 4);
        // Changing only the emergency text makes the fifth notification, and the text is stored in
        // the status row.
        status.emergency = "紧急状态：自 2026-12-14 10:02:00 起（校长，本机窗口）";
        QVERIFY(writer.publish(status));
        QTRY_COMPARE(heard.size(), 5);
        QCOMPARE(columnOf(db, "select emergency from belvox_site_status"), status.emergency);
        listener.close();
    }
    QSqlDatabase::removeDatabase(listening);
}

// What a site does with the order it reads, from what its folder remembers.
void TestStore::districtOrderSteps_data()
{
    using Action = DistrictOrderStep::Action;
    // The rows run as follows. Remembered 4, seq 6 with an all-clear, gives a single AllClear and
    // no Start. Seq 3 already taken but recorded as 2 gives Nothing with a fresh acknowledgement.
    // Remembered 9 above seq 1 gives Record without acknowledgement.
    QTest::addColumn<qint64>("remembered"); // -1: nothing remembered
    QTest::addColumn<qint64>("seq");
    QTest::addColumn<bool>("emergency");
    QTest::addColumn<qint64>("takenSeq");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("acknowledge");
    QTest::newRow("never ordered, first start") << qint64(-1) << qint64(0) << false << qint64(0)
                                                << int(Action::Record) << false;
    QTest::newRow("never ordered, known") << qint64(0) << qint64(0) << false << qint64(0)
                                          << int(Action::Nothing) << false;
    QTest::newRow("new emergency") << qint64(0) << qint64(1) << true << qint64(0)
                                   << int(Action::Start) << true;
    QTest::newRow("new all-clear") << qint64(1) << qint64(2) << false << qint64(1)
                                   << int(Action::AllClear) << true;
    QTest::newRow("started and ended while away: the end alone")
        << qint64(4) << qint64(6) << false << qint64(4) << int(Action::AllClear) << true;
    QTest::newRow("taken and recorded") << qint64(3) << qint64(3) << true << qint64(3)
                                        << int(Action::Nothing) << false;
    QTest::newRow("taken, the record lost in an outage")
        << qint64(3) << qint64(3) << true << qint64(2) << int(Action::Nothing) << true;
    QTest::newRow("first sight of an emergency still ordered")
        << qint64(-1) << qint64(7) << true << qint64(6) << int(Action::Start) << true;
    QTest::newRow("first sight of an old all-clear: not replayed")
        << qint64(-1) << qint64(8) << false << qint64(8) << int(Action::Record) << true;
    QTest::newRow("orders begun again on a new database")
        << qint64(9) << qint64(1) << true << qint64(0) << int(Action::Record) << false;
}

// The action comes from the table as an int and is compared as one. A remembered value below 0
// becomes an empty optional, which stands for a first start.
void TestStore::districtOrderSteps()
{
    QFETCH(qint64, remembered);
    QFETCH(qint64, seq);
    QFETCH(bool, emergency);
    QFETCH(qint64, takenSeq);
    QFETCH(int, action);
    QFETCH(bool, acknowledge);
    DistrictOrder order;
    order.seq = seq;
    order.emergency = emergency;
    order.takenSeq = takenSeq;
    const DistrictOrderStep step = nextDistrictOrderStep(
        remembered < 0 ? std::nullopt : std::optional<qint64>(remembered), order);
    QCOMPARE(int(step.action), action);
    QCOMPARE(step.acknowledge, acknowledge);
}

void TestStore::failedMigrationLeavesFileAlone()
{
    // This needs a real file, so it uses a temporary folder with no TestFolder.
    QTemporaryDir dir;
    const QString path = Database::databasePath(dir.path());
    // A table in the way of the third step's rebuild.
    makeVersion1File(path, "create table b_gqlbmx_rebuilt (x)");
    Database db;
    const Result<void> opened = db.open(dir.path());
    QVERIFY(!opened);
    QVERIFY2(opened.error().contains("migration to version 2 failed"), qPrintable(opened.error()));
    // Nothing of the migration took effect: version 1, names still compared by case.
    QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "raw");
    {
        raw.setDatabaseName(path);
        QVERIFY(raw.open());
        QSqlQuery q(raw);
        QVERIFY(q.exec("pragma user_version"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        // Under version 1, sjmc is compared with case, so "BELL A" does not match "Bell a". That
        // shows the migration's change of comparison did not stay.
        QVERIFY(q.exec("select count(*) from b_sjb where sjmc = 'BELL A'"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QVERIFY(q.exec("select count(*) from b_sjb"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 3);
        q.finish();
        raw.close();
    }
    // The handle is reset to an empty QSqlDatabase before removeDatabase, so nothing still refers
    // to the connection.
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase("raw");
}

void TestStore::timeTexts_data()
{
    // "stored" is what a column might hold, and "time" is the QTime expected from it. An invalid
    // QTime means the value cannot be read as a time.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QTime>("time");
    QTest::newRow("time text") << QVariant("08:05:09") << QTime(8, 5, 9);
    QTest::newRow("single-digit hour") << QVariant("8:05:09") << QTime(8, 5, 9);
    QTest::newRow("no seconds") << QVariant("8:05") << QTime(8, 5);
    // A date in front of the time is ignored, and only 23:59:59 is kept.
    QTest::newRow("with a zero date") << QVariant("1899-12-30 23:59:59") << QTime(23, 59, 59);
    // The fraction is dropped, so "10:00:00.750" reads as 10:00:00.
    QTest::newRow("fraction dropped") << QVariant("10:00:00.750") << QTime(10, 0);
    QTest::newRow("null") << QVariant() << QTime();
    QTest::newRow("junk") << QVariant("soon") << QTime();
}

void TestStore::timeTexts()
{
    QFETCH(QVariant, stored);
    QFETCH(QTime, time);
    QCOMPARE(SqlTime::toTime(stored), time);
    // For readable times, writing the time as text and reading it back gives the same time. For
    // example, 8:05 is written as text and parsed back to 08:05.
    if (time.isValid())
        QCOMPARE(SqlTime::toTime(SqlTime::timeText(time)), time);
}

void TestStore::timesAndNamesCompareAlike()
{
    // Stored texts sort and compare as times: 09:00:00 < 10:00:00 < 23:00:00; timetable names
    // ignore ASCII letter case and sort by their lower-case form, whatever the engine.
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    TestFolder folder(engine);
    folder.addProgramme("b", "late", QTime(23, 0), QTime(23, 5));
    folder.addProgramme("时间表", "nine", QTime(9, 0), QTime(9, 5));
    folder.addProgramme("A", "ten", QTime(10, 0), QTime(10, 5));
    folder.addProgramme("Z", "noon", QTime(12, 0), QTime(12, 5));
    folder.addProgramme("_x", "one", QTime(13, 0), QTime(13, 5));
    Database db;
    QVERIFY(folder.open(db));
    // Bound as a time, 10:00 lets only 09:00 through. 10:00 itself is not earlier, and 12:00,
    // 13:00 and 23:00 are later.
    Statement earlier(db, "select * from b_sjb where kssj< :t0 order by kssj");
    const auto rows = earlier.bindTime("t0", QTime(10, 0)).select();
    QVERIFY(rows);
    QCOMPARE(rows->size(), 1);
    QCOMPARE(rows->first().value("jmmc").toString(), QStringLiteral("nine"));
    QCOMPARE(columnOf(db, "select jmmc from b_sjb order by kssj"),
             QStringLiteral("nine ten noon one late"));
    // Sorting by the lower-case form puts "_x" first. '_' comes before 'a', but after 'A' and 'Z',
    // so sorting the raw codes would have put A and Z in front of it. Non-ASCII names sort last.
    QCOMPARE(columnOf(db, "select distinct sjmc from b_sjb order by sjmc"),
             QStringLiteral("_x A b Z 时间表"));
    QCOMPARE(columnOf(db, "select jmmc from b_sjb where sjmc = 'B'"), QStringLiteral("late"));
    // A trailing blank is not trimmed, so "a " matches none of the stored timetable names.
    QCOMPARE(columnOf(db, "select jmmc from b_sjb where sjmc = 'a '"), QString());
    // A date is written as the date text followed by midnight.
    QCOMPARE(SqlTime::dateText(QDate(2026, 1, 2)), QStringLiteral("2026-01-02 00:00:00"));
}

// The programme tables' statements and their schema come from one table of columns, in the
// texts and declarations they have always had.
void TestStore::programmeStatementsFromTheColumnTable()
{
    // The exact texts are compared, including the newline and the blanks inside the today insert,
    // so that any change to the column table shows up here.
    QCOMPARE(programmeInsertText(ProgrammeTable::Timetables),
             QStringLiteral("insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz)"
                            "\n values(:sjmc,:jmmc,:kssj,:jssj,:wjpath,:bfsc,:yldx,:bffs,:bfzt,"
                            ":wjbz)"));
    QCOMPARE(programmeInsertText(ProgrammeTable::Today),
             QStringLiteral("insert into b_sjbjr(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,"
                            "wjbz,over,ixh)\n values( :sjmc,:jmmc,:kssj,:jssj,:wjpath,:bfsc,:yldx,"
                            ":bffs,:bfzt,:wjbz,:over,:ixh )"));
    // resources/schema.sql is read from the folder named by BELVOX_SOURCE_DIR. The open fails when
    // that variable is not set.
    QFile schema(qEnvironmentVariable("BELVOX_SOURCE_DIR") + "/resources/schema.sql");
    QVERIFY(schema.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(schema.readAll());
    for (const char *table : {"b_sjb", "b_sjbjr"})
        QVERIFY2(text.contains(programmeTableDefinition().arg(QLatin1String(table)) + ";"), table);
}

// Every field reaches the tables and comes back, on both engines; so does a row that an old or
// hand-edited database holds with codes that are none of the known ones: it loads, plays as it
// always did (its kind loads nothing; its mode plays as a loop) and every copy of it - a
// timetable copied, today's schedule built, the local copy of today's rows - writes back what
// was stored.
void TestStore::programmeColumnsRoundTrip()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    TestFolder folder(engine);
    Database db;
    QVERIFY(folder.open(db));
    Timetables timetables(db);
    // Every field is set to a value other than its default, so a column that was lost or swapped
    // would show up in the stored row.
    Programme typed;
    typed.timetable = "T";
    typed.name = "typed";
    typed.start = QTime(8, 0);
    typed.end = QTime(8, 5, 30);
    typed.source = "/m/list.qv";
    typed.duration = "0:05:00";
    typed.volume = 72.5;
    typed.playMode = PlayMode::Random;
    typed.status = PlayStatus::NotPlayed;
    typed.kind = SourceKind::SongList;
    QVERIFY(timetables.saveProgramme(typed, Timetables::Replacing::SameName));
    // The song-list kind is stored as "2" and over takes its default "N". ixh is NULL in b_sjb.
    QCOMPARE(storedRow(db, "b_sjb", "typed"),
             QStringLiteral(
                 "T|typed|08:00:00|08:05:30|/m/list.qv|0:05:00|72.5|随机播放|未播放|2|N|NULL"));
    // This row holds values that fall outside the known ones: a start that is not a time, an empty
    // duration, NULL path and status, the mode "单曲", the kind "7" and over "y".
    folder.exec("insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz,over) "
                "values('T','odd','8点','9:00',NULL,'',50,'单曲',NULL,'7','y')");

    const Result<QList<Programme>> read = timetables.programmesOf("T");
    QVERIFY2(read, qPrintable(read.error()));
    QCOMPARE(read->size(), 2);
    // Each row is picked out by its name, so the test does not rely on the order of the two rows.
    const Programme &back = read->at(0).name == "typed" ? read->at(0) : read->at(1);
    const Programme &odd = read->at(0).name == "odd" ? read->at(0) : read->at(1);
    QCOMPARE(back.timetable, typed.timetable);
    QCOMPARE(back.start, typed.start);
    QCOMPARE(back.end, typed.end);
    QCOMPARE(back.source, typed.source);
    QCOMPARE(back.duration, typed.duration);
    QCOMPARE(back.volume, typed.volume);
    QCOMPARE(back.playMode, typed.playMode);
    QCOMPARE(back.status, typed.status);
    QCOMPARE(back.kind, typed.kind);
    QVERIFY(back.stillToPlay());
    QCOMPARE(back.playModeShown(), QStringLiteral("随机播放"));

    // Unknown codes load as Other. The start cannot be read, while the end "9:00" can, and the row
    // is not counted as still to play.
    QCOMPARE(odd.kind, SourceKind::Other);
    QCOMPARE(odd.playMode, PlayMode::Other);
    QCOMPARE(odd.status, PlayStatus::Other);
    QVERIFY(!odd.start.isValid());
    QCOMPARE(odd.end, QTime(9, 0));
    QVERIFY(!odd.stillToPlay());
    // The unknown mode is shown by its stored text, and a NULL status is shown as an empty string.
    QCOMPARE(odd.playModeShown(), QStringLiteral("单曲"));
    QCOMPARE(odd.statusShown(), QString());
    const QString oddStored = QStringLiteral("T|odd|8点|9:00|NULL||50|单曲|NULL|7|y");
    // The stored form writes the odd row back as it was read. Its last field, ixh, comes out as 0,
    // where the b_sjb row itself holds NULL.
    QCOMPARE(storedForm(odd), oddStored + "|0");

    // A timetable copied: the copy's status is "未播放", the rest as stored.
    QCOMPARE(*timetables.copyTimetable("T", "U"), 2);
    QStringList copied;
    {
        QSqlQuery q(db.connection());
        QVERIFY(q.exec("select kssj, jssj, wjpath, bffs, bfzt, wjbz from b_sjb where sjmc = 'U' "
                       "and jmmc = 'odd'"));
        QVERIFY(q.next());
        for (int i = 0; i < 6; ++i)
            copied << (q.value(i).isNull() ? QStringLiteral("NULL") : q.value(i).toString());
    }
    QCOMPARE(copied.join('|'), QStringLiteral("8点|9:00|NULL|单曲|未播放|7"));

    // Today's schedule built from it: every column as stored, numbered from 1.
    folder.exec("update x_sjbsz set xq1='T'");
    WeeklyPlan plan(db);
    Holidays holidays(db);
    TodaySchedule today(db, timetables, plan, holidays);
    const Result<RebuildOutcome> built = today.rebuild(QDate(2026, 12, 14), QTime(7, 0));
    QVERIFY2(built, qPrintable(built.error()));
    // In today's table, typed gets ixh 1 and odd gets ixh 2. Every other column is copied exactly
    // as stored.
    QCOMPARE(
        storedRow(db, "b_sjbjr", "typed"),
        QStringLiteral("T|typed|08:00:00|08:05:30|/m/list.qv|0:05:00|72.5|随机播放|未播放|2|N|1"));
    QCOMPARE(storedRow(db, "b_sjbjr", "odd"), oddStored + "|2");

    // The local copy of today's rows keeps them as read.
    LocalScheduleCopy copy(folder.path());
    // The snapshot is written to the folder and read back. Each row must match in iid, stored
    // form, kind and start.
    QVERIFY(copy.saveSnapshot({QDate(2026, 12, 14), "T", today.rows()}));
    const Result<LocalScheduleCopy::Snapshot> snapshot = copy.readSnapshot();
    QVERIFY2(snapshot, qPrintable(snapshot.error()));
    QCOMPARE(snapshot->rows.size(), today.rows().size());
    for (int i = 0; i < today.rows().size(); ++i) {
        QCOMPARE(snapshot->rows.at(i).iid, today.rows().at(i).iid);
        QCOMPARE(storedForm(snapshot->rows.at(i)), storedForm(today.rows().at(i)));
        QCOMPARE(snapshot->rows.at(i).kind, today.rows().at(i).kind);
        // Start is compared separately because the stored form does not show the parsed start: for
        // odd it gives "8点" while start is invalid.
        QCOMPARE(snapshot->rows.at(i).start, today.rows().at(i).start);
    }
}

// The tests run without a GUI, and an event loop is still available for the waits that deliver
// notifications.
QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
