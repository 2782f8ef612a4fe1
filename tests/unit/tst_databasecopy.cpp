// Taking a school's database to a server and back: the URLs that name a database, the copy of
// every table with its iids and counters, its checks, and its refusals.
#include "TestDb.h"

#include "store/Database.h"
#include "store/DatabaseCopy.h"
#include "store/DatabaseUrl.h"
#include "store/Holidays.h"
#include "store/SongLists.h"
#include "store/Timetables.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

// A school's database: every table, letter cases, CJK text, NULLs, doubles that do not print
// short, and deleted rows, so that the counters stand above the highest iid left.
void fillSchool(TestFolder &school)
{
    // The plan names "Bell A" and "无" while the timetable rows use "Bell a"; xq7 is left NULL so
    // that a NULL reaches the copy.
    school.exec("update x_sjbsz set xq1='Bell A',xq2='无',xq3='Bell A',xq4='无',xq5='Bell A',"
                "xq6='周末',xq7=NULL");
    school.addProgramme("Bell a", "早读", QTime(7, 50), QTime(7, 55), "1", "/音乐/早读.mp3", 80);
    // The apostrophe in the name exercises quoting, and 33.3 is a double that does not print
    // short.
    school.addProgramme("Bell a", "it's", QTime(8, 0), QTime(8, 0, 10), "4", "http://r/x", 33.3);
    school.addProgramme("Bell a", "gone", QTime(9, 0), QTime(9, 1));
    school.addProgramme("周末", "周末铃", QTime(10, 0), QTime(10, 5), "3", "/音乐", 0.1);
    // The programmes took iids 1 to 4; deleting 'gone' leaves a gap at 3, and the next insert
    // takes 5. That leaves four rows with the counter at 5, which is why the target's next iid is
    // 6.
    school.exec("delete from b_sjb where jmmc='gone'");
    // NULL start, volume and order, to check that NULLs survive the copy.
    school.exec("insert into b_sjb(sjmc,jmmc,kssj,jssj,yldx,ixh) "
                "values('Bell a','no source',NULL,'12:00:00',NULL,NULL)");
    // Set as the SQL expression 1.0/3 so the column holds a real value with no short decimal form.
    school.exec("update b_sjb set yldx = 1.0/3 where jmmc = 'no source'");
    school.exec("insert into b_sjbjr(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz,over,"
                "ixh) values('Bell A','早读','07:50:00','07:55:00','/音乐/早读.mp3','00:05:00',80,"
                "'顺序播放','已播放','1','Y',1)");
    // Three songs in list "Morning", iids 1 to 3. They are later looked up as "morning".
    for (int i = 0; i < 3; ++i) {
        school.exec(QStringLiteral("insert into b_gqlbmxbak(wjpath,wjmc,lbmc,zsc) "
                                   "values('/m/%1.mp3','%1.mp3','Morning','00:03:0%1')")
                        .arg(i));
    }
    // Inserted and then deleted, so the table copies empty while its counter stands at 1 and the
    // next iid is 2.
    school.exec("insert into b_gqlbmx(wjpath,wjmc,zsc) values('/m/w.mp3','w.mp3','00:01:00')");
    school.exec("delete from b_gqlbmx");
    school.addHoliday("2026-10-01 00:00:00");
    school.addHoliday("2026-10-02 00:00:00");
    // The first holiday is deleted, leaving the second at iid 2. The target must hand out 3 next,
    // and must not hold the deleted day.
    school.exec("delete from x_jrb where rq like '2026-10-01%'");
    school.exec("insert into b_gbb(bt,strwz) values('电台','http://127.0.0.1:1/live')");
}

// Every row of a table in iid order, each value as text ("NULL" for none).
QStringList rowsOf(Database &db, const StoredTable &table)
{
    QSqlQuery q(db.connection());
    // Only tables with an iid are ordered. A table without one, such as the single-row plan, is
    // read in whatever order the engine returns.
    QString sql = QStringLiteral("select %1 from %2").arg(table.columns.join(','), table.name);
    if (table.hasIid())
        sql += " order by iid";
    if (!q.exec(sql))
        return {"<cannot read " + table.name + ">"};
    QStringList rows;
    while (q.next()) {
        QStringList values;
        for (int i = 0; i < q.record().count(); ++i) {
            const QVariant v = q.value(i);
            // Doubles are printed with 17 significant digits, so 1/3 and 33.3 must match exactly
            // rather than after toString's rounding.
            values << (v.isNull() ? QStringLiteral("NULL")
                       : v.metaType().id() == QMetaType::Double
                           ? QString::number(v.toDouble(), 'g', 17)
                           : v.toString());
        }
        rows << values.join('|');
    }
    return rows;
}

