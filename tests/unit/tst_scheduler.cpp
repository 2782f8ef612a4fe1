// A school day on a virtual clock: the start-up run, the rebuild, the start, end and
// day roll-over ticks, against a real SQLite file in a temporary folder.
#include "FakeClock.h"
#include "FakeProgrammePlayer.h"
#include "FakePrompts.h"
#include "TestDb.h"
#include "TodayStores.h"

#include "scheduler/AsRunLog.h"
#include "scheduler/DayBuilder.h"
#include "scheduler/Scheduler.h"
#include "scheduler/StartupRun.h"
#include "scheduler/TodayHeader.h"
#include "store/Database.h"
#include "store/Holidays.h"
#include "store/Settings.h"
#include "store/SqlTime.h"
#include "store/Timetables.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

using namespace belvox;
using namespace belvox::test;

namespace {

const QDate kMonday(2026, 12, 14);

QDateTime at(const QDate &d, int h, int m, int s = 0, int ms = 0)
{
    return QDateTime(d, QTime(h, m, s, ms));
}

// Everything a scheduler needs, over one program folder.
struct Day : TodayStores
{
    explicit Day(const QDateTime &start = at(kMonday, 7, 0)) : clock(start), player(clock) {}

    void startWith(const QString &strrqr)
    {
        {
            QFile ini(Settings::iniPath(folder.path()));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[judge]\nstrrqr=" + strrqr.toUtf8() +
                      "\nstrposr2=100\nstrover=" + strover.toUtf8() + "\n");
        }
        settings = std::make_unique<Settings>(Settings::iniPath(folder.path()));
        log = std::make_unique<AsRunLog>(folder.path(), clock);
        days = std::make_unique<DayBuilder>(DayBuilder::Deps{
            clock, today, holidays, plan, *settings, player, prompts, *log, header});
        sched = std::make_unique<Scheduler>(
            Scheduler::Deps{clock, today, *days, *settings, player, *log, header});
        sched->setShutdownHandler([this] { ++shutdowns; });
        startup = std::make_unique<StartupRun>(StartupRun::Deps{
            clock, db, today, *days, header, *settings, player, *sched, *log, folder.path()});
        QVERIFY(startup->run());
    }
    QString runningName() const { return sched->running() ? sched->running()->jmmc : QString(); }
    bool isRunning() const { return sched->running().has_value(); }

    // Moves the clock in 500 ms steps, firing the timers as the event loop would.
    void runUntil(const QDateTime &until)
    {
        while (clock.now() < until) {
            clock.advanceMs(500);
            ++step;
            if (sched->endTimer().isActive())
                sched->endTick();
            if (step % 3 == 0 && sched->startTimer().isActive())
                sched->startTick();
            if (step % 12 == 0 && sched->dayTimer().isActive())
                sched->dayTick();
        }
    }
    void runUntil(int h, int m, int s = 0) { runUntil(at(clock.today(), h, m, s)); }

