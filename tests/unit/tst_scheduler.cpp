// A school day on a virtual clock: the start-up run, the rebuild, the start, end and
// day roll-over ticks, against a real SQLite file in a temporary folder.
#include "FakePorts.h"
#include "FakeProgrammePlayer.h"
#include "FakeSupervisor.h"
#include "OtherConnection.h"
#include "SchedulerSteps.h"
#include "StartupSteps.h"
#include "TestDb.h"

#include "scheduler/AsRunLog.h"
#include "scheduler/DayBuilder.h"
#include "scheduler/ManualControl.h"
#include "scheduler/Scheduler.h"
#include "scheduler/StartupRun.h"
#include "scheduler/TodayHeader.h"
#include "scheduler/WallMoment.h"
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
#include <QUuid>
#include <QtTest>

#include <ctime>
#include <memory>
#include <sys/stat.h>

using namespace belvox;
using namespace belvox::test;

namespace {

const QDate kMonday(2026, 12, 14);

QDateTime at(const QDate &d, int h, int m, int s = 0, int ms = 0)
{
    return QDateTime(d, QTime(h, m, s, ms));
}

// The program over one program folder, its scheduler driving a player that records what it is
// asked.
struct Day
{
    explicit Day(const QDateTime &start = at(kMonday, 7, 0)) : fakes(start), player(clock) {}

    void startWith(const QString &strrqr, bool expectStarted = true)
    {
        {
            QFile ini(Settings::iniPath(folder.path()));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[judge]\nstrrqr=" + strrqr.toUtf8() +
                      "\nstrposr2=100\nstrover=" + strover.toUtf8() + "\n");
        }
        ProgramAssembly::Options options;
        options.lockWaitMs = lockWaitMs;
        program = std::make_unique<ProgramAssembly>(folder.path(), fakes.ports(&player), options);
        settings = &program->settings();
        log = &program->log();
        days = &program->days();
        sched = &program->scheduler();
        startup = &program->startup();
        header = &program->header();
        today = &program->today();
        db = &program->db();
        // The shutdown after the day's last programme is asked for, and follows as in the
        // program.
        sched->setShutdownHandler([this] {
            ++shutdowns;
            program->shutdownDue(ShutdownCountdown::Kind::AfterTheDay, QStringLiteral("test"));
        });
        startup->setWaitingHandler(waiting);
        QCOMPARE(startProgram(*program), expectStarted);
    }
    QString runningName() const { return sched->running() ? sched->running()->name : QString(); }
    bool isRunning() const { return sched->running().has_value(); }

    // Moves the clock in 500 ms steps, firing the timers as the event loop would.
    void runUntil(const QDateTime &until)
    {
        while (clock.now() < until)
            stepScheduler(clock, *sched, step);
    }
    void runUntil(int h, int m, int s = 0, int ms = 0) { runUntil(at(clock.today(), h, m, s, ms)); }

