// The operator's hand on today's schedule: manual play and stop, interrupting for the manual
// player, automatic play off and on, and opening a programme's source.
#include "FakeClock.h"
#include "FakeProgrammePlayer.h"
#include "FakePrompts.h"
#include "FakeSystem.h"
#include "TestDb.h"

#include "scheduler/AsRunLog.h"
#include "scheduler/ManualControl.h"
#include "scheduler/Scheduler.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

using namespace belvox;
using namespace belvox::test;

namespace {

struct Desk
{
    explicit Desk(QTime at = QTime(7, 0)) : clock(QDateTime(QDate(2026, 12, 14), at)), player(clock)
    {
        folder.setAllDays("T1");
        folder.addProgramme("T1", "早操", QTime(8, 0), QTime(8, 10), "1", "/music/a.mp3");
        folder.addProgramme("T1", "电台", QTime(9, 0), QTime(9, 10), "4", "http://127.0.0.1:1/x");
        folder.addProgramme("T1", "空", QTime(10, 0), QTime(10, 10), "1", "/missing/b.mp3");
    }
    void start()
    {
        settings = std::make_unique<TGlobal>(TGlobal::iniPath(folder.path()));
        settings->strrqr = "2026-12-13";
        log = std::make_unique<AsRunLog>(folder.path(), clock);
        sched = std::make_unique<Scheduler>(
            Scheduler::Deps{clock, db, *settings, player, prompts, *log, folder.path()});
        QVERIFY(sched->startupRun());
        manual = std::make_unique<ManualControl>(*sched, db, player, system, *log);
    }
    void selectRow(const QString &name) { QVERIFY(db.qjrjm->locate("jmmc", name)); }

    TestFolder folder;
    FakeClock clock;
    FakeProgrammePlayer player;
    FakePrompts prompts;
    FakeSystem system;
    Tdbhouse db;
    std::unique_ptr<TGlobal> settings;
    std::unique_ptr<AsRunLog> log;
    std::unique_ptr<Scheduler> sched;
    std::unique_ptr<ManualControl> manual;
};

} // namespace

class TestManualControl : public QObject
{
    Q_OBJECT
private slots:
    void manualPlayAndStop();
    void manualPlayOfBroadcast();
    void manualPlayWithNothingToPlay();
    void manualPlayLeavesScheduleAlone();
    void autoPlayOffTwice();
    void interruptForManualPlayer();
    void emptyGridDoesNothing();
    void doubleClickOpensSource();
};

void TestManualControl::manualPlayAndStop()
{
    Desk d;
    d.start();
    d.selectRow("早操");
    d.player.log.clear();
    d.manual->n3Click();
    QVERIFY(!d.manual->n23Enabled());
    QVERIFY(!d.manual->n25Enabled());
    QCOMPARE(d.player.lastSource, QStringLiteral("/music/a.mp3"));
    QVERIFY(d.player.playing);
    QCOMPARE(d.sched->groupCaption(), QStringLiteral("播放列表 正在播放：早操"));
    // The programme's own volume is not applied by hand.
    QVERIFY(d.player.calls("volume").isEmpty());

    d.manual->n21Click();
    QVERIFY(d.manual->n23Enabled() && d.manual->n25Enabled());
    QVERIFY(!d.player.playing);
    QCOMPARE(d.sched->groupCaption(), QStringLiteral("播放列表"));
    QCOMPARE(d.player.calls("clear").size(), 1);
}

void TestManualControl::manualPlayOfBroadcast()
{
    Desk d;
    d.start();
    d.selectRow("电台");
    d.player.log.clear();
    d.manual->n3Click();
    QCOMPARE(d.player.calls("import 4").size(), 1);
    QCOMPARE(d.player.calls("playUrl").size(), 1);
    QVERIFY(d.player.urlPlaying);
    d.manual->n21Click();
    QVERIFY(!d.player.urlPlaying);
}

void TestManualControl::manualPlayWithNothingToPlay()
{
    Desk d;
    d.start();
    d.selectRow("空");
    d.manual->n3Click();
    // Nothing to play: the caption stays, and only "停止手动播放节目" enables the items again.
    QCOMPARE(d.sched->groupCaption(), QStringLiteral("播放列表"));
    QVERIFY(!d.manual->n23Enabled());
    d.manual->n21Click();
    QVERIFY(d.manual->n23Enabled());
}

void TestManualControl::manualPlayLeavesScheduleAlone()
{
    Desk d(QTime(12, 0));
    d.start();
    d.selectRow("早操");
    d.manual->n3Click();
    QCOMPARE(d.sched->runningCount(), 0);
    QSqlQuery q(d.db.connection());
    QVERIFY(q.exec("select over, bfzt from b_sjbjr where jmmc='早操'"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("Y")); // as the rebuild marked it
    QCOMPARE(q.value(1).toString(), QStringLiteral("未播放"));
}

void TestManualControl::autoPlayOffTwice()
{
    Desk d(QTime(8, 0, 1));
    d.start();
    d.sched->tbfTimer();
    QCOMPARE(d.sched->runningCount(), 1);
    d.manual->n25Click();
    QVERIFY(d.manual->n25Checked());
    QVERIFY(!d.sched->autoPlay());
    QVERIFY(!d.player.playing);
    // The running programme still ends at its own end second.
    QCOMPARE(d.sched->runningCount(), 1);
    d.manual->n25Click();
    QVERIFY(!d.manual->n25Checked());
    QVERIFY(d.sched->autoPlay());
    // The sound that the first press stopped does not come back.
    QVERIFY(!d.player.playing);
}

void TestManualControl::interruptForManualPlayer()
{
    Desk d;
    d.start();
    d.selectRow("早操");
    d.manual->n3Click();
    QSignalSpy requested(d.manual.get(), &ManualControl::manualPlayerRequested);
    d.manual->n23Click();
    QCOMPARE(requested.size(), 1);
    QVERIFY(!d.player.playing);
    QCOMPARE(d.sched->groupCaption(), QStringLiteral("播放列表"));
    QVERIFY(d.sched->autoPlay()); // the start tick keeps running
}

void TestManualControl::emptyGridDoesNothing()
{
    Desk d;
    d.folder.setAllDays("无");
    d.start();
    d.player.log.clear();
    d.manual->n3Click();
    d.manual->dbGrid4DblClick();
    QVERIFY(d.player.log.isEmpty());
    QVERIFY(d.system.opened.isEmpty());
    QVERIFY(d.manual->n23Enabled());
}

void TestManualControl::doubleClickOpensSource()
{
    Desk d;
    d.start();
    d.selectRow("电台");
    d.manual->dbGrid4DblClick();
    d.selectRow("早操");
    d.manual->dbGrid4DblClick();
    QCOMPARE(d.system.opened, QStringList({"http://127.0.0.1:1/x", "/music/a.mp3"}));
}

QTEST_GUILESS_MAIN(TestManualControl)
#include "tst_manualcontrol.moc"
