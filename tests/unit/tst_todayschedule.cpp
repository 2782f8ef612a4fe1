// Today's schedule in memory, on both engines: which programme is due and when the next one
// starts, marking programmes played, noticing another program's writes, and today's grid over
// it.
#include "TestDb.h"
#include "TodayStores.h"

#include "scheduler/TodayGridModel.h"
#include "store/Database.h"
#include "store/Holidays.h"
#include "store/Timetables.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

struct Today : SiteStores
{
    explicit Today(Engine engine) : SiteStores(engine)
    {
        QVERIFY2(opened, qPrintable(opened.error()));
    }
    // Rows of today's schedule: "name kssj jssj [Y]", in the order given (ixh).
    void add(const QStringList &rows)
    {
        int ixh = 0;
        for (const QString &row : rows) {
            const QStringList f = row.split(' ');
            folder.exec(QStringLiteral("insert into b_sjbjr(sjmc,jmmc,kssj,jssj,wjpath,bffs,bfzt,"
                                       "wjbz,over,ixh) values('T','%1','%2','%3','/m/%1.mp3',"
                                       "'顺序播放','未播放','1','%4',%5)")
                            .arg(f[0], f[1], f[2], f.value(3, "N"))
                            .arg(++ixh));
        }
        QVERIFY(today.load("T"));
    }
    QMap<QString, QString> over()
    {
        QMap<QString, QString> out;
        for (const Programme &p : today.rows())
            out.insert(p.jmmc, p.over + '/' + p.bfzt);
        return out;
    }
};

// The rows every case below works on.
const QStringList kDay = {
    "A 08:00:00 08:10:00",   "B 08:05:00 08:20:00", // overlapping
    "C 09:00:00 09:00:10",   "D 09:00:00 09:00:30", // equal starts
    "E 10:00:00 10:00:00",   "F 11:00:00 10:00:00", // no window
    "G 12:00:00 12:00:10 Y", "H 13:00:00 13:00:10", // already played; the last
    "I 23:59:00 00:01:00",                          // across midnight
};

} // namespace

class TestTodaySchedule : public QObject
{
    Q_OBJECT
private slots:
    void dueAndNext_data();
    void dueAndNext();
    void markPlayed_data() { engineRows(); }
    void markPlayed();
    void markPlayedOfAReplacedRow_data() { engineRows(); }
    void markPlayedOfAReplacedRow();
    void noticesAnotherProgramsWrites_data() { engineRows(); }
    void noticesAnotherProgramsWrites();
    void gridShowsTheRows();
};

void TestTodaySchedule::dueAndNext_data()
{
    QTest::addColumn<QTime>("now");
    QTest::addColumn<QStringList>("played");
    QTest::addColumn<QString>("due");
    QTest::addColumn<QTime>("next");
    QTest::newRow("before the day") << QTime(7, 0) << QStringList() << "" << QTime(8, 0);
    QTest::newRow("start second") << QTime(8, 0) << QStringList() << "A" << QTime(8, 5);
    QTest::newRow("overlap: the earlier one") << QTime(8, 6) << QStringList() << "A" << QTime(9, 0);
    QTest::newRow("overlap: the later one once the first has played")
        << QTime(8, 6) << QStringList{"A"} << "B" << QTime(9, 0);
    QTest::newRow("end second: over") << QTime(8, 10) << QStringList{"B"} << "" << QTime(9, 0);
    QTest::newRow("a missed end second") << QTime(8, 25) << QStringList() << "" << QTime(9, 0);
    QTest::newRow("equal starts: in order") << QTime(9, 0) << QStringList() << "C" << QTime(13, 0);
    QTest::newRow("equal starts: the second after the first")
        << QTime(9, 0, 10) << QStringList{"C"} << "D" << QTime(13, 0);
    QTest::newRow("start equal to end, end before start")
        << QTime(10, 30) << QStringList() << "" << QTime(13, 0);
    QTest::newRow("played is never due") << QTime(12, 0, 5) << QStringList() << "" << QTime(13, 0);
    QTest::newRow("across midnight never") << QTime(23, 59, 30) << QStringList() << "" << QTime();
}

void TestTodaySchedule::dueAndNext()
{
    QFETCH(QTime, now);
    QFETCH(QStringList, played);
    QFETCH(QString, due);
    QFETCH(QTime, next);
    Today t(Engine::SQLite);
    QStringList rows = kDay;
    for (QString &row : rows) {
        if (played.contains(row.section(' ', 0, 0)))
            row += " Y";
    }
    t.add(rows);
    const std::optional<Programme> found = t.today.dueAt(now);
    QCOMPARE(found ? found->jmmc : QString(), due);
    QCOMPARE(t.today.nextStartAfter(now).value_or(QTime()), next);
}