    // name -> "over/bfzt" of today's rows.
    QMap<QString, QString> status()
    {
        QMap<QString, QString> out;
        QSqlQuery q(db->connection());
        q.exec(QStringLiteral("select jmmc, over, bfzt from b_sjbjr"));
        while (q.next())
            out.insert(q.value(0).toString(), q.value(1).toString() + "/" + q.value(2).toString());
        return out;
    }
    QStringList todayNames()
    {
        QStringList out;
        QSqlQuery q(db->connection());
        q.exec(QStringLiteral("select jmmc, ixh from b_sjbjr order by ixh"));
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    // Read from the folder: the log may be gone with the program.
    QStringList logLines(const QDate &d = kMonday)
    {
        QFile f(QDir(folder.path()).filePath(d.toString("'logs/asrun-'yyyy-MM-dd'.csv'")));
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
    FakePorts fakes;
    FakeClock &clock = fakes.clock;
    FakePrompts &prompts = fakes.prompts;
    FakeProgrammePlayer player;
    QString strover = QStringLiteral("0");
    std::unique_ptr<ProgramAssembly> program;
    Settings *settings = nullptr;
    AsRunLog *log = nullptr;
    DayBuilder *days = nullptr;
    Scheduler *sched = nullptr;
    StartupRun *startup = nullptr;
    TodayHeader *header = nullptr;
    TodaySchedule *today = nullptr;
    Database *db = nullptr;
    int step = 0;
    int shutdowns = 0;
    int lockWaitMs = 30000;
    std::function<void(const QString &)> waiting;
};

QString yesterday()
{
    return kMonday.addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
}

// The calls about cues and starts, without their times, each once where it repeats.
QStringList cueCalls(const FakeProgrammePlayer &player)
{
    QStringList out;
    for (const QString &c : player.log) {
        const QString what = c.mid(13);
        if (!what.startsWith("cue") && !what.startsWith("dropCue") && !what.startsWith("takeCue") &&
            !what.startsWith("import"))
            continue;
        if (out.isEmpty() || out.last() != what)
            out << what;
    }
    return out;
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
    void clockSetWhileRunning_data();
    void clockSetWhileRunning();
    void dateChangeWhileRunning();
    void sourceWithNothingToPlayOccupiesItsWindow();
    void unreadableSourceLeavesSchedulerIdle();
    void sourceMadeReadyAgainShortlyBeforeItsStart();
    void databaseHeldAtStartAndEnd_data();
    void databaseHeldAtStartAndEnd();
    void broadcastProgrammeUsesUrlPlayer();
    void failingRebuildIsRetriedLessOften();
    void unreadableTimesKeptThroughTheRebuild();
    void afterTheDayShutdown_data();
    void afterTheDayShutdown();
    void manualReimportAsks();
    void autoPlayOffStartsNothing();
    void ticksKeepTheSupervisorInformed();
    void asRunLogQuotesFields();
    void startupWaitsForALockedDatabase_data();
    void startupWaitsForALockedDatabase();
    void wallMoments_data();
    void wallMoments();
    void springGap();
    void autumnRepeatedHour();
    void cueFollowsWhatWillStart_data();
    void cueFollowsWhatWillStart();
    void newDaysFirstProgrammeIsCued();
    void cueForWhatStartsAtTheRunningProgrammesEnd();
    void lateStartPlaysAtOnceUntilItsEnd();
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
    QVERIFY(day.header->clockTimer().isActive());
    QVERIFY(!day.sched->endTimer().isActive());
    QVERIFY(day.player.calls("clear").size() >= 1);
}

void TestScheduler::startupFillsHeaderAndVolume()
{
    Day day(at(QDate(2013, 10, 31), 20, 10, 12));
    day.folder.setWeeklyPlan({"一", "二", "三", "周四表", "五", "六", "日"});
    day.folder.addProgramme("周四表", "晨会", QTime(21, 0), QTime(21, 5));
    day.startWith("2013-10-30");
    QCOMPARE(day.header->date(), QStringLiteral("2013年10月31日  星期四"));
    QCOMPARE(day.header->clockText(), QStringLiteral("20:10:12"));
    QCOMPARE(day.header->timetable(), QStringLiteral("周四表"));
    QCOMPARE(day.header->weekday(), QStringLiteral("星期四"));
    QCOMPARE(day.header->holidayNotice(), QString());
    QCOMPARE(day.today->rows().size(), 1);
    QCOMPARE(day.today->rows().first().name, QStringLiteral("晨会"));
    // strposr2 was 100 in the file: copied into strposr and applied.
    QCOMPARE(day.settings->mainVolume, 100);
    QCOMPARE(day.player.volume, 100);
    QCOMPARE(day.header->playListCaption(), QStringLiteral("播放列表"));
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
        QCOMPARE(day.header->timetable(),
                 QStringLiteral("T1")); // the holiday keeps the plan's name
    else
        QCOMPARE(day.header->timetable(), lsjb);
    QCOMPARE(day.header->holidayNotice(), ljrts);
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

    QSignalSpy startSignals(day.sched, &Scheduler::programmeStarted);
    // A starts in the very millisecond of its start second (the moment armed for it).
    day.runUntil(8, 0, 0);
    QCOMPARE(day.player.calls("import").value(0),
             QStringLiteral("08:00:00.000 import 1 /music/A.mp3"));
    QCOMPARE(day.isRunning(), true);
    QCOMPARE(day.runningName(), QStringLiteral("A"));
    QCOMPARE(day.player.volume, 84); // yldx 50
    QVERIFY(day.player.randomPlay && !day.player.loopPlay);
    QCOMPARE(day.header->playListCaption(), QStringLiteral("播放列表 正在播放:A"));
    // The grid is told, to move to it.
    QCOMPARE(startSignals.size(), 1);
    QCOMPARE(startSignals.first().first().value<Programme>().name, QStringLiteral("A"));

    // A ends exactly at its end second; B starts in the same millisecond.
    day.runUntil(8, 0, 10);
    QCOMPARE(day.player.calls("stop").last(), QStringLiteral("08:00:10.000 stop"));
    QCOMPARE(day.player.calls("import").last(),
             QStringLiteral("08:00:10.000 import 1 /music/B.mp3"));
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
    QCOMPARE(day.header->playListCaption(), QStringLiteral("播放列表"));

    // The as-run log tells the story.
    QCOMPARE(day.logEvents("start").size(), 3);
    QCOMPARE(day.logEvents("end").size(), 3);
    const QStringList skips = day.logEvents("skip");
    QCOMPARE(skips.size(), 4); // G at the rebuild; C, E, F when H ended
    QVERIFY(skips.join('\n').contains(",C,"));
    QVERIFY(day.logLines().first() == "time,event,timetable,programme,source,detail,iid");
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
    QVERIFY(day.logEvents("end").first().contains("迟了结束"));
    // The next programme starts at once, not a whole start tick later.
    QCOMPARE(day.runningName(), QStringLiteral("B"));
    QCOMPARE(day.isRunning(), true);
    // Also after a whole missed day (the machine slept overnight).
    day.clock.set(at(kMonday.addDays(1), 8, 0, 15));
    day.sched->endTick();
    QCOMPARE(day.isRunning(), false);
}

void TestScheduler::clockSetWhileRunning_data()
{
    QTest::addColumn<int>("stepSecs");
    QTest::addColumn<QTime>("endsAt");   // by the wall clock as it then shows
    QTest::addColumn<QString>("detail"); // what the end's line says
    // Set back: it runs the rest of its window by the monotonic clock (at most a second more),
    // then ends though the wall clock has not reached its end time yet.
    const QString wholeWindow = QStringLiteral("播完整个播放时间后结束");
    QTest::newRow("NTP, a few seconds back") << -3 << QTime(8, 29, 58) << wholeWindow;
    QTest::newRow("ten minutes back") << -600 << QTime(8, 20, 1) << wholeWindow;
    QTest::newRow("an hour back") << -3600 << QTime(7, 30, 1) << wholeWindow;
    // Set forward: the wall clock reaches the end time first.
    QTest::newRow("forward past its end")
        << 1800 << QTime(8, 40, 0) << QStringLiteral("迟了结束：错过了结束时间 08:30:00");
    QTest::newRow("forward, still inside") << 600 << QTime(8, 30, 0) << QString();
}

void TestScheduler::clockSetWhileRunning()
{
    QFETCH(int, stepSecs);
    QFETCH(QTime, endsAt);
    QFETCH(QString, detail);
    Day day(at(kMonday, 7, 59, 59));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "A", QTime(8, 0), QTime(8, 30));
    day.folder.addProgramme("T1", "B", QTime(9, 0), QTime(9, 10));
    day.startWith(yesterday());
    day.runUntil(8, 10);
    QCOMPARE(day.runningName(), QStringLiteral("A"));
    day.clock.stepWallMs(stepSecs * 1000LL);
    // Never early: running until the last tick before it ends.
    const QDateTime until = at(kMonday, endsAt.hour(), endsAt.minute(), endsAt.second());
    if (day.clock.now() < until) {
        day.runUntil(until.addMSecs(-500));
        QCOMPARE(day.runningName(), QStringLiteral("A"));
    }
    day.runUntil(until.addSecs(1));
    QVERIFY(!day.isRunning());
    QCOMPARE(day.status()["A"], QStringLiteral("Y/已播放"));
    const QString end = day.logEvents("end").value(0);
    QVERIFY2(end.startsWith(QStringLiteral("2026-12-14 ") + endsAt.toString("HH:mm:ss") + ",end,"),
             qPrintable(end));
    if (detail.isEmpty())
        QCOMPARE(end.section(',', 5, 5), QString());
    else
        QVERIFY2(end.contains(detail), qPrintable(end));
    // It does not start again when the clock comes back round to its window.
    day.runUntil(8, 50);
    QCOMPARE(day.player.calls("import").size(), 1);
    QVERIFY(!day.isRunning());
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
    // The machine was busy across the end second and midnight: the end, overdue, comes first,
    // with yesterday's rows, before the day roll-over builds the new day.
    day.clock.set(at(kMonday.addDays(1), 0, 0, 3));
    QVERIFY(!day.isRunning());
    QVERIFY(day.logEvents("end", kMonday.addDays(1)).value(0).contains("错过了结束时间 23:59:59"));
    day.sched->dayTick();
    QCOMPARE(day.header->timetable(), QStringLiteral("TUE"));
    QCOMPARE(day.header->date(), QStringLiteral("2026年12月15日  星期二"));
    QCOMPARE(day.todayNames(), QStringList({"early"}));
    day.sched->startTick();
    QCOMPARE(day.runningName(), QStringLiteral("early"));
    QCOMPARE(day.settings->lastBuilt, kMonday.addDays(1));
    QCOMPARE(day.logEvents("rebuild", kMonday.addDays(1)).size(), 1);
}

void TestScheduler::sourceWithNothingToPlayOccupiesItsWindow()
{
    Day day(at(kMonday, 8, 0, 0));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "silent", QTime(8, 0), QTime(8, 0, 10), "1", "/missing/x.mp3");
    day.startWith(yesterday());
    day.runUntil(8, 0, 5);
    QCOMPARE(day.isRunning(), true);
    QCOMPARE(day.header->playListCaption(), QStringLiteral("播放列表"));
    QCOMPARE(day.logEvents("failure").size(), 1); // once, not at every tick
    QVERIFY(day.logEvents("failure").first().contains("文件不存在或无法读取"));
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

// A folder is searched when its programme becomes the next one, perhaps hours ahead; it is
// searched once more a minute before the start, so that the start takes a fresh search (and
// never waits for one) and the files added meanwhile play.
void TestScheduler::sourceMadeReadyAgainShortlyBeforeItsStart()
{
    Day day(at(kMonday, 7, 0, 0));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "early", QTime(7, 0, 10), QTime(7, 0, 20), "1", "/m/a.mp3");
    day.folder.addProgramme("T1", "songs", QTime(9, 0), QTime(9, 5), "3", "/srv/songs");
    day.startWith(yesterday());
    day.runUntil(7, 0, 5);
    QCOMPARE(day.player.calls("prepare").size(), 1); // the first programme, at start-up
    day.runUntil(7, 0, 25);
    QCOMPARE(day.player.calls("prepare").size(), 2);
    QVERIFY(day.player.calls("prepare").last().endsWith("prepare 3 /srv/songs"));
    day.runUntil(8, 58, 59);
    QCOMPARE(day.player.calls("prepare").size(), 2); // nothing in between
    day.runUntil(8, 59, 1);
    QCOMPARE(day.player.calls("prepare").size(), 3);
    QCOMPARE(day.player.calls("prepare").last(),
             QStringLiteral("08:59:00.000 prepare 3 /srv/songs"));
    day.runUntil(9, 0, 1);
    QCOMPARE(day.runningName(), QStringLiteral("songs"));
    QVERIFY(!day.sched->prepareMoment().isArmed());
}

