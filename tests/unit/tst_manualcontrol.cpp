// The operator's hand on today's schedule: manual play and stop, interrupting for the manual
// player, automatic play off and on, and opening a programme's source.
#include "FakePorts.h"
#include "FakeProgrammePlayer.h"
#include "TestDb.h"

#include "scheduler/AsRunLog.h"
#include "scheduler/DayBuilder.h"
#include "scheduler/ManualControl.h"
#include "scheduler/Scheduler.h"
#include "scheduler/StartupRun.h"
#include "scheduler/TodayHeader.h"
#include "store/Database.h"
#include "store/Holidays.h"
#include "store/Settings.h"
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

// Builds a program folder with timetable T1 on every day and three programmes: a local file, a
// stream of type "4", and a file that does not exist.
struct Desk
{
    explicit Desk(QTime at = QTime(7, 0)) : fakes(QDateTime(QDate(2026, 12, 14), at)), player(clock)
    {
        folder.setAllDays("T1");
        folder.addProgramme("T1", "早操", QTime(8, 0), QTime(8, 10), "1", "/music/a.mp3");
        folder.addProgramme("T1", "电台", QTime(9, 0), QTime(9, 10), "4", "http://127.0.0.1:1/x");
        folder.addProgramme("T1", "空", QTime(10, 0), QTime(10, 10), "1", "/missing/b.mp3");
    }
    // The settings file is written before the assembly is built so startProgram reads it.
    void start()
    {
        {
            QFile ini(Settings::iniPath(folder.path()));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[judge]\nstrrqr=2026-12-13\n");
        }
        // The fake ports share this player, so every player call is seen in its log.
        program = std::make_unique<ProgramAssembly>(folder.path(), fakes.ports(&player));
        QVERIFY(startProgram(*program));
        // These pointers borrow from program and are valid only while it lives.
        sched = &program->scheduler();
        manual = &program->manual();
        header = &program->header();
        today = &program->today();
        db = &program->db();
    }
    // The programme the operator selected in today's grid.
    std::optional<Programme> row(const QString &name)
    {
        for (const Programme &p : today->rows()) {
            if (p.name == name)
                return p;
        }
        return std::nullopt;
    }