void TestTodaySchedule::markPlayed()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    Today t(engine);
    t.add({"A 08:00:00 08:10:00", "B 08:05:00 08:20:00", "C 09:00:00 09:00:10",
           "D 09:00:00 09:00:30", "E 10:00:00 10:00:10"});
    QSignalSpy changed(&t.today, &TodaySchedule::changed);
    const int c = t.today.rows().at(2).iid;
    const Result<MarkOutcome> marked = t.today.markPlayed(c);
    QVERIFY2(marked, qPrintable(marked.error()));
    QVERIFY(marked->found);
    // Those that start strictly earlier were never played; the one with the same start waits.
    QStringList skipped;
    for (const Programme &p : marked->skipped)
        skipped << p.jmmc;
    QCOMPARE(skipped, QStringList({"A", "B"}));
    QCOMPARE(changed.count(), 1); // read again
    QCOMPARE(t.over(), (QMap<QString, QString>{{"A", "Y/已播放"},
                                               {"B", "Y/已播放"},
                                               {"C", "Y/已播放"},
                                               {"D", "N/未播放"},
                                               {"E", "N/未播放"}}));
    QCOMPARE(*t.today.countLeft(), 2);
    QCOMPARE(t.today.dueAt(QTime(9, 0, 15))->jmmc, QStringLiteral("D"));
}

void TestTodaySchedule::markPlayedOfAReplacedRow()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    Today t(engine);
    t.add({"A 08:00:00 08:10:00", "B 09:00:00 09:10:00"});
    const int b = t.today.rows().at(1).iid;
    t.folder.exec(QStringLiteral("delete from b_sjbjr where iid=%1").arg(b));
    const Result<MarkOutcome> marked = t.today.markPlayed(b);
    QVERIFY(marked);
    QVERIFY(!marked->found);
    QVERIFY(marked->skipped.isEmpty());
    QCOMPARE(t.over(), (QMap<QString, QString>{{"A", "N/未播放"}}));
}

void TestTodaySchedule::noticesAnotherProgramsWrites()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    Today t(engine);
    t.add({"A 08:00:00 08:10:00"});
    // On a server, word of a change comes in by itself (no query); let it arrive.
    const auto settle = [] { QTest::qWait(200); };
    settle();
    // On a server, word of the rows add() wrote may come after they were read.
    (void)t.today.reloadIfChangedElsewhere();
    settle();
    QVERIFY(!t.today.reloadIfChangedElsewhere());
    // Its own writes are read back at once and count as seen.
    QVERIFY(t.today.markPlayed(t.today.rows().first().iid));
    settle();
    QVERIFY(!t.today.reloadIfChangedElsewhere());
    // Another connection adds a programme.
    t.folder.exec("insert into b_sjbjr(sjmc,jmmc,kssj,jssj,over,ixh) "
                  "values('t','late','20:00:00','20:10:00','N',2)");
    QSignalSpy changed(&t.today, &TodaySchedule::changed);
    int reloads = 0;
    QTRY_VERIFY((reloads += t.today.reloadIfChangedElsewhere()) > 0);
    QCOMPARE(reloads, 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(t.today.rows().size(), 2); // "t" is "T" to today's schedule
    QCOMPARE(t.today.dueAt(QTime(20, 5))->jmmc, QStringLiteral("late"));
    settle();
    QVERIFY(!t.today.reloadIfChangedElsewhere());

    // What another program wrote while the connection to the server was closed (no word of it
    // can come) is read once the connection is open again.
    if (engine == Engine::PostgreSQL) {
        t.db.close();
        t.folder.exec("update b_sjbjr set jmmc='later' where jmmc='late'");
        QVERIFY(t.folder.open(t.db));
        QVERIFY(t.today.reloadIfChangedElsewhere());
        QCOMPARE(t.today.dueAt(QTime(20, 5))->jmmc, QStringLiteral("later"));
    }
}

void TestTodaySchedule::gridShowsTheRows()
{
    Today t(Engine::SQLite);
    TodayGridModel model(t.today);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    t.add({"早操 07:00:00 07:20:00", "午间 12:00:00 12:30:00"});
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), 8);
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("节目名称"));
    QCOMPARE(model.data(model.index(1, 0), Qt::DisplayRole).toString(), QStringLiteral("午间"));
    QCOMPARE(model.data(model.index(1, 1), Qt::DisplayRole).toString(), QStringLiteral("12:00:00"));
    QCOMPARE(model.data(model.index(0, 3), Qt::DisplayRole).toString(),
             QStringLiteral("/m/早操.mp3"));
    QCOMPARE(model.programmeAt(1)->jmmc, QStringLiteral("午间"));
    QVERIFY(!model.programmeAt(2));
    QCOMPARE(model.rowOf(t.today.rows().at(1).iid), 1);
    // Marking reloads the rows and the grid follows.
    QVERIFY(t.today.markPlayed(t.today.rows().at(1).iid));
    QCOMPARE(model.data(model.index(0, 6), Qt::DisplayRole).toString(), QStringLiteral("已播放"));
    QVERIFY(t.today.load("nothing"));
    QCOMPARE(model.rowCount(), 0);
}

QTEST_GUILESS_MAIN(TestTodaySchedule)
#include "tst_todayschedule.moc"