void TestScheduler::databaseHeldAtStartAndEnd_data()
{
    QTest::addColumn<QString>("hold");
    QTest::addColumn<bool>("released"); // before the program ends
    QTest::newRow("another program writing") << "begin immediate" << true;
    QTest::newRow("another program holding it all") << "begin exclusive" << true;
    QTest::newRow("connection gone") << "close" << true;
    QTest::newRow("held until the program ends") << "begin exclusive" << false;
}

void TestScheduler::databaseHeldAtStartAndEnd()
{
    QFETCH(QString, hold);
    QFETCH(bool, released);
    Day day(at(kMonday, 7, 59, 59));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "A", QTime(8, 0), QTime(8, 0, 10));
    day.folder.addProgramme("T1", "B", QTime(8, 0, 20), QTime(8, 0, 25));
    day.startWith(yesterday());
    OtherConnection other(day.folder.dbPath());
    day.player.log.clear();
    if (hold == "close")
        day.db->close();
    else
        QVERIFY(other.exec(hold));

    // Today's rows are in memory: the programmes start and end on the millisecond all the same.
    day.runUntil(8, 0, 30);
    QCOMPARE(day.player.calls("import").size(), 2);
    QCOMPARE(day.player.calls("import").first(),
             QStringLiteral("08:00:00.000 import 1 /nonexistent/a.mp3"));
    QCOMPARE(day.player.calls("stop").first(), QStringLiteral("08:00:10.000 stop"));
    QCOMPARE(day.player.calls("stop").last(), QStringLiteral("08:00:25.000 stop"));
    QVERIFY(!day.isRunning());
    // Played in memory, so nothing starts twice; the database has not taken it yet.
    QVERIFY(day.today->rows().at(0).done);
    QVERIFY(day.logEvents("end").isEmpty());
    QCOMPARE(day.logEvents("failure").size(), 1); // said once, not at every tick
    QVERIFY(day.logEvents("failure").first().contains("今日时间表的播放标记等待数据库写入"));

    if (!released) {
        // The program ends first: the ends are logged all the same, with when they came.
        day.program.reset();
        const QStringList ends = day.logEvents("end");
        QCOMPARE(ends.size(), 2);
        QVERIFY2(ends.at(0).contains(",A,") &&
                     ends.at(0).contains("08:00:10 结束；没有标为已播放："),
                 qPrintable(ends.join('\n')));
        QVERIFY(ends.at(1).contains(",B,") && ends.at(1).contains("08:00:25 结束；没有标为已播放"));
        return;
    }
    // Released: the marks are written in order and the ends logged then.
    if (hold == "close")
        QVERIFY(day.db->open(day.folder.path()));
    else
        QVERIFY(other.exec("commit"));
    day.runUntil(8, 0, 32);
    QCOMPARE(day.status()["A"], QStringLiteral("Y/已播放"));
    QCOMPARE(day.status()["B"], QStringLiteral("Y/已播放"));
    const QStringList ends = day.logEvents("end");
    QCOMPARE(ends.size(), 2);
    QVERIFY2(ends.at(0).contains(",A,") &&
                 ends.at(0).contains("08:00:10 结束；数据库允许后标为已播放"),
             qPrintable(ends.join('\n')));
    QVERIFY(ends.at(1).contains(",B,"));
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