    // name -> "over/bfzt" of today's rows.
    QMap<QString, QString> status()
    {
        QMap<QString, QString> out;
        QSqlQuery q(db.connection());
        q.exec(QStringLiteral("select jmmc, over, bfzt from b_sjbjr"));
        while (q.next())
            out.insert(q.value(0).toString(), q.value(1).toString() + "/" + q.value(2).toString());
        return out;
    }
    QStringList todayNames()
    {
        QStringList out;
        QSqlQuery q(db.connection());
        q.exec(QStringLiteral("select jmmc, ixh from b_sjbjr order by ixh"));
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    QStringList logLines(const QDate &d = kMonday)
    {
        QFile f(log->filePath(d));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QStringList logEvents(const QString &event, const QDate &d = kMonday)
    {
        QStringList out;
        for (const QString &line : logLines(d)) {
            if (line.section(',', 1, 1) == event)
                out << line;
        }
        return out;
    }

    TestFolder folder;
    FakeClock clock;
    FakeProgrammePlayer player;
    FakePrompts prompts;
    TodayHeader header{clock};
    QString strover = QStringLiteral("0");
    std::unique_ptr<Settings> settings;
    std::unique_ptr<AsRunLog> log;
    std::unique_ptr<DayBuilder> days;
    std::unique_ptr<Scheduler> sched;
    std::unique_ptr<StartupRun> startup;
    int step = 0;
    int shutdowns = 0;
};

QString yesterday()
{
    return kMonday.addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

class TestScheduler : public QObject
{
    Q_OBJECT
private slots:
    void startupRebuildsOncePerDay_data();
    void startupRebuildsOncePerDay();
    void startupFillsHeaderAndVolume();
    void emptyScheduleCases_data();
    void emptyScheduleCases();
    void schoolDay();
    void equalStartTimesBothPlay();
    void rebuildAtMiddayMarksPassedAndStartsOpenWindow();
    void restartOnSameDayKeepsStateAndStartsLate();
    void missedEndSecondEndsAtNextTick();
    void clockSteppedBackEndsRunningProgramme();
    void dateChangeWhileRunning();
    void sourceWithNothingToPlayOccupiesItsWindow();
    void unreadableSourceLeavesSchedulerIdle();
    void startTickNeedsNoDatabase();
    void broadcastProgrammeUsesUrlPlayer();
    void failedRebuildRollsBackAndStartupStillArmsTimers();
    void afterTheDayShutdown_data();
    void afterTheDayShutdown();
    void manualReimportAsks();
    void autoPlayOffStartsNothing();
    void asRunLogQuotesFields();
};

void TestScheduler::startupRebuildsOncePerDay_data()
{
    QTest::addColumn<QString>("strrqr");
    QTest::addColumn<bool>("rebuilt");
    QTest::newRow("first run, empty date") << QString() << false;
    QTest::newRow("same day") << kMonday.toString("yyyy-MM-dd") << false;
    QTest::newRow("yesterday") << yesterday() << true;
    QTest::newRow("unreadable date") << QStringLiteral("31/12/99 junk") << true;
}

void TestScheduler::startupRebuildsOncePerDay()
{
    QFETCH(QString, strrqr);
    QFETCH(bool, rebuilt);
    Day day;
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "B", QTime(9, 0), QTime(9, 10));
    day.folder.addProgramme("T1", "A", QTime(8, 0), QTime(8, 10));
    day.folder.addProgramme("T2", "other", QTime(8, 0), QTime(8, 10));
    day.startWith(strrqr);

    QCOMPARE(day.todayNames(), rebuilt ? QStringList({"A", "B"}) : QStringList());
    QCOMPARE(day.settings->lastBuilt, kMonday);
    Settings reread(Settings::iniPath(day.folder.path()));
    // The date reaches the file at once when the schedule was rebuilt; a first run keeps it in
    // memory until the next save.
    if (rebuilt)
        QCOMPARE(reread.lastBuilt, kMonday);
    if (strrqr.isEmpty())
        QVERIFY(reread.neverBuilt());
    QCOMPARE(day.logEvents("rebuild").size(), rebuilt ? 1 : 0);
    QVERIFY(day.sched->timersActive());
    QVERIFY(day.header.clockTimer().isActive());
    QVERIFY(!day.sched->endTimer().isActive());
    QVERIFY(day.player.calls("clear").size() >= 1);
}

void TestScheduler::startupFillsHeaderAndVolume()
{
    Day day(at(QDate(2013, 10, 31), 20, 10, 12));
    day.folder.setWeeklyPlan({"一", "二", "三", "周四表", "五", "六", "日"});
    day.folder.addProgramme("周四表", "晨会", QTime(21, 0), QTime(21, 5));
    day.startWith("2013-10-30");
    QCOMPARE(day.header.date(), QStringLiteral("2013年10月31日  星期四"));
    QCOMPARE(day.header.clockText(), QStringLiteral("20:10:12"));
    QCOMPARE(day.header.timetable(), QStringLiteral("周四表"));
    QCOMPARE(day.header.weekday(), QStringLiteral("星期四"));
    QCOMPARE(day.header.holidayNotice(), QString());
    QCOMPARE(day.today.rows().size(), 1);
    QCOMPARE(day.today.rows().first().jmmc, QStringLiteral("晨会"));
    // strposr2 was 100 in the file: copied into strposr and applied.
    QCOMPARE(day.settings->mainVolume, 100);
    QCOMPARE(day.player.volume, 100);
    QCOMPARE(day.header.playListCaption(), QStringLiteral("播放列表"));
}

void TestScheduler::emptyScheduleCases_data()
{
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QString>("holiday");
    QTest::addColumn<QString>("lsjb");
    QTest::addColumn<QString>("ljrts");
    const QString notice = QStringLiteral("提示:今天设置了是节假日！");
    QTest::newRow("holiday") << "T1"
                             << "2026-12-14 00:00:00"
                             << "" << notice;
    QTest::newRow("holiday typed as a bare date") << "T1"
                                                  << "2026-12-14"
                                                  << "" << notice;
    QTest::newRow("no broadcast") << "无"
                                  << ""
                                  << "无"
                                  << "";
    QTest::newRow("timetable that does not exist") << "gone"
                                                   << ""
                                                   << "gone"
                                                   << "";
}

void TestScheduler::emptyScheduleCases()
{
    QFETCH(QString, plan);
    QFETCH(QString, holiday);
    QFETCH(QString, lsjb);
    QFETCH(QString, ljrts);
    Day day(at(kMonday, 8, 0, 30));
    day.folder.setAllDays(plan);
    day.folder.addProgramme("T1", "A", QTime(8, 0), QTime(8, 10));
    // Yesterday's rows are still there; the rebuild must empty them.
    day.folder.exec("insert into b_sjbjr(sjmc,jmmc,kssj,jssj,over,ixh) "
                    "values('T1','old','08:00:00','08:10:00','N',1)");
    if (!holiday.isEmpty())
        day.folder.addHoliday(holiday);
    // A holiday with a time part never matches.
    day.folder.addHoliday("2026-12-14 08:00:00");
    day.startWith(yesterday());
    if (lsjb.isEmpty())
        QCOMPARE(day.header.timetable(), QStringLiteral("T1")); // the holiday keeps the plan's name
    else
        QCOMPARE(day.header.timetable(), lsjb);
    QCOMPARE(day.header.holidayNotice(), ljrts);
    QVERIFY(day.todayNames().isEmpty());
    day.runUntil(8, 5);
    QVERIFY(day.player.calls("import").isEmpty());
    QVERIFY(!day.isRunning());
}

void TestScheduler::schoolDay()
{
    Day day(at(kMonday, 7, 59, 50));
    day.folder.setAllDays("T1");
    auto add = [&](const char *name, QTime s, QTime e, const char *mode = "顺序播放",
                   double vol = 100) {
        day.folder.addProgramme("T1", name, s, e, "1", QStringLiteral("/music/%1.mp3").arg(name),
                                vol, QString::fromUtf8(mode));
    };
    add("A", QTime(8, 0), QTime(8, 0, 10), "随机播放", 50);
    add("B", QTime(8, 0, 5), QTime(8, 0, 20), "顺序循环", 8); // overlaps A: starts when A ends
    add("C", QTime(8, 0, 6), QTime(8, 0, 9));                 // window closes while A runs
    add("E", QTime(10, 0), QTime(10, 0));                     // kssj = jssj
    add("F", QTime(11, 0), QTime(10, 0));                     // kssj > jssj
    add("G", QTime(23, 59), QTime(0, 1));                     // across midnight
    add("H", QTime(12, 0), QTime(12, 0, 10));
    day.startWith(yesterday());
    QCOMPARE(day.todayNames(), QStringList({"A", "B", "C", "E", "F", "H", "G"}));

    day.runUntil(8, 0, 0);
    QSignalSpy startSignals(day.sched.get(), &Scheduler::programmeStarted);
    // A starts at its start second at the latest 1.5 s later.
    day.runUntil(8, 0, 2);
    QCOMPARE(day.isRunning(), true);
    QCOMPARE(day.runningName(), QStringLiteral("A"));
    QCOMPARE(day.player.volume, 84); // yldx 50
    QVERIFY(day.player.randomPlay && !day.player.loopPlay);
    QCOMPARE(day.header.playListCaption(), QStringLiteral("播放列表 正在播放:A"));
    // The grid is told, to move to it.
    QCOMPARE(startSignals.size(), 1);
    QCOMPARE(startSignals.first().first().value<Programme>().jmmc, QStringLiteral("A"));
    QVERIFY(day.player.calls("import").first() < "08:00:01.6");

    // A ends exactly in its end second; B starts in the same second.
    day.runUntil(8, 0, 10);
    QVERIFY(day.player.calls("stop").last().startsWith("08:00:10"));
    QCOMPARE(day.runningName(), QStringLiteral("B"));
    QCOMPARE(day.player.volume, 13); // yldx 8
    QVERIFY(!day.player.randomPlay && day.player.loopPlay);
    QCOMPARE(day.status()["A"], QStringLiteral("Y/已播放"));

    day.runUntil(12, 0, 30);
    const auto st = day.status();
    QCOMPARE(st["B"], QStringLiteral("Y/已播放"));
    QCOMPARE(st["C"], QStringLiteral("Y/已播放")); // marked when a later one ended
    QCOMPARE(st["E"], QStringLiteral("Y/已播放"));
    QCOMPARE(st["F"], QStringLiteral("Y/已播放"));
    QCOMPARE(st["H"], QStringLiteral("Y/已播放"));
    // Never started; its end (00:01) was already behind the clock when the day was built.
    QCOMPARE(st["G"], QStringLiteral("Y/未播放"));
    QStringList started;
    for (const QString &c : day.player.calls("import"))
        started << c.section('/', 2).section('.', 0, 0);
    QCOMPARE(started, QStringList({"A", "B", "H"}));
    QCOMPARE(day.isRunning(), false);
    QVERIFY(!day.sched->endTimer().isActive());
    QCOMPARE(day.header.playListCaption(), QStringLiteral("播放列表"));

    // The as-run log tells the story.
    QCOMPARE(day.logEvents("start").size(), 3);
    QCOMPARE(day.logEvents("end").size(), 3);
    const QStringList skips = day.logEvents("skip");
    QCOMPARE(skips.size(), 4); // G at the rebuild; C, E, F when H ended
    QVERIFY(skips.join('\n').contains(",C,"));
    QVERIFY(day.logLines().first() == "time,event,timetable,programme,source,detail");
    QVERIFY(day.logEvents("end").first().startsWith("2026-12-14 08:00:10,end,T1,A,"));
}

void TestScheduler::equalStartTimesBothPlay()
{
    Day day(at(kMonday, 8, 59, 59));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "first", QTime(9, 0), QTime(9, 0, 10));
    day.folder.addProgramme("T1", "second", QTime(9, 0), QTime(9, 0, 30));
    day.startWith(yesterday());
    day.runUntil(9, 0, 45);
    // The end of one marks only itself (the earlier-start update is strict).
    QCOMPARE(day.player.calls("import").size(), 2);
    QCOMPARE(day.status()["first"], QStringLiteral("Y/已播放"));
    QCOMPARE(day.status()["second"], QStringLiteral("Y/已播放"));
    QVERIFY(day.player.calls("import").last().startsWith("09:00:1"));
}

void TestScheduler::rebuildAtMiddayMarksPassedAndStartsOpenWindow()
{
    Day day(at(kMonday, 12, 0, 0));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "morning", QTime(8, 0), QTime(8, 10));
    day.folder.addProgramme("T1", "exactly now", QTime(11, 0), QTime(12, 0));
    day.folder.addProgramme("T1", "open", QTime(11, 55), QTime(12, 5));
    day.folder.addProgramme("T1", "later", QTime(13, 0), QTime(13, 5));
    day.startWith(yesterday());
    auto st = day.status();
    QCOMPARE(st["morning"], QStringLiteral("Y/未播放"));
    QCOMPARE(st["exactly now"], QStringLiteral("Y/未播放"));
    QCOMPARE(st["open"], QStringLiteral("N/未播放"));
    QCOMPARE(st["later"], QStringLiteral("N/未播放"));
    QCOMPARE(day.logEvents("skip").size(), 2);
    day.runUntil(12, 0, 2);
    QCOMPARE(day.runningName(), QStringLiteral("open"));
    day.runUntil(12, 5, 1);
    QCOMPARE(day.status()["open"], QStringLiteral("Y/已播放"));
    QCOMPARE(day.status()["later"], QStringLiteral("N/未播放"));
}