// The iid the table hands out next.
int nextIid(TestFolder &folder, const QString &table, const QString &columns, const QString &values)
{
    // Adds a row to the table and assumes it takes the highest iid, which max(iid) then reads
    // back.
    folder.exec(QStringLiteral("insert into %1(%2) values(%3)").arg(table, columns, values));
    return folder.value(QStringLiteral("select max(iid) from %1").arg(table)).toInt();
}

} // namespace

class TestDatabaseCopy : public QObject
{
    Q_OBJECT
private slots:
    void urls_data();
    void urls();
    void passwordOnlyForItsOwnServer_data();
    void passwordOnlyForItsOwnServer();
    void copiesEverything_data();
    void copiesEverything();
    void refusesTargetWithData_data() { engineRows(); }
    void refusesTargetWithData();
    void failureLeavesTargetAsItWas();
    void textThatIsNotUtf8IsReported_data();
    void textThatIsNotUtf8IsReported();
    void refusesSameDatabase();
};

// For accepted URLs, "described" is the full describe({}) text; for refused ones, it is a fragment
// the error must contain.
void TestDatabaseCopy::urls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("described"); // or the error's words
    QTest::addColumn<bool>("ok");
    QTest::newRow("server") << "postgresql://belvox@db.school.example:6543/school1"
                            << "postgresql://belvox@db.school.example:6543/school1" << true;
    // The missing port is filled in as 5432 in the description.
    QTest::newRow("default port") << "postgres://belvox@db/school1"
                                  << "postgresql://belvox@db:5432/school1" << true;
    QTest::newRow("local socket, login name") << "postgresql:///school1"
                                              << "postgresql:///school1" << true;
    // Percent escapes in the database name are undone in the description.
    QTest::newRow("escaped name") << "postgresql://u@h/%E4%B8%80%E4%B8%AD"
                                  << "postgresql://u@h:5432/一中" << true;
    // For a file, only its absolute path is described.
    QTest::newRow("file") << "sqlite:///var/lib/belvox/dat/qrtDemo.db"
                          << "/var/lib/belvox/dat/qrtDemo.db" << true;
    QTest::newRow("file with a blank") << "sqlite:///tmp/my%20school.db"
                                       << "/tmp/my school.db" << true;
    // A password written in the URL is refused even when empty; the error points to PGPASSWORD
    // instead.
    QTest::newRow("password") << "postgresql://belvox:secret@db/school1"
                              << "PGPASSWORD" << false;
    QTest::newRow("empty password") << "postgresql://belvox:@db/school1"
                                    << "PGPASSWORD" << false;
    QTest::newRow("no database") << "postgresql://belvox@db/"
                                 << "name the site's database" << false;
    QTest::newRow("options") << "postgresql://belvox@db/s?sslmode=disable"
                             << "no options" << false;
    QTest::newRow("relative file") << "sqlite://dat/qrtDemo.db"
                                   << "absolute path" << false;
    QTest::newRow("other engine") << "mysql://root@db/school"
                                  << "unknown kind of database" << false;
    QTest::newRow("no URL") << "/tmp/qrtDemo.db"
                            << "not a database URL" << false;
    // However it is spelt, a password is never repeated in the message.
    QTest::newRow("password and options") << "postgresql://belvox:secret@db/s?sslmode=disable"
                                          << "no options" << false;
    QTest::newRow("password and a fragment") << "postgresql://belvox:secret@db/s#top"
                                             << "no options" << false;
    QTest::newRow("password with a blank") << "postgresql://belvox:secret word@db/s"
                                           << "not a database URL" << false;
    // The message keeps the user and the rest of the URL but masks the password as ***.
    QTest::newRow("password with ? and @") << "postgresql://belvox:se?cret@x@db/s"
                                           << "belvox:***@db/s" << false;
    QTest::newRow("password in the options") << "postgresql://belvox@db/s?password=secret"
                                             << "no options" << false;
    QTest::newRow("password without a host") << "postgresql://belvox:secret/s"
                                             << "belvox:***/s" << false;
}