void TestScheduler::failingRebuildIsRetriedLessOften()
{
    Day day(at(kMonday, 7, 0));
    day.folder.setAllDays("T1");
    for (int i = 0; i < 5; ++i)
        day.folder.addProgramme("T1", QString("P%1").arg(i), QTime(8, i), QTime(8, i, 30));
    day.folder.exec("insert into b_sjbjr(sjmc,jmmc,kssj,jssj,over,ixh) "
                    "values('T1','yesterday','08:00:00','08:10:00','N',1)");
    day.folder.exec("create trigger fail before insert on b_sjbjr when new.ixh = 3 "
                    "begin select raise(abort, 'disk full'); end");
    const QString ini = Settings::iniPath(day.folder.path());
    day.startWith(yesterday());
    struct stat before = {};
    QCOMPARE(::stat(QFile::encodeName(ini).constData(), &before), 0);
    // Nothing half-built: yesterday's rows are intact, and the timers run.
    QCOMPARE(day.todayNames(), QStringList({"yesterday"}));
    QVERIFY(day.sched->timersActive());
    // The day is not recorded as built; the file is not even rewritten.
    QCOMPARE(day.settings->lastBuilt, kMonday.addDays(-1));

    // Tried again after 6 s, 12 s, 24 s, 48 s...: the fifth try, at 07:01:30, succeeds.
    day.runUntil(7, 0, 20);
    day.folder.exec("drop trigger fail");
    day.folder.exec("create trigger fail before insert on b_sjbjr when new.ixh = 3 "
                    "begin select raise(abort, 'disk on fire'); end");
    day.runUntil(7, 0, 43);
    day.folder.exec("drop trigger fail");
    day.runUntil(7, 1, 29);
    QCOMPARE(day.todayNames(), QStringList({"yesterday"}));
    struct stat during = {};
    QCOMPARE(::stat(QFile::encodeName(ini).constData(), &during), 0);
    QCOMPARE(during.st_ino, before.st_ino);
    QCOMPARE(during.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    day.runUntil(7, 1, 31);
    QCOMPARE(day.todayNames(), QStringList({"P0", "P1", "P2", "P3", "P4"}));
    QVERIFY(day.logEvents("rebuild").value(0).startsWith("2026-12-14 07:01:30,rebuild,"));
    QCOMPARE(day.settings->lastBuilt, kMonday);
    QCOMPARE(Settings(ini).lastBuilt, kMonday);
    // One failure line per cause, and the sound was never stopped for a try that failed.
    const QStringList failures = day.logEvents("failure");
    QCOMPARE(failures.size(), 2);
    QVERIFY(failures.at(0).contains("disk full"));
    QVERIFY(failures.at(1).contains("disk on fire"));
    QCOMPARE(day.player.calls("stop"), QStringList({"07:01:30.000 stop", "07:01:30.000 stopUrl"}));
}

void TestScheduler::unreadableTimesKeptThroughTheRebuild()
{
    Day day(at(kMonday, 16, 59, 58));
    day.strover = QStringLiteral("1");
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "last", QTime(17, 0), QTime(17, 0, 10));
    const QStringList stored = {"'25:61:00'", "''", "NULL", "'8:0:0'"};
    for (int i = 0; i < stored.size(); ++i) {
        day.folder.exec(QStringLiteral("insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,yldx,bffs,"
                                       "bfzt,wjbz) values('T1','bad%1',%2,'09:00:00','/m/x.mp3',"
                                       "100,'顺序播放','未播放','1')")
                            .arg(i)
                            .arg(stored.at(i)));
    }
    day.folder.exec(
        "insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,yldx,bffs,bfzt,wjbz) "
        "values('T1','bad end','07:00:00','7 pm','/m/x.mp3',100,'顺序播放','未播放','1')");
    day.startWith(yesterday());

    // The stored text went through the rebuild as it was.
    QSqlQuery q(day.db->connection());
    QVERIFY(q.exec("select jmmc, quote(kssj), quote(jssj) from b_sjbjr where jmmc like 'bad%' "
                   "order by jmmc"));
    QStringList copied;
    while (q.next())
        copied << q.value(0).toString() + " " + q.value(1).toString() + " " + q.value(2).toString();
    QCOMPARE(copied, QStringList({"bad end '07:00:00' '7 pm'", "bad0 '25:61:00' '09:00:00'",
                                  "bad1 '' '09:00:00'", "bad2 NULL '09:00:00'",
                                  "bad3 '8:0:0' '09:00:00'"}));
    // One failure line per such row, naming it and what it holds.
    const QStringList failures = day.logEvents("failure");
    QCOMPARE(failures.size(), 5);
    QVERIFY(
        failures.join('\n').contains(",bad0,/m/x.mp3,开始或结束时间无法识别（开始「25:61:00」"));
    QVERIFY(failures.join('\n').contains("bad2,/m/x.mp3,开始或结束时间无法识别（开始「NULL」"));
    QVERIFY(failures.join('\n').contains("结束「7 pm」"));
    // They never play, and they do not hold back the shutdown after the day's last programme.
    day.runUntil(17, 0, 15);
    QCOMPARE(day.player.calls("import").size(), 1);
    QCOMPARE(day.shutdowns, 1);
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

// A service manager hears from every tick that the scheduler lives, and what plays or comes
// next; ticks that stop (a hung scheduler) tell it nothing.
void TestScheduler::ticksKeepTheSupervisorInformed()
{
    Day day(at(kMonday, 7, 59, 50));
    day.folder.setAllDays("作息");
    day.folder.addProgramme("作息", "早操", QTime(8, 0), QTime(8, 0, 10));
    day.folder.addProgramme("作息", "午休", QTime(12, 0), QTime(12, 0, 10));
    day.startWith(yesterday());
    FakeSupervisor supervisor;
    day.sched->setSupervisor(&supervisor);
    QCOMPARE(day.sched->statusLine(), QStringLiteral("下一个节目：08:00:00 早操（作息）"));

    day.runUntil(8, 0, 3);
    QCOMPARE(day.sched->statusLine(),
             QStringLiteral("正在播放：08:00:00 早操（作息），到 08:00:10 结束"));
    day.runUntil(8, 0, 12);
    // 22 ticks of 500 ms: every end tick, start tick and day tick is a sign of life.
    QVERIFY2(supervisor.signsOfLife >= 22 + 7, qPrintable(QString::number(supervisor.signsOfLife)));
    day.sched->setAutoPlay(false);
    day.runUntil(8, 0, 20);
    QCOMPARE(supervisor.statuses,
             (QStringList{"下一个节目：08:00:00 早操（作息）",
                          "正在播放：08:00:00 早操（作息），到 08:00:10 结束",
                          "下一个节目：12:00:00 午休（作息）", "自动播放已停止"}));
    // Automatic play off, the day tick still vouches for the scheduler.
    const int before = supervisor.signsOfLife;
    day.runUntil(8, 0, 32);
    QVERIFY(supervisor.signsOfLife > before);
    day.sched->setAutoPlay(true);
    day.runUntil(12, 0, 30);
    QCOMPARE(supervisor.statuses.last(), QStringLiteral("今天没有要播放的节目了"));
    // No ticks, no signs of life.
    const int last = supervisor.signsOfLife;
    day.clock.advanceSecs(120);
    QCOMPARE(supervisor.signsOfLife, last);

    // A holiday says so.
    Day holiday(at(kMonday, 7, 0));
    holiday.folder.setAllDays("作息");
    holiday.folder.addProgramme("作息", "早操", QTime(8, 0), QTime(8, 0, 10));
    holiday.folder.addHoliday(QStringLiteral("2026-12-14"));
    holiday.startWith(yesterday());
    QCOMPARE(holiday.sched->statusLine(), QStringLiteral("今天是节假日，不播放"));
}

void TestScheduler::startupWaitsForALockedDatabase_data()
{
    QTest::addColumn<int>("releaseAfterMs"); // -1: held throughout
    QTest::addColumn<bool>("started");
    QTest::newRow("released after a while") << 700 << true;
    QTest::newRow("held longer than the start waits") << -1 << false;
}

void TestScheduler::startupWaitsForALockedDatabase()
{
    QFETCH(int, releaseAfterMs);
    QFETCH(bool, started);
    Day day(at(kMonday, 7, 0));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "A", QTime(8, 0), QTime(8, 10));
    OtherConnection other(day.folder.dbPath());
    QVERIFY(other.exec("begin exclusive"));
    if (releaseAfterMs >= 0)
        QTimer::singleShot(releaseAfterMs, [&other] { other.exec("commit"); });
    QStringList said;
    day.waiting = [&said](const QString &text) { said << text; };
    day.lockWaitMs = 2000;
    day.startWith(yesterday(), started);
    // Said while it waits, for the window (and on standard error).
    QVERIFY(!said.isEmpty());
    QVERIFY2(said.first().contains(QStringLiteral("锁定")), qPrintable(said.first()));
    if (started) {
        QCOMPARE(said.last(), QString());
        QCOMPARE(day.todayNames(), QStringList({"A"}));
        QVERIFY(day.sched->timersActive());
    } else {
        QVERIFY2(day.startup->errorKind() == FailureKind::Locked, qPrintable(day.startup->error()));
        QVERIFY2(day.startup->error().contains(day.folder.dbPath()),
                 qPrintable(day.startup->error()));
        QVERIFY(!day.startup->error().contains("not a Belvox database"));
    }
}