    TestFolder folder;
    FakePorts fakes;
    // Declared before player, so the clock reference is already bound when player is built from
    // it.
    FakeClock &clock = fakes.clock;
    FakeSystem &system = fakes.system;
    FakeProgrammePlayer player;
    std::unique_ptr<ProgramAssembly> program;
    Scheduler *sched = nullptr;
    ManualControl *manual = nullptr;
    TodayHeader *header = nullptr;
    TodaySchedule *today = nullptr;
    Database *db = nullptr;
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

// While manual play runs, the interrupt item and the auto-play switch stay disabled; stopping
// enables them again and clears the player once.
void TestManualControl::manualPlayAndStop()
{
    Desk d;
    d.start();
    d.player.log.clear();
    QVERIFY(d.manual->playNow(d.row("早操")));
    QVERIFY(!d.manual->interruptEnabled());
    QVERIFY(!d.manual->autoPlaySwitchEnabled());
    QCOMPARE(d.player.lastSource, QStringLiteral("/music/a.mp3"));
    QVERIFY(d.player.playing);
    QCOMPARE(d.header->playListCaption(), QStringLiteral("播放列表 正在播放：早操"));
    // The programme's own volume is not applied by hand.
    QVERIFY(d.player.calls("volume").isEmpty());

    d.manual->stopManualPlay();
    QVERIFY(d.manual->interruptEnabled() && d.manual->autoPlaySwitchEnabled());
    QVERIFY(!d.player.playing);
    QCOMPARE(d.header->playListCaption(), QStringLiteral("播放列表"));
    QCOMPARE(d.player.calls("clear").size(), 1);
}

// A stream is imported with its type and then played as a URL rather than a file.
void TestManualControl::manualPlayOfBroadcast()
{
    Desk d;
    d.start();
    d.player.log.clear();
    QVERIFY(d.manual->playNow(d.row("电台")));
    QCOMPARE(d.player.calls("import 4").size(), 1);
    QCOMPARE(d.player.calls("playUrl").size(), 1);
    QVERIFY(d.player.urlPlaying);
    d.manual->stopManualPlay();
    QVERIFY(!d.player.urlPlaying);
}

// With a missing source, playNow still succeeds but nothing plays; a failed import instead returns
// the player's error text.
void TestManualControl::manualPlayWithNothingToPlay()
{
    Desk d;
    d.start();
    QVERIFY(d.manual->playNow(d.row("空")));
    // Nothing to play: the caption stays, and only "停止手动播放节目" enables the items again.
    QCOMPARE(d.header->playListCaption(), QStringLiteral("播放列表"));
    QVERIFY(!d.manual->interruptEnabled());
    d.manual->stopManualPlay();
    QVERIFY(d.manual->interruptEnabled());
    // A source that cannot be read is reported to the operator.
    d.player.failImport = true;
    const Result<void> played = d.manual->playNow(d.row("早操"));
    QVERIFY(!played);
    QCOMPARE(played.error(), QStringLiteral("import failed"));
}

void TestManualControl::manualPlayLeavesScheduleAlone()
{
    // At noon the morning programme is already past; playing it by hand neither starts the
    // scheduler nor changes its row.
    Desk d(QTime(12, 0));
    d.start();
    QVERIFY(d.manual->playNow(d.row("早操")));
    QVERIFY(!d.sched->running());
    QSqlQuery q(d.db->connection());
    QVERIFY(q.exec("select over, bfzt from b_sjbjr where jmmc='早操'"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("Y")); // as the rebuild marked it
    QCOMPARE(q.value(1).toString(), QStringLiteral("未播放"));
}

void TestManualControl::autoPlayOffTwice()
{
    // One second into the programme, startTick starts it; turning auto-play off silences the sound
    // but the programme stays running until its end.
    Desk d(QTime(8, 0, 1));
    d.start();
    d.sched->startTick();
    QVERIFY(d.sched->running());
    d.manual->toggleAutoPlay();
    QVERIFY(d.manual->autoPlayOff());
    QVERIFY(!d.sched->autoPlay());
    QVERIFY(!d.player.playing);
    // The running programme still ends at its own end second.
    QVERIFY(d.sched->running());
    d.manual->toggleAutoPlay();
    QVERIFY(!d.manual->autoPlayOff());
    QVERIFY(d.sched->autoPlay());
    // The sound that the first press stopped does not come back.
    QVERIFY(!d.player.playing);
}

// Interrupting emits the request, stops the sound and resets the caption, while automatic play
// stays on.
void TestManualControl::interruptForManualPlayer()
{
    Desk d;
    d.start();
    QVERIFY(d.manual->playNow(d.row("早操")));
    QSignalSpy requested(d.manual, &ManualControl::manualPlayerRequested);
    d.manual->interruptForManualPlayer();
    QCOMPARE(requested.size(), 1);
    QVERIFY(!d.player.playing);
    QCOMPARE(d.header->playListCaption(), QStringLiteral("播放列表"));
    QVERIFY(d.sched->autoPlay()); // the start tick keeps running
}

// Timetable "无" leaves the grid empty; with no row selected, playNow succeeds without touching the
// player and openSource opens nothing.
void TestManualControl::emptyGridDoesNothing()
{
    Desk d;
    d.folder.setAllDays("无");
    d.start();
    d.player.log.clear();
    QVERIFY(d.today->rows().isEmpty());
    QVERIFY(d.manual->playNow(std::nullopt));
    d.manual->openSource(std::nullopt);
    QVERIFY(d.player.log.isEmpty());
    QVERIFY(d.system.opened.isEmpty());
    QVERIFY(d.manual->interruptEnabled());
}

// Each source, URL or file path, is opened in the order asked for.
void TestManualControl::doubleClickOpensSource()
{
    Desk d;
    d.start();
    d.manual->openSource(d.row("电台"));
    d.manual->openSource(d.row("早操"));
    QCOMPARE(d.system.opened, QStringList({"http://127.0.0.1:1/x", "/music/a.mp3"}));
}

QTEST_GUILESS_MAIN(TestManualControl)
#include "tst_manualcontrol.moc"