void TestScheduler::restartOnSameDayKeepsStateAndStartsLate()
{
    Day day(at(kMonday, 10, 0, 0));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "played", QTime(8, 0), QTime(8, 10));
    day.folder.addProgramme("T1", "open", QTime(9, 50), QTime(10, 20));
    // The earlier run of the day built and partly played today's rows.
    day.folder.exec(
        "insert into b_sjbjr(sjmc,jmmc,kssj,jssj,wjpath,yldx,bffs,bfzt,wjbz,over,ixh) values"
        "('T1','played','08:00:00','08:10:00','/m/a.mp3',100,'顺序播放','已播放','1','Y',1),"
        "('T1','open','09:50:00','10:20:00','/m/b.mp3',100,'顺序播放','未播放','1','N',2)");
    day.startWith(kMonday.toString("yyyy-MM-dd"));
    QCOMPARE(day.logEvents("rebuild").size(), 0);
    day.runUntil(10, 0, 2);
    QCOMPARE(day.runningName(), QStringLiteral("open"));
    QCOMPARE(day.player.calls("import").size(), 1);
    day.runUntil(10, 20, 1);
    QCOMPARE(day.status()["open"], QStringLiteral("Y/已播放"));
}

void TestScheduler::missedEndSecondEndsAtNextTick()
{
    Day day(at(kMonday, 8, 0, 0));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "A", QTime(8, 0), QTime(8, 0, 10));
    day.folder.addProgramme("T1", "B", QTime(8, 0, 10), QTime(8, 0, 30));
    day.startWith(yesterday());
    day.sched->startTick();
    QCOMPARE(day.runningName(), QStringLiteral("A"));
    day.clock.set(at(kMonday, 8, 0, 9, 900));
    day.sched->endTick();
    QCOMPARE(day.isRunning(), true);
    // The thread was busy across 08:00:10.
    day.clock.set(at(kMonday, 8, 0, 12, 300));
    day.sched->endTick();
    QCOMPARE(day.status()["A"], QStringLiteral("Y/已播放"));
    QVERIFY(day.logEvents("end").first().contains("ended late"));
    // The next programme starts at once, not a whole start tick later.
    QCOMPARE(day.runningName(), QStringLiteral("B"));
    QCOMPARE(day.isRunning(), true);
    // Also after a whole missed day (the machine slept overnight).
    day.clock.set(at(kMonday.addDays(1), 8, 0, 15));
    day.sched->endTick();
    QCOMPARE(day.isRunning(), false);
}