void TestDatabaseCopy::urls()
{
    QFETCH(QString, url);
    QFETCH(QString, described);
    QFETCH(bool, ok);
    const Result<DatabaseConfig> config = databaseConfigFromUrl(url);
    QCOMPARE(config.ok(), ok);
    if (ok)
        QCOMPARE(config->describe({}), described);
    else
        QVERIFY2(config.error().contains(described), qPrintable(config.error()));
    if (!ok) {
        // Checking "cret" as well as "secret" catches a password that was split or partly kept, as
        // in "se?cret".
        QVERIFY2(!config.error().contains("secret") && !config.error().contains("cret"),
                 qPrintable(config.error()));
        QVERIFY(!withoutSecrets(url).contains("cret"));
    }
}

// The settings' password is given only when host, port and role all match the settings and
// PGPASSWORD is unset. The host match ignores case ("DB.district"). The database name differs (s2
// against school1) and still gets the password, so the name is not compared.
void TestDatabaseCopy::passwordOnlyForItsOwnServer_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("pgpassword");
    QTest::addColumn<QString>("password");
    QTest::newRow("the settings' server")
        << "postgresql://belvox@DB.district:6543/s2" << false << "s3cret";
    QTest::newRow("PGPASSWORD set") << "postgresql://belvox@db.district:6543/s2" << true << "";
    QTest::newRow("another host") << "postgresql://belvox@evil.example:6543/s2" << false << "";
    // No port in the URL means 5432, which differs from the settings' 6543.
    QTest::newRow("another port") << "postgresql://belvox@db.district/s2" << false << "";
    QTest::newRow("another role") << "postgresql://admin@db.district:6543/s2" << false << "";
    QTest::newRow("a file") << "sqlite:///tmp/x.db" << false << "";
}

void TestDatabaseCopy::passwordOnlyForItsOwnServer()
{
    QFETCH(QString, url);
    QFETCH(bool, pgpassword);
    QFETCH(QString, password);
    // PGPASSWORD is saved here and restored before the QCOMPARE, so a failing row still leaves the
    // environment as it was for later rows and tests.
    const QByteArray saved = qgetenv("PGPASSWORD");
    const bool wasSet = qEnvironmentVariableIsSet("PGPASSWORD");
    if (pgpassword)
        qputenv("PGPASSWORD", "from the environment");
    else
        qunsetenv("PGPASSWORD");
    DatabaseConfig settings;
    settings.driver = "QPSQL";
    settings.host = "db.district";
    settings.port = 6543;
    settings.user = "belvox";
    settings.name = "school1";
    settings.password = "s3cret";
    const DatabaseConfig given = withPasswordFromSettings(*databaseConfigFromUrl(url), settings);
    if (wasSet)
        qputenv("PGPASSWORD", saved);
    else
        qunsetenv("PGPASSWORD");
    QCOMPARE(given.password, password);
}

void TestDatabaseCopy::copiesEverything_data()
{
    QTest::addColumn<Engine>("from");
    QTest::addColumn<Engine>("to");
    QTest::newRow("file to server") << Engine::SQLite << Engine::PostgreSQL;
    QTest::newRow("server to file") << Engine::PostgreSQL << Engine::SQLite;
    QTest::newRow("file to file") << Engine::SQLite << Engine::SQLite;
}

