// Today's schedule in memory, on both engines: which programme is due and when the next one
// starts, marking programmes played, noticing another program's writes, and today's grid over
// it.
#include "TestDb.h"
#include "TodayStores.h"

#include "scheduler/TodayGridModel.h"
#include "store/Database.h"
#include "store/Holidays.h"
#include "store/ProgrammeColumns.h"
#include "store/Timetables.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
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
            out.insert(p.name, doneMark(p.done) + '/' + p.statusShown());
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
    void dueAndNextAgreeWithAWalkOverTheRows();
    void marksWaitingForALockedDatabaseHoldThroughReloads();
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
    QCOMPARE(found ? found->name : QString(), due);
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
        skipped << p.name;
    QCOMPARE(skipped, QStringList({"A", "B"}));
    QCOMPARE(changed.count(), 1); // read again
    QCOMPARE(t.over(), (QMap<QString, QString>{{"A", "Y/已播放"},
                                               {"B", "Y/已播放"},
                                               {"C", "Y/已播放"},
                                               {"D", "N/未播放"},
                                               {"E", "N/未播放"}}));
    QCOMPARE(*t.today.countLeft(), 2);
    QCOMPARE(t.today.dueAt(QTime(9, 0, 15))->name, QStringLiteral("D"));
}

void TestTodaySchedule::markPlayedOfAReplacedRow()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    Today t(engine);
    t.add({"A 08:00:00 08:10:00", "B 09:00:00 09:10:00"});
    const int b = t.today.rows().at(1).iid;
    t.folder.exec(QStringLiteral("delete from b_sjbjr where iid=%1").arg(b));
    // As the start tick does; a server tells of the change a moment later.
    bool reloaded = false;
    QTRY_VERIFY(reloaded || (reloaded = t.today.reloadIfChangedElsewhere()));
    const Result<MarkOutcome> marked = t.today.markPlayed(b);
    QVERIFY(marked);
    QVERIFY(!marked->found);
    QVERIFY(marked->skipped.isEmpty());
    QCOMPARE(t.over(), (QMap<QString, QString>{{"A", "N/未播放"}}));
}

void TestTodaySchedule::dueAndNextAgreeWithAWalkOverTheRows()
{
    // Random days of overlapping, equal, empty and played windows, marked as they go: the
    // answers are those of a walk over every row in start-time order.
    QRandomGenerator random(20261214);
    auto timeAt = [](int second) { return QTime(0, 0).addSecs(second); };
    for (int round = 0; round < 12; ++round) {
        Today t(Engine::SQLite);
        QStringList values;
        for (int i = 0; i < 80; ++i) {
            const int start = 8 * 3600 + 30 * int(random.bounded(120));
            const int end = start + 30 * (int(random.bounded(24)) - 4);
            values << QStringLiteral("('T','P%1','%2','%3','N',%4)")
                          .arg(i)
                          .arg(timeAt(start).toString("HH:mm:ss"), timeAt(end).toString("HH:mm:ss"))
                          .arg(i + 1);
        }
        t.folder.exec("insert into b_sjbjr(sjmc,jmmc,kssj,jssj,over,ixh) values " +
                      values.join(','));
        QVERIFY(t.today.load("T"));
        for (int step = 0; step < 60; ++step) {
            const QTime now = timeAt(7 * 3600 + 50 * 60 + int(random.bounded(90 * 60)));
            std::optional<Programme> walked;
            std::optional<QTime> next;
            for (const Programme &p : t.today.rows()) {
                if (!walked && p.windowOpenAt(now) && p.stillToPlay())
                    walked = p;
                if (p.hasWindow() && p.stillToPlay() && p.start > now && (!next || p.start < *next))
                    next = p.start;
            }
            const std::optional<Programme> due = t.today.dueAt(now);
            QCOMPARE(due ? due->iid : 0, walked ? walked->iid : 0);
            QCOMPARE(t.today.nextStartAfter(now), next);
            if (due && random.bounded(2) == 0)
                QVERIFY(t.today.markPlayed(due->iid));
        }
    }
}

void TestTodaySchedule::marksWaitingForALockedDatabaseHoldThroughReloads()
{
    Today t(Engine::SQLite);
    t.add({"A 08:00:00 08:10:00", "B 08:05:00 08:20:00", "C 09:00:00 09:10:00"});
    QSignalSpy written(&t.today, &TodaySchedule::written);
    const QString name = QStringLiteral("another program");
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        other.setDatabaseName(t.folder.dbPath());
        QVERIFY(other.open());
        QSqlQuery q(other);
        QVERIFY(q.exec("begin immediate"));
        // B ends while the other program writes: played in memory at once, A skipped with it.
        const Result<MarkOutcome> marked = t.today.markPlayed(t.today.rows().at(1).iid);
        QVERIFY(marked);
        QCOMPARE(marked->skipped.size(), 1);
        QCOMPARE(t.today.pendingWrites().size(), 1);
        QCOMPARE(written.count(), 0);
        QVERIFY(!t.today.dueAt(QTime(8, 6)));
        // The other program adds a row and holds on: the reload shows it, and the waiting mark
        // still holds over what the database says.
        QVERIFY(q.exec("insert into b_sjbjr(sjmc,jmmc,kssj,jssj,over,ixh) "
                       "values('T','D','08:06:00','08:30:00','N',4)"));
        QVERIFY(q.exec("commit"));
        QVERIFY(q.exec("begin immediate"));
        QVERIFY(t.today.reloadIfChangedElsewhere());
        QCOMPARE(t.today.rows().size(), 4);
        QCOMPARE(t.over().value("A"), QStringLiteral("Y/已播放"));
        QCOMPARE(t.over().value("B"), QStringLiteral("Y/已播放"));
        QCOMPARE(t.today.dueAt(QTime(8, 6))->name, QStringLiteral("D"));
        QVERIFY(!t.today.writePending());
        QVERIFY(q.exec("commit"));
        other.close();
    }
    QSqlDatabase::removeDatabase(name);
    QVERIFY(t.today.writePending());
    QCOMPARE(written.count(), 1);
    QVERIFY(t.today.pendingWrites().isEmpty());
    QSqlQuery check(t.db.connection());
    QVERIFY(check.exec("select count(*) from b_sjbjr where over='Y' and bfzt='已播放'"));
    QVERIFY(check.next());
    QCOMPARE(check.value(0).toInt(), 2);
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
    QCOMPARE(t.today.dueAt(QTime(20, 5))->name, QStringLiteral("late"));
    settle();
    QVERIFY(!t.today.reloadIfChangedElsewhere());

    // What another program wrote while the connection to the server was closed (no word of it
    // can come) is read once the connection is open again.
    if (engine == Engine::PostgreSQL) {
        t.db.close();
        t.folder.exec("update b_sjbjr set jmmc='later' where jmmc='late'");
        QVERIFY(t.folder.open(t.db));
        QVERIFY(t.today.reloadIfChangedElsewhere());
        QCOMPARE(t.today.dueAt(QTime(20, 5))->name, QStringLiteral("later"));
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
    QCOMPARE(model.programmeAt(1)->name, QStringLiteral("午间"));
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