void TestScheduler::clockSteppedBackEndsRunningProgramme()
{
    Day day(at(kMonday, 8, 0, 1));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "A", QTime(8, 0), QTime(8, 30));
    day.startWith(yesterday());
    day.sched->startTick();
    QCOMPARE(day.isRunning(), true);
    day.clock.set(at(kMonday, 7, 45));
    day.sched->endTick();
    QCOMPARE(day.isRunning(), false);
    QCOMPARE(day.status()["A"], QStringLiteral("Y/已播放"));
    // Nothing else starts while it ran; afterwards it does not start again.
    day.clock.set(at(kMonday, 8, 0, 5));
    day.sched->startTick();
    QCOMPARE(day.isRunning(), false);
}

void TestScheduler::dateChangeWhileRunning()
{
    Day day(at(kMonday, 23, 59, 50));
    day.folder.setWeeklyPlan({"MON", "TUE", "", "", "", "", ""});
    day.folder.addProgramme("MON", "late", QTime(23, 59, 45), QTime(23, 59, 59));
    day.folder.addProgramme("TUE", "early", QTime(0, 0), QTime(0, 10));
    day.startWith(yesterday());
    day.sched->startTick();
    QCOMPARE(day.runningName(), QStringLiteral("late"));
    // The machine was busy across the end second and midnight.
    day.clock.set(at(kMonday.addDays(1), 0, 0, 3));
    day.sched->dayTick(); // day roll-over first: rebuilds, stops the sound
    QCOMPARE(day.header.timetable(), QStringLiteral("TUE"));
    QCOMPARE(day.header.date(), QStringLiteral("2026年12月15日  星期二"));
    QCOMPARE(day.todayNames(), QStringList({"early"}));
    QVERIFY(!day.player.playing);
    day.sched->startTick();
    QCOMPARE(day.runningName(), QStringLiteral("late")); // still counted as running
    day.sched->endTick();
    QCOMPARE(day.runningName(), QStringLiteral("early"));
    QCOMPARE(day.settings->lastBuilt, kMonday.addDays(1));
}