void TestDatabaseCopy::copiesEverything()
{
    QFETCH(Engine, from);
    QFETCH(Engine, to);
    BELVOX_REQUIRE_ENGINE(from);
    BELVOX_REQUIRE_ENGINE(to);
    // The source is always filled through fillSchool; the engine only decides where it lives.
    TestFolder school(from);
    fillSchool(school);
    // The target: an empty database on the server, or a file that does not exist yet.
    TestFolder site(to, TestFolder::Content::Nothing);
    QVERIFY(school.isValid() && site.isValid());

    const Result<CopyReport> copied = copyDatabase(school.path(), school.config(), site.config());
    QVERIFY2(copied, qPrintable(copied.error()));
    // All seven stored tables are reported, each with a 32-character digest. The row counts follow
    // fillSchool's inserts and deletes: for example, b_sjb has 5 rows added and 1 deleted, which
    // gives 4.
    QCOMPARE(copied->tables.size(), 7);
    QMap<QString, qint64> counts;
    for (const TableCopy &t : copied->tables) {
        counts.insert(t.table, t.rows);
        QCOMPARE(t.digest.size(), 32);
    }
    QCOMPARE(counts, (QMap<QString, qint64>{{"b_sjb", 4},
                                            {"b_sjbjr", 1},
                                            {"b_gqlbmx", 0},
                                            {"b_gqlbmxbak", 3},
                                            {"x_sjbsz", 1},
                                            {"x_jrb", 1},
                                            {"b_gbb", 1}}));
    QVERIFY(copied->summary().contains("b_sjb"));

    // Row for row the same, iids included.
    Database source, target;
    QVERIFY(school.open(source));
    QVERIFY(site.open(target));
    // Every stored table is compared value for value, iids included, using rowsOf on both sides.
    for (const StoredTable &table : storedTables())
        QCOMPARE(rowsOf(target, table), rowsOf(source, table));

    // The counters go on where the school's stood: deleted iids are not handed out again.
    QCOMPARE(nextIid(site, "b_sjb", "sjmc,jmmc", "'x','new'"), 6);
    QCOMPARE(nextIid(site, "b_gqlbmx", "wjmc", "'new'"), 2);
    QCOMPARE(nextIid(site, "x_jrb", "rq", "'2027-01-01 00:00:00'"), 3);
    QCOMPARE(nextIid(site, "b_gbb", "bt", "'new'"), 2);

    // The copy plays the same day: the plan names "Bell A", the timetable is "Bell a".
    Timetables timetables(target);
    WeeklyPlan plan(target);
    Holidays holidays(target);
    TodaySchedule today(target, timetables, plan, holidays);
    // Rebuilding from the copy uses the plan's entry for that day, "Bell A", which must find
    // timetable "Bell a" despite the case. Its three remaining rows are copied: 早读, it's and no
    // source.
    const Result<RebuildOutcome> built = today.rebuild(QDate(2026, 12, 14), QTime(7, 0));
    QVERIFY2(built, qPrintable(built.error()));
    QCOMPARE(built->copied, 3);
    // 7:52 falls inside 早读's 7:50–7:55.
    QCOMPARE(today.dueAt(QTime(7, 52))->name, QStringLiteral("早读"));
    SongLists songs(target);
    // The list was stored as "Morning"; the lowercase lookup still finds its three songs.
    QCOMPARE(songs.songsOf("morning")->size(), 3);
    QVERIFY(!*holidays.contains(QDate(2026, 10, 1)));
    QVERIFY(*holidays.contains(QDate(2026, 10, 2)));
}

void TestDatabaseCopy::refusesTargetWithData()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    TestFolder school;
    fillSchool(school);
    TestFolder site(engine);
    // A single holiday is enough for the target to count as holding data.
    site.addHoliday("2026-05-01 00:00:00");
    const Result<CopyReport> copied = copyDatabase(school.path(), school.config(), site.config());
    QVERIFY(!copied);
    QVERIFY2(copied.error().contains("already holds data (x_jrb: 1 rows)"),
             qPrintable(copied.error()));
    // After the refusal, the target is untouched: its holiday stays, no programmes arrive, and the
    // plan row keeps its default "无".
    QCOMPARE(site.value("select count(*) from x_jrb").toInt(), 1);
    QCOMPARE(site.value("select count(*) from b_sjb").toInt(), 0);
    QCOMPARE(site.value("select xq1 from x_sjbsz").toString(), QStringLiteral("无"));

    // A weekly plan of its own counts as data too.
    TestFolder planned(engine);
    planned.setAllDays("X");
    const Result<CopyReport> again = copyDatabase(school.path(), school.config(), planned.config());
    QVERIFY(!again);
    QVERIFY2(again.error().contains("x_sjbsz: 1 rows"), qPrintable(again.error()));
}