void TestScheduler::wallMoments_data()
{
    QTest::addColumn<QDateTime>("after");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("moment"); // UTC
    const QDate spring(2026, 3, 29), autumn(2026, 10, 25);
    const QDateTime springNight(spring, QTime(1, 0));
    QTest::newRow("plain") << springNight << spring << QTime(1, 30) << "2026-03-29T00:30:00Z";
    QTest::newRow("in the spring gap: the first second after it")
        << springNight << spring << QTime(2, 30) << "2026-03-29T01:00:00Z";
    QTest::newRow("the gap's first second")
        << springNight << spring << QTime(2, 0) << "2026-03-29T01:00:00Z";
    QTest::newRow("after the gap")
        << springNight << spring << QTime(3, 0, 1) << "2026-03-29T01:00:01Z";
    // 02:10 in summer time, before the change back, and an hour later 02:10 again.
    const QDateTime firstPass = QDateTime(autumn, QTime(0, 10), Qt::UTC).toLocalTime();
    const QDateTime secondPass = firstPass.addSecs(3600);
    QTest::newRow("repeated hour, first pass")
        << firstPass << autumn << QTime(2, 30) << "2026-10-25T00:30:00Z";
    QTest::newRow("repeated hour, already behind in the first pass: its second showing")
        << firstPass << autumn << QTime(2, 5) << "2026-10-25T01:05:00Z";
    QTest::newRow("repeated hour, second pass")
        << secondPass << autumn << QTime(2, 30) << "2026-10-25T01:30:00Z";
    QTest::newRow("after the repeated hour")
        << secondPass << autumn << QTime(3, 20) << "2026-10-25T02:20:00Z";
    QTest::newRow("behind the clock stays behind")
        << secondPass << autumn << QTime(1, 0) << "2026-10-24T23:00:00Z";
}