void TestScheduler::sourceWithNothingToPlayOccupiesItsWindow()
{
    Day day(at(kMonday, 8, 0, 0));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "silent", QTime(8, 0), QTime(8, 0, 10), "1", "/missing/x.mp3");
    day.startWith(yesterday());
    day.runUntil(8, 0, 5);
    QCOMPARE(day.isRunning(), true);
    QCOMPARE(day.header.playListCaption(), QStringLiteral("播放列表"));
    QCOMPARE(day.logEvents("failure").size(), 1); // once, not at every tick
    QVERIFY(day.logEvents("failure").first().contains("nothing to play"));
    day.runUntil(8, 0, 11);
    QCOMPARE(day.status()["silent"], QStringLiteral("Y/已播放"));
}

void TestScheduler::unreadableSourceLeavesSchedulerIdle()
{
    Day day(at(kMonday, 8, 0, 0));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "list", QTime(8, 0), QTime(8, 0, 30), "2", "早操");
    day.folder.addProgramme("T1", "later", QTime(8, 0, 10), QTime(8, 0, 20));
    day.startWith(yesterday());
    day.player.failImport = true; // the song list cannot be read
    day.runUntil(8, 0, 5);
    QVERIFY(!day.isRunning());
    QVERIFY(!day.sched->endTimer().isActive());
    QVERIFY(day.logEvents("start").isEmpty());
    QCOMPARE(day.logEvents("failure").size(), 1); // tried at every tick, said once
    QVERIFY(day.player.calls("import").size() > 1);
    // Readable again: it starts late, inside its window, and ends at its own end.
    day.player.failImport = false;
    day.runUntil(8, 0, 7);
    QCOMPARE(day.runningName(), QStringLiteral("list"));
    day.runUntil(8, 0, 31);
    QCOMPARE(day.status()["list"], QStringLiteral("Y/已播放"));
    QCOMPARE(day.status()["later"], QStringLiteral("N/未播放"));
}