void TestDatabaseCopy::failureLeavesTargetAsItWas()
{
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    // A volume that SQLite keeps as text and a server's number column refuses: the copy fails
    // half-way, names the row, and leaves nothing behind.
    TestFolder school;
    fillSchool(school);
    // Row 周末铃 is iid 4, the fourth programme added, so the error must name iid 4.
    school.exec("update b_sjb set yldx = 'loud' where jmmc = '周末铃'");
    TestFolder site(Engine::PostgreSQL, TestFolder::Content::Nothing);
    const Result<CopyReport> copied = copyDatabase(school.path(), school.config(), site.config());
    QVERIFY(!copied);
    QVERIFY2(copied.error().contains("b_sjb, the row with iid 4"), qPrintable(copied.error()));
    // The database was empty, and is so again: not even the tables are left.
    QCOMPARE(site.value("select count(*) from pg_class c join pg_namespace n on n.oid = "
                        "c.relnamespace where n.nspname = current_schema() and c.relkind in "
                        "('r', 'S', 'v')")
                 .toInt(),
             0);
    // So a copy that can be made goes in afterwards.
    school.exec("update b_sjb set yldx = '80' where jmmc = '周末铃'");
    // The retry succeeds, so nothing left by the failed attempt trips the already-holds-data
    // check.
    const Result<CopyReport> retried = copyDatabase(school.path(), school.config(), site.config());
    QVERIFY2(retried, qPrintable(retried.error()));

    // A target file that was there before is never the copy's to remove, even when refused.
    TestFolder file;
    file.addHoliday("2026-05-01 00:00:00");
    // The existing file holds a holiday, so the copy is refused, and the file stays with its row.
    QVERIFY(!copyDatabase(school.path(), school.config(), file.config()));
    QVERIFY(QFile::exists(file.dbPath()));
    QCOMPARE(file.value("select count(*) from x_jrb").toInt(), 1);
}

// Text in a school's file that is not UTF-8 would reach the target with its bad bytes
// replaced, and read back alike: it is reported, naming the row and column, and nothing is
// written.
void TestDatabaseCopy::textThatIsNotUtf8IsReported_data()
{
    engineRows();
}

void TestDatabaseCopy::textThatIsNotUtf8IsReported()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    TestFolder school;
    fillSchool(school);
    // The bytes are cast from a blob straight into text, so the column holds them unchanged. The
    // error must list them in hex.
    school.exec("update b_sjb set jmmc = cast(x'e697a9c328' as text) where iid = 2");
    // Valid text of every kind still goes as it is, byte for byte.
    school.exec("update b_sjb set wjpath = '' where iid = 1");
    TestFolder target(engine, TestFolder::Content::Nothing);
    QVERIFY(target.isValid());
    if (engine == Engine::SQLite)
        QFile::remove(target.dbPath());
    const Result<CopyReport> copied = copyDatabase(school.path(), school.config(), target.config());
    QVERIFY(!copied);
    QVERIFY2(copied.error().contains("b_sjb, the row with iid 2, column jmmc") &&
                 copied.error().contains("not valid UTF-8") &&
                 copied.error().contains("e6 97 a9 c3 28"),
             qPrintable(copied.error()));
    if (engine == Engine::SQLite)
        QVERIFY(!QFile::exists(target.dbPath()));

    school.exec("update b_sjb set jmmc = '早读' where iid = 2");
    const Result<CopyReport> again = copyDatabase(school.path(), school.config(), target.config());
    QVERIFY2(again, qPrintable(again.error()));
    QCOMPARE(target.value("select jmmc from b_sjb where iid = 2").toString(),
             QStringLiteral("早读"));
    QCOMPARE(target.value("select count(*) from b_sjb where iid = 1 and wjpath = ''").toInt(), 1);
}

void TestDatabaseCopy::refusesSameDatabase()
{
    TestFolder school;
    DatabaseConfig byFile;
    // Names the school's own file by way of a ".." step, so the check must compare resolved paths,
    // not the text as written.
    byFile.file = school.filePath("dat/../dat/qrtDemo.db");
    const Result<CopyReport> copied = copyDatabase(school.path(), school.config(), byFile);
    QVERIFY(!copied);
    QVERIFY2(copied.error().contains("the same database"), qPrintable(copied.error()));
}

QTEST_GUILESS_MAIN(TestDatabaseCopy)
#include "tst_databasecopy.moc"