void TestScheduler::wallMoments()
{
    QFETCH(QDateTime, after);
    QFETCH(QDate, day);
    QFETCH(QTime, time);
    QFETCH(QString, moment);
    QCOMPARE(wallMomentOf(day, time, after).toUTC().toString(Qt::ISODate), moment);
}

void TestScheduler::springGap()
{
    const QDate spring(2026, 3, 29);
    Day day(QDateTime(spring, QTime(1, 40)));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "ends in the gap", QTime(1, 50), QTime(2, 15));
    day.folder.addProgramme("T1", "all in the gap", QTime(2, 20), QTime(2, 40));
    day.folder.addProgramme("T1", "starts in the gap", QTime(2, 30), QTime(3, 10));
    day.startWith("2026-03-28");
    // 01:59:59 is followed by 03:00:00: both times in the gap mean that second.
    day.runUntil(QDateTime(spring, QTime(1, 59, 58)));
    // Cued a few seconds before the first second after the gap, for that second.
    QVERIFY2(cueCalls(day.player)
                 .contains("cue 1 /nonexistent/a.mp3 at 03:00:00 until 03:10:00 "
                           "volume 169"),
             qPrintable(cueCalls(day.player).join('\n')));
    // What the window and the checks before air wait for lies ahead, never in the gap.
    QVERIFY(day.clock.nextTimer() > day.clock.now());
    day.runUntil(QDateTime(spring, QTime(3, 30)));
    QStringList imports;
    for (const QString &c : day.player.calls("import"))
        imports << c.left(12) + c.section('/', 2);
    QCOMPARE(imports, QStringList({"01:50:00.000a.mp3", "03:00:00.000a.mp3"}));
    QVERIFY(day.player.calls("stop").contains(QStringLiteral("03:00:00.000 stop")));
    const QStringList ends = day.logEvents("end", spring);
    QCOMPARE(ends.size(), 2);
    QVERIFY(ends.at(0).startsWith("2026-03-29 03:00:00,end,T1,ends in the gap,"));
    QVERIFY(ends.at(1).startsWith("2026-03-29 03:10:00,end,T1,starts in the gap,"));
    // The one whose whole window the clock skipped never plays; it is accounted for.
    QCOMPARE(day.status()["all in the gap"], QStringLiteral("Y/已播放"));
    QVERIFY(day.logEvents("skip", spring).join('\n').contains(",all in the gap,"));
    // Never a moment armed for the past, so no timer firing in a loop.
    QCOMPARE(day.clock.refusedArms(), 0);
}