void TestScheduler::startTickNeedsNoDatabase()
{
    Day day(at(kMonday, 7, 59, 59));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "A", QTime(8, 0), QTime(8, 0, 10));
    day.startWith(yesterday());
    // The database goes away (locked, on a network share that dropped): today's rows are in
    // memory, so the programme still starts on time.
    day.db.close();
    day.runUntil(8, 0, 2);
    QCOMPARE(day.runningName(), QStringLiteral("A"));
    // Its end cannot be written; it ends all the same and says why.
    day.runUntil(8, 0, 11);
    QVERIFY(!day.isRunning());
    QVERIFY(day.player.calls("stop").last().startsWith("08:00:10"));
    QVERIFY(day.logEvents("failure").last().contains("ending: "));
}

void TestScheduler::broadcastProgrammeUsesUrlPlayer()
{
    Day day(at(kMonday, 8, 0, 0));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "radio", QTime(8, 0), QTime(8, 0, 20), "4",
                            "http://127.0.0.1:1/live");
    day.startWith(yesterday());
    day.runUntil(8, 0, 21);
    QVERIFY(day.player.calls("play").isEmpty());
    QCOMPARE(day.player.calls("import 4").size(), 1);
    QVERIFY(day.player.calls("stopUrl").last().startsWith("08:00:20"));
    QVERIFY(!day.player.urlPlaying);
}

