// The database file: its checks on opening, statements, transactions, the schema versions and
// their migrations, and the time texts stored in it.
#include "TestDb.h"

#include "store/Database.h"
#include "store/Holidays.h"
#include "store/Migrations.h"
#include "store/SongLists.h"
#include "store/SqlTime.h"
#include "store/Statement.h"
#include "store/Timetables.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

int intOf(const Database &db, const QString &sql)
{
    QSqlQuery q(db.connection());
    if (!q.exec(sql) || !q.next())
        return -1;
    return q.value(0).toInt();
}

QString textOf(const Database &db, const QString &sql)
{
    QSqlQuery q(db.connection());
    if (!q.exec(sql) || !q.next())
        return QStringLiteral("<none>");
    return q.value(0).toString();
}

// A version-1 database as the earlier belvox-mkdb made it: the old schema text, the sample
// timetable, and what an operator added since: a timetable "Bell a" that the weekly plan
// names "Bell A", a song list, a holiday, an address, and a deleted programme whose iid must
// not come back.
void makeVersion1File(const QString &path, const QString &extraSql = {})
{
    QFile schema(QFINDTESTDATA("../data/schema-v1.sql"));
    QVERIFY(schema.open(QIODevice::ReadOnly));
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).path());
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QStringList lines;
        for (const QString &line : QString::fromUtf8(schema.readAll()).split('\n')) {
            if (!line.trimmed().startsWith("--"))
                lines << line;
        }
        QStringList statements = lines.join('\n').split(';', Qt::SkipEmptyParts);
        statements << "insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) "
                      "values('示例时间表','早读铃','07:50:00','07:50:10','dat/chime.wav',"
                      "'00:00:04',80,'顺序播放','未播放','1')"
                   << "insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) "
                      "values('Bell a','second','09:00:00','09:00:10','/m/b.mp3','00:00:10',"
                      "100,'顺序播放','未播放','1')"
                   << "insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) "
                      "values('Bell a','first','08:00:00','08:00:10','/m/a.mp3','00:00:10',"
                      "100,'随机播放','未播放','1')"
                   << "insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) "
                      "values('Bell a','gone','10:00:00','10:00:10','/m/c.mp3','00:00:10',"
                      "100,'顺序播放','未播放','1')"
                   << "delete from b_sjb where jmmc = 'gone'"
                   << "update x_sjbsz set xq1='Bell A'"
                   << "insert into b_gqlbmxbak(wjpath,wjmc,lbmc,zsc) "
                      "values('/m/a.mp3','a.mp3','Morning','00:03:00')"
                   << "insert into x_jrb(rq) values('2026-10-01 00:00:00')"
                   << "insert into b_gbb(bt,strwz) values('Radio','http://127.0.0.1:1/x')";
        if (!extraSql.isEmpty())
            statements << extraSql;
        for (const QString &statement : statements) {
            if (statement.trimmed().isEmpty())
                continue;
            QVERIFY2(q.exec(statement), qPrintable(statement));
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

class TestStore : public QObject
{
    Q_OBJECT
private slots:
    void opensDeliveredSchema();
    void badFilesGiveDataError_data();
    void badFilesGiveDataError();
    void overDefaultsToN();
    void statementsBindValuesAsData();
    void failingStatementReportsFailure();
    void transactionRollsBackUnlessCommitted();
    void migratesVersion1File();
    void failedMigrationLeavesFileAlone();
    void timeTexts_data();
    void timeTexts();
    void timesCompareInSql();
};

void TestStore::opensDeliveredSchema()
{
    TestFolder folder;
    QVERIFY(folder.isValid());
    Database db;
    const Result<void> opened = db.open(folder.path());
    QVERIFY2(opened, qPrintable(opened.error()));
    QCOMPARE(*db.schemaVersion(), Database::SchemaVersion);
    QSqlQuery q(db.connection());
    QVERIFY(q.exec("select * from x_sjbsz"));
    QVERIFY(q.next());
    for (int i = 0; i < 7; ++i)
        QCOMPARE(q.value(i).toString(), QStringLiteral("无"));
    QVERIFY(!q.next());
    // The steps reach the version this program writes, one number at a time.
    int version = 1;
    for (const MigrationStep &step : migrationSteps())
        QCOMPARE(step.version, ++version);
    QCOMPARE(version, Database::SchemaVersion);
}

void TestStore::badFilesGiveDataError_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << "missing"
                             << "no such file";
    QTest::newRow("garbage") << "garbage"
                             << "not a Belvox database";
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
        QDir().mkpath(path);
    } else {
        folder.exec(how);
    }
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    Database db;
    const Result<void> opened = db.open(folder.path());
    QVERIFY(!opened);
    QVERIFY2(opened.error().contains(expected), qPrintable(opened.error()));
    QCOMPARE(db.errorString(), opened.error());
    QVERIFY(!db.isOpen());
    // Nothing is created or changed on the way.
    if (how == "missing")
        QVERIFY(!QFile::exists(path));
    if (how == "garbage" || how.startsWith("pragma")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }
}