void TestScheduler::autumnRepeatedHour()
{
    const QDate autumn(2026, 10, 25);
    // 02:00 in summer time: the hour that repeats begins.
    const QDateTime firstPass = QDateTime(autumn, QTime(0, 0), Qt::UTC).toLocalTime();
    Day day(firstPass.addSecs(-600));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "in the hour", QTime(2, 10), QTime(2, 20));
    day.folder.addProgramme("T1", "across the change", QTime(2, 50), QTime(3, 20));
    day.folder.addProgramme("T1", "after", QTime(3, 30), QTime(3, 40));
    day.startWith("2026-10-24");
    // The clock goes back from 03:00 summer time to 02:00: what runs plays its window of 30
    // minutes, not an hour more; what has played does not play again.
    day.runUntil(firstPass.addSecs(3600 + 19 * 60 + 59)); // 02:19:59 in winter time
    QCOMPARE(day.runningName(), QStringLiteral("across the change"));
    day.runUntil(QDateTime(autumn, QTime(3, 45)));
    QStringList imports;
    for (const QString &c : day.player.calls("import"))
        imports << c.left(12);
    QCOMPARE(imports, QStringList({"02:10:00.000", "02:50:00.000", "03:30:00.000"}));
    const QStringList ends = day.logEvents("end", autumn);
    QCOMPARE(ends.size(), 3);
    QVERIFY2(ends.at(1).startsWith("2026-10-25 02:20:01,end,T1,across the change,") &&
                 ends.at(1).contains("播完整个播放时间后结束"),
             qPrintable(ends.at(1)));
    QVERIFY(!ends.join('\n').contains("迟了结束"));
    QCOMPARE(day.clock.refusedArms(), 0);
}

// The cue of the next programme is made five seconds before its start and taken by its start;
// what changes before then drops it, and it is built anew for what will start then.
void TestScheduler::cueFollowsWhatWillStart_data()
{
    QTest::addColumn<QString>("event"); // at 07:59:57
    QTest::addColumn<QStringList>("calls");
    const QString cue = "cue 1 /m/bell.mp3 at 08:00:00 until 08:00:20 volume 169";
    const QString take = "takeCue 1 /m/bell.mp3";
    const QString import = "import 1 /m/bell.mp3";
    QTest::newRow("nothing changes") << "" << QStringList{cue, take, import};
    QTest::newRow("today's schedule built anew")
        << "rebuild"
        << QStringList{cue, "dropCue", "cue 1 /m/other.mp3 at 08:00:00 until 08:00:20 volume 84",
                       "takeCue 1 /m/other.mp3", "import 1 /m/other.mp3"};
    QTest::newRow("a manual play")
        << "manual" << QStringList{cue, "dropCue", "import 1 /m/hand.mp3", cue, take, import};
    QTest::newRow("automatic play off and on again")
        << "auto off and on" << QStringList{cue, "dropCue", cue, take, import};
    QTest::newRow("automatic play off") << "auto off" << QStringList{cue, "dropCue"};
    QTest::newRow("the prepared file disappears")
        << "file gone" << QStringList{cue, "cue failed", cue + " failed", import};
    QTest::newRow("the prepared file disappears and comes back")
        << "file gone and back"
        << QStringList{cue, "cue failed", cue + " failed", cue, take, import};
}

void TestScheduler::cueFollowsWhatWillStart()
{
    QFETCH(QString, event);
    QFETCH(QStringList, calls);
    Day day(at(kMonday, 7, 59, 40));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "bell", QTime(8, 0), QTime(8, 0, 20), "1", "/m/bell.mp3");
    day.folder.addProgramme("T1", "by hand", QTime(12, 0), QTime(12, 1), "1", "/m/hand.mp3");
    day.startWith(yesterday());
    ManualControl &manual = day.program->manual();
    day.runUntil(7, 59, 54, 500);
    QVERIFY(!day.player.holdsCue());
    QVERIFY(day.sched->cueMoment().isArmed());
    day.runUntil(7, 59, 57);
    QVERIFY(day.player.calls("cue").value(0).startsWith("07:59:55.000 cue 1 /m/bell.mp3"));
    if (event == "rebuild") {
        day.folder.exec("update b_sjb set wjpath='/m/other.mp3', yldx=50 where jmmc='bell'");
        QVERIFY(day.days->rebuild());
    } else if (event == "manual") {
        QVERIFY(manual.playNow(day.today->rows().at(1)));
    } else if (event.startsWith("auto off")) {
        manual.toggleAutoPlay();
        if (event.endsWith("on"))
            manual.toggleAutoPlay();
    } else if (event.startsWith("file gone")) {
        day.player.failingCues << "/m/bell.mp3";
        day.player.failHeldCue();
        day.runUntil(7, 59, 59);
        if (event.endsWith("back"))
            day.player.failingCues.clear();
    }
    day.runUntil(8, 0, 1);
    QCOMPARE(cueCalls(day.player), calls);
    // A cue taken is taken by the start in the programme's very second.
    if (calls.last() == "import 1 /m/bell.mp3")
        QCOMPARE(day.player.calls("import").last(),
                 QStringLiteral("08:00:00.000 import 1 /m/bell.mp3"));
    QCOMPARE(day.player.lastWindow.end.isValid(), event != "auto off");
    QCOMPARE(day.clock.refusedArms(), 0);
}