void TestScheduler::failedRebuildRollsBackAndStartupStillArmsTimers()
{
    Day day(at(kMonday, 7, 0));
    day.folder.setAllDays("T1");
    for (int i = 0; i < 5; ++i)
        day.folder.addProgramme("T1", QString("P%1").arg(i), QTime(8, i), QTime(8, i, 30));
    day.folder.exec("insert into b_sjbjr(sjmc,jmmc,kssj,jssj,over,ixh) "
                    "values('T1','yesterday','08:00:00','08:10:00','N',1)");
    day.folder.exec("create trigger fail before insert on b_sjbjr when new.ixh = 3 "
                    "begin select raise(abort, 'disk full'); end");
    day.startWith(yesterday());
    // Nothing half-built: yesterday's rows are intact.
    QCOMPARE(day.todayNames(), QStringList({"yesterday"}));
    QVERIFY(day.sched->timersActive());
    QCOMPARE(day.logEvents("failure").size(), 1);
    QVERIFY(day.logEvents("failure").first().contains("disk full"));
    // The date was not taken as done, so the day roll-over tries again.
    QCOMPARE(day.settings->lastBuilt, kMonday.addDays(-1));
    day.folder.exec("drop trigger fail");
    day.sched->dayTick();
    QCOMPARE(day.todayNames(), QStringList({"P0", "P1", "P2", "P3", "P4"}));
    QCOMPARE(day.settings->lastBuilt, kMonday);
}

void TestScheduler::afterTheDayShutdown_data()
{
    QTest::addColumn<QString>("strover");
    QTest::addColumn<bool>("withUnplayableLaterRow");
    QTest::addColumn<int>("shutdowns");
    QTest::newRow("on, all played") << "1" << false << 1;
    QTest::newRow("off") << "0" << false << 0;
    QTest::newRow("on, a row left") << "1" << true << 0;
}

void TestScheduler::afterTheDayShutdown()
{
    QFETCH(QString, strover);
    QFETCH(bool, withUnplayableLaterRow);
    QFETCH(int, shutdowns);
    Day day(at(kMonday, 16, 59, 58));
    day.strover = strover;
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "last", QTime(17, 0), QTime(17, 0, 10));
    if (withUnplayableLaterRow)
        day.folder.addProgramme("T1", "never", QTime(18, 0), QTime(17, 0));
    day.startWith(yesterday());
    day.runUntil(17, 0, 15);
    QCOMPARE(day.shutdowns, shutdowns);
}

void TestScheduler::manualReimportAsks()
{
    Day day(at(kMonday, 7, 0));
    day.folder.setAllDays("T1");
    day.startWith(kMonday.toString("yyyy-MM-dd"));
    day.folder.addProgramme("T1", "new", QTime(8, 0), QTime(8, 10));
    day.prompts.answers = {false, true};
    day.days->askAndRebuild();
    QVERIFY(day.todayNames().isEmpty());
    QCOMPARE(day.prompts.asked.back().caption, QStringLiteral("询问"));
    QCOMPARE(day.prompts.asked.back().text, QStringLiteral("您确定要重新导入播放时间表吗？"));
    day.days->askAndRebuild();
    QCOMPARE(day.todayNames(), QStringList({"new"}));
    QCOMPARE(day.settings->lastBuilt, kMonday);
}

void TestScheduler::autoPlayOffStartsNothing()
{
    Day day(at(kMonday, 8, 0, 0));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "A", QTime(8, 0), QTime(8, 10));
    day.startWith(yesterday());
    day.sched->setAutoPlay(false);
    day.runUntil(8, 0, 5);
    QCOMPARE(day.isRunning(), false);
    day.sched->setAutoPlay(true);
    day.runUntil(8, 0, 8);
    QCOMPARE(day.runningName(), QStringLiteral("A"));
}

void TestScheduler::asRunLogQuotesFields()
{
    QCOMPARE(AsRunLog::csvField("plain"), QStringLiteral("plain"));
    QCOMPARE(AsRunLog::csvField("a,b"), QStringLiteral("\"a,b\""));
    QCOMPARE(AsRunLog::csvField("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\""));
    QCOMPARE(AsRunLog::csvField("two\nlines"), QStringLiteral("\"two\nlines\""));
}

QTEST_GUILESS_MAIN(TestScheduler)
#include "tst_scheduler.moc"