void TestStore::overDefaultsToN()
{
    TestFolder folder;
    folder.addProgramme("T", "p", QTime(8, 0), QTime(8, 5));
    Database db;
    QVERIFY(db.open(folder.path()));
    QSqlQuery q(db.connection());
    QVERIFY(q.exec("select over, kssj, jssj from b_sjb"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("N"));
    QCOMPARE(q.value(1).toString(), QStringLiteral("08:00:00"));
}

void TestStore::statementsBindValuesAsData()
{
    TestFolder folder;
    folder.addProgramme("T", "b", QTime(9, 0), QTime(9, 5));
    folder.addProgramme("T", "a", QTime(8, 0), QTime(8, 5));
    folder.addProgramme("U", "c", QTime(7, 0), QTime(7, 5));
    Database db;
    QVERIFY(db.open(folder.path()));
    Statement select(db, "select * from b_sjb where sjmc= :sjmc order by kssj ");
    const auto names = [&](const QString &timetable) {
        QStringList out;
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
    // Reopening the connection prepares the statement again.
    db.close();
    QVERIFY(db.open(folder.path()));
    folder.addProgramme("T", "d", QTime(10, 0), QTime(10, 5));
    QCOMPARE(names("T"), QStringList({"a", "b", "d"}));
}

void TestStore::failingStatementReportsFailure()
{
    TestFolder folder;
    Database db;
    QVERIFY(db.open(folder.path()));
    Statement bad(db, "delete from no_such_table");
    const Result<void> ran = bad.exec();
    QVERIFY(!ran);
    QVERIFY2(ran.error().contains("no_such_table"), qPrintable(ran.error()));
    Database closed;
    Holidays holidays(closed);
    const Result<bool> holiday = holidays.contains(QDate(2026, 12, 14));
    QVERIFY(!holiday);
    QVERIFY2(holiday.error().contains("not open"), qPrintable(holiday.error()));
}

void TestStore::transactionRollsBackUnlessCommitted()
{
    TestFolder folder;
    Database db;
    QVERIFY(db.open(folder.path()));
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
        QVERIFY(tx.commit());
    }
    QCOMPARE(intOf(db, "select count(*) from x_jrb"), 1);
    // A second transaction cannot begin inside the first.
    Transaction outer(db);
    Transaction inner(db);
    QVERIFY(outer);
    QVERIFY(!inner);
    QVERIFY(!inner.error().isEmpty());
}

void TestStore::migratesVersion1File()
{
    QTemporaryDir dir;
    const QString path = Database::databasePath(dir.path());
    makeVersion1File(path);
    Database db;
    const Result<void> opened = db.open(dir.path());
    QVERIFY2(opened, qPrintable(opened.error()));
    QCOMPARE(*db.schemaVersion(), 2);

    // Every row is there, with its iid; the counter does not hand out a deleted iid again.
    QCOMPARE(textOf(db, "select group_concat(iid || jmmc, ' ') from "
                        "(select iid, jmmc from b_sjb order by iid)"),
             QStringLiteral("1早读铃 2second 3first"));
    QCOMPARE(intOf(db, "select count(*) from b_gqlbmxbak"), 1);
    QCOMPARE(intOf(db, "select count(*) from x_jrb"), 1);
    QCOMPARE(intOf(db, "select count(*) from b_gbb"), 1);
    QSqlQuery q(db.connection());
    QVERIFY(q.exec("insert into b_sjb(sjmc, jmmc) values('x', 'new')"));
    QCOMPARE(q.lastInsertId().toInt(), 5);
    QCOMPARE(intOf(db, "select count(*) from sqlite_master where type = 'index' and "
                       "name in ('b_sjb_sjmc_kssj', 'b_sjbjr_sjmc_kssj')"),
             2);
    QCOMPARE(textOf(db, "select dflt_value from pragma_table_info('b_sjbjr') where name='over'"),
             QStringLiteral("'N'"));

    // The plan names "Bell A": today's schedule finds the timetable "Bell a".
    Timetables timetables(db);
    WeeklyPlan plan(db);
    Holidays holidays(db);
    TodaySchedule today(db, timetables, plan, holidays);
    const QDate monday(2026, 12, 14);
    const Result<RebuildOutcome> built = today.rebuild(monday, QTime(7, 0));
    QVERIFY2(built, qPrintable(built.error()));
    QCOMPARE(built->timetable, QStringLiteral("Bell A"));
    QCOMPARE(built->copied, 2);
    QCOMPARE(today.rows().size(), 2);
    QCOMPARE(today.rows().first().jmmc, QStringLiteral("first"));
    QCOMPARE(today.dueAt(QTime(8, 0, 5))->jmmc, QStringLiteral("first"));
    // Song-list names too.
    SongLists songLists(db);
    QCOMPARE(songLists.songsOf("MORNING")->size(), 1);
    QCOMPARE(*holidays.contains(QDate(2026, 10, 1)), true);

    // Opening it again changes nothing.
    db.close();
    QVERIFY(db.open(dir.path()));
    QCOMPARE(*db.schemaVersion(), 2);
    QCOMPARE(intOf(db, "select count(*) from b_sjb"), 4);
}

void TestStore::failedMigrationLeavesFileAlone()
{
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
        QVERIFY(q.exec("select count(*) from b_sjb where sjmc = 'BELL A'"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QVERIFY(q.exec("select count(*) from b_sjb"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 3);
        q.finish();
        raw.close();
    }
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase("raw");
}

void TestStore::timeTexts_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QTime>("time");
    QTest::newRow("time text") << QVariant("08:05:09") << QTime(8, 5, 9);
    QTest::newRow("single-digit hour") << QVariant("8:05:09") << QTime(8, 5, 9);
    QTest::newRow("no seconds") << QVariant("8:05") << QTime(8, 5);
    QTest::newRow("with a zero date") << QVariant("1899-12-30 23:59:59") << QTime(23, 59, 59);
    QTest::newRow("fraction dropped") << QVariant("10:00:00.750") << QTime(10, 0);
    QTest::newRow("null") << QVariant() << QTime();
    QTest::newRow("junk") << QVariant("soon") << QTime();
}

void TestStore::timeTexts()
{
    QFETCH(QVariant, stored);
    QFETCH(QTime, time);
    QCOMPARE(SqlTime::toTime(stored), time);
    if (time.isValid())
        QCOMPARE(SqlTime::toTime(SqlTime::timeText(time)), time);
}

void TestStore::timesCompareInSql()
{
    // Stored texts sort and compare as times: 09:00:00 < 10:00:00 < 23:00:00.
    TestFolder folder;
    folder.addProgramme("T", "late", QTime(23, 0), QTime(23, 5));
    folder.addProgramme("T", "nine", QTime(9, 0), QTime(9, 5));
    folder.addProgramme("T", "ten", QTime(10, 0), QTime(10, 5));
    Database db;
    QVERIFY(db.open(folder.path()));
    Statement earlier(db, "select * from b_sjb where kssj< :t0 order by kssj");
    const auto rows = earlier.bindTime("t0", QTime(10, 0)).select();
    QVERIFY(rows);
    QCOMPARE(rows->size(), 1);
    QCOMPARE(rows->first().value("jmmc").toString(), QStringLiteral("nine"));
    QCOMPARE(SqlTime::dateText(QDate(2026, 1, 2)), QStringLiteral("2026-01-02 00:00:00"));
}

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