// Before the new day's schedule is built, yesterday's rows give nothing to cue; once it is,
// its first programme is cued.
void TestScheduler::newDaysFirstProgrammeIsCued()
{
    Day day(at(kMonday, 23, 59, 40));
    day.folder.setWeeklyPlan({"MON", "TUE", "", "", "", "", ""});
    day.folder.addProgramme("MON", "late", QTime(23, 59, 50), QTime(23, 59, 58), "1",
                            "/m/late.mp3");
    day.folder.addProgramme("MON", "morning", QTime(0, 0, 30), QTime(0, 1), "1", "/m/mon.mp3");
    day.folder.addProgramme("TUE", "early", QTime(0, 0, 8), QTime(0, 0, 30), "1", "/m/tue.mp3");
    day.startWith(yesterday());
    day.runUntil(at(kMonday.addDays(1), 0, 0, 2));
    QCOMPARE(cueCalls(day.player),
             QStringList({"cue 1 /m/late.mp3 at 23:59:50 until 23:59:58 volume 169",
                          "takeCue 1 /m/late.mp3", "import 1 /m/late.mp3"}));
    day.sched->dayTick();
    QCOMPARE(day.header->timetable(), QStringLiteral("TUE"));
    QCOMPARE(day.sched->cueMoment().armedFor(), at(kMonday.addDays(1), 0, 0, 3));
    day.runUntil(at(kMonday.addDays(1), 0, 0, 9));
    QCOMPARE(day.player.calls("cue").last(),
             QStringLiteral("00:00:03.000 cue 1 /m/tue.mp3 at 00:00:08 until 00:00:30 volume 169"));
    QCOMPARE(day.player.calls("takeCue").last(),
             QStringLiteral("00:00:08.000 takeCue 1 /m/tue.mp3"));
}

// What will start when the running programme ends is cued for that moment: the next programme
// on its second, or one whose window the running programme overlapped, at the running one's end.
void TestScheduler::cueForWhatStartsAtTheRunningProgrammesEnd()
{
    Day day(at(kMonday, 7, 59, 50));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "music", QTime(8, 0), QTime(8, 0, 30), "1", "/m/music.mp3");
    day.folder.addProgramme("T1", "bell", QTime(8, 0, 30), QTime(8, 0, 40), "1", "/m/bell.mp3");
    day.folder.addProgramme("T1", "overlapped", QTime(8, 0, 35), QTime(8, 0, 50), "1",
                            "/m/over.mp3");
    day.startWith(yesterday());
    day.runUntil(8, 0, 45);
    QCOMPARE(cueCalls(day.player),
             QStringList({"cue 1 /m/music.mp3 at 08:00:00 until 08:00:30 volume 169",
                          "takeCue 1 /m/music.mp3", "import 1 /m/music.mp3",
                          "cue 1 /m/bell.mp3 at 08:00:30 until 08:00:40 volume 169",
                          "takeCue 1 /m/bell.mp3", "import 1 /m/bell.mp3",
                          "cue 1 /m/over.mp3 at 08:00:40 until 08:00:50 volume 169",
                          "takeCue 1 /m/over.mp3", "import 1 /m/over.mp3"}));
    QCOMPARE(day.player.calls("cue").at(1).left(12), QStringLiteral("08:00:25.000"));
}

// Started inside its window (here at start-up), a programme is not cued: it plays at once, and
// its sound still ends at its own end.
void TestScheduler::lateStartPlaysAtOnceUntilItsEnd()
{
    Day day(at(kMonday, 8, 0, 5));
    day.folder.setAllDays("T1");
    day.folder.addProgramme("T1", "open", QTime(8, 0), QTime(8, 0, 20), "1", "/m/open.mp3");
    day.startWith(yesterday());
    day.runUntil(8, 0, 7);
    QCOMPARE(day.runningName(), QStringLiteral("open"));
    QCOMPARE(cueCalls(day.player), QStringList({"import 1 /m/open.mp3"}));
    const QString importedAt = day.player.calls("import").first().left(12);
    QCOMPARE(day.player.lastWindow.start.toString("HH:mm:ss.zzz"), importedAt);
    QCOMPARE(day.player.lastWindow.end, at(kMonday, 8, 0, 20));
}

void TestScheduler::asRunLogQuotesFields()
{
    QCOMPARE(AsRunLog::csvField("plain"), QStringLiteral("plain"));
    QCOMPARE(AsRunLog::csvField("a,b"), QStringLiteral("\"a,b\""));
    QCOMPARE(AsRunLog::csvField("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\""));
    QCOMPARE(AsRunLog::csvField("two\nlines"), QStringLiteral("\"two\nlines\""));
}

int main(int argc, char **argv)
{
    // Daylight saving time as a school in Central Europe has it.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QCoreApplication app(argc, argv);
    TestScheduler test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_scheduler.moc"
