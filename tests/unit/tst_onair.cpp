// What the window tells about the day, worked out from the as-run record: the state of each
// programme, the failures put to the programme on air, and the countdown before a shutdown.
#include "FakeClock.h"
#include "FakeProgrammePlayer.h"
#include "FakePrompts.h"
#include "FakeSystem.h"
#include "StartupSteps.h"
#include "TestDb.h"
#include "TodayStores.h"

#include "onair/FailureNotices.h"
#include "onair/OnAirFailures.h"
#include "onair/ProgrammeStates.h"
#include "scheduler/AsRunLog.h"
#include "scheduler/DayBuilder.h"
#include "scheduler/ManualControl.h"
#include "scheduler/Scheduler.h"
#include "scheduler/StartupRun.h"
#include "scheduler/TodayHeader.h"
#include "shell/ShutdownCountdown.h"
#include "store/Settings.h"

#include <QFile>
#include <QtTest>

#include <memory>

using namespace belvox;
using namespace belvox::test;

namespace {

const QDate kMonday(2026, 12, 14);
const QString kStream = QStringLiteral("http://127.0.0.1:9/live");

// A school day run by the real scheduler on a virtual clock, over a playing facility that
// records what it is asked (a source naming "missing" gives nothing to play).
struct SchoolDay : TodayStores
{
    explicit SchoolDay(const QTime &start = QTime(6, 50)) : clock({kMonday, start}), player(clock)
    {
        folder.setAllDays(QStringLiteral("作息"));
        add("早操", {7, 0}, {7, 20}, "/m/a.mp3");
        add("缺失", {8, 0}, {8, 10}, "/m/missing.mp3");
        add("长节目", {9, 0}, {9, 30}, "/m/long.mp3");
        add("重叠", {9, 10}, {9, 20}, "/m/short.mp3");
        add("广播", {10, 0}, {10, 30}, kStream, "4");
        add("眼保健操", {11, 0}, {11, 5}, "/m/eyes.mp3");
        add("眼保健操", {15, 0}, {15, 5}, "/m/eyes.mp3");
        add("放学", {16, 0}, {16, 10}, "/m/home.mp3");
    }
    void add(const char *name, QTime start, QTime end, const QString &source,
             const char *kind = "1")
    {
        folder.addProgramme(QStringLiteral("作息"), QString::fromUtf8(name), start, end,
                            QString::fromLatin1(kind), source);
    }
    void start()
    {
        QFile ini(Settings::iniPath(folder.path()));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[judge]\nstrrqr=2026-12-13\n");
        ini.close();
        settings = std::make_unique<Settings>(Settings::iniPath(folder.path()));
        log = std::make_unique<AsRunLog>(folder.path(), clock);
        days = std::make_unique<DayBuilder>(DayBuilder::Deps{
            clock, today, holidays, plan, *settings, player, prompts, *log, header});
        scheduler = std::make_unique<Scheduler>(
            Scheduler::Deps{clock, today, *days, *settings, player, *log, header});
        manual = std::make_unique<ManualControl>(*scheduler, header, player, system, *log);
        failures = std::make_unique<OnAirFailures>(*scheduler, *manual, *log);
        states = std::make_unique<ProgrammeStates>(
            ProgrammeStates::Deps{clock, today, *scheduler, *log});
        StartupRun startup(
            {clock, db, today, *days, header, *settings, player, *scheduler, *log, folder.path()});
        QVERIFY(runStartup(startup));
    }
    // The clock jumps from one start or end to the next, the ticks fire there as the timers
    // would.
    void runUntil(const QTime &until)
    {
        while (clock.now().time() < until) {
            const QTime now = clock.now().time();
            QTime next = until;
            for (const Programme &p : today.rows()) {
                if (p.start > now && p.start < next)
                    next = p.start;
            }
            if (const auto &running = scheduler->running(); running && running->end > now)
                next = std::min(next, running->end);
            clock.setTime(next);
            if (scheduler->endTimer().isActive())
                scheduler->endTick();
            if (scheduler->startTimer().isActive())
                scheduler->startTick();
            states->refresh();
        }
    }
    RowStatus statusOf(const QString &name, int nth = 0) const
    {
        for (const Programme &p : today.rows()) {
            if (p.name == name && nth-- == 0)
                return states->statusOf(p.iid);
        }
        return {RowState::Waiting, QStringLiteral("no such row")};
    }
    QStringList logged(const QString &event) const
    {
        QStringList out;
        for (const AsRunEntry &e : log->readDay(kMonday)) {
            if (e.event == event)
                out << e.programme + QLatin1Char('|') + e.detail;
        }
        return out;
    }

    TestFolder folder;
    FakeClock clock;
    FakeProgrammePlayer player;
    FakePrompts prompts;
    FakeSystem system;
    TodayHeader header{clock};
    std::unique_ptr<Settings> settings;
    std::unique_ptr<AsRunLog> log;
    std::unique_ptr<DayBuilder> days;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<ManualControl> manual;
    std::unique_ptr<OnAirFailures> failures;
    std::unique_ptr<ProgrammeStates> states;
};

// The day up to 15:30 with a stream that fails while it is on air (every attempt reported).
void runTheDay(SchoolDay &day)
{
    day.runUntil(QTime(10, 5));
    QVERIFY(day.scheduler->running());
    for (int attempt = 0; attempt < 5; ++attempt)
        day.failures->report(kStream, QStringLiteral("Could not connect: Connection refused"));
    day.runUntil(QTime(15, 30));
}

} // namespace

class TestOnAir : public QObject
{
    Q_OBJECT
private slots:
    void rowStates_data();
    void rowStates();
    void statesComeBackAfterRestart();
    void onAirRowAndPassedWindows();
    void checkLineMarksRowAhead();
    void failuresAreNamedAndLoggedOncePerCause();
    void noticesUntilAcknowledged();
    void countdown_data();
    void countdown();
    void failureCauseInOperatorsWords_data();
    void failureCauseInOperatorsWords();
};

void TestOnAir::failureCauseInOperatorsWords_data()
{
    QTest::addColumn<SourceKind>("kind");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("cause");
    QTest::newRow("stream, with the player's debugging text")
        << SourceKind::Broadcast
        << "网络广播连接失败或中断：Internal data stream error. "
           "(../libs/gst/base/gstbasesrc.c(3132): "
           "gst_base_src_loop (): /GstPlayBin:playbin2/GstURIDecodeBin:uridecodebin2/"
           "GstSoupHTTPSrc:source:\nstreaming stopped, reason error (-5))"
        << "网络广播连接失败或中断：Internal data stream error.";
    QTest::newRow("empty folder") << SourceKind::Folder << "nothing to play"
                                  << "文件夹中没有可播放的文件";
    QTest::newRow("file that will not decode")
        << SourceKind::File << "not an audio file (../x.c(1): y)"
        << "无法播放：not an audio file";
}

void TestOnAir::failureCauseInOperatorsWords()
{
    QFETCH(SourceKind, kind);
    QFETCH(QString, detail);
    QFETCH(QString, cause);
    Programme p;
    p.kind = kind;
    AsRunEntry entry;
    entry.detail = detail;
    QCOMPARE(ProgrammeStates::failureCause(entry, p), cause);
}

void TestOnAir::rowStates_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("reason");
    QTest::newRow("played") << "早操" << 0 << int(RowState::Played) << "已播放 07:00:00–07:20:00";
    QTest::newRow("missing file") << "缺失" << 0 << int(RowState::Failed)
                                  << "播放失败：文件不存在或无法读取";
    QTest::newRow("played over another")
        << "长节目" << 0 << int(RowState::Played) << "已播放 09:00:00–09:30:00";
    QTest::newRow("skipped by overlap")
        << "重叠" << 0 << int(RowState::Skipped) << "未播放：它的播放时间内「长节目」正在播放";
    QTest::newRow("dead stream") << "广播" << 0 << int(RowState::Failed)
                                 << "播放失败：网络广播连接失败或中断：Could not connect";
    QTest::newRow("same programme twice, first played")
        << "眼保健操" << 0 << int(RowState::Played) << "已播放 11:00:00–11:05:00";
    QTest::newRow("same programme twice, second played")
        << "眼保健操" << 1 << int(RowState::Played) << "已播放 15:00:00–15:05:00";
    QTest::newRow("waiting") << "放学" << 0 << int(RowState::Waiting) << "等待 16:00:00 开始";
}

void TestOnAir::rowStates()
{
    QFETCH(QString, name);
    QFETCH(int, nth);
    QFETCH(int, state);
    QFETCH(QString, reason);
    SchoolDay day;
    day.start();
    runTheDay(day);
    const RowStatus status = day.statusOf(name, nth);
    QVERIFY2(status.reason.startsWith(reason), qPrintable(status.reason));
    QCOMPARE(int(status.state), state);
    // The stored status stays as the statements made it.
    for (const Programme &p : day.today.rows()) {
        if (p.name == name && p.end < QTime(15, 30))
            QCOMPARE(p.status, PlayStatus::Played);
    }
}

// The log is the record: a program started again on the same day shows the same states.
void TestOnAir::statesComeBackAfterRestart()
{
    SchoolDay day;
    day.start();
    runTheDay(day);
    ProgrammeStates again({day.clock, day.today, *day.scheduler, *day.log});
    for (const Programme &p : day.today.rows()) {
        QCOMPARE(int(again.statusOf(p.iid).state), int(day.states->statusOf(p.iid).state));
        QCOMPARE(again.statusOf(p.iid).reason, day.states->statusOf(p.iid).reason);
    }
}

// Started late in the day: what passed before the schedule was built, what is on air.
void TestOnAir::onAirRowAndPassedWindows()
{
    SchoolDay day(QTime(9, 5));
    day.start();
    QCOMPARE(int(day.statusOf("早操").state), int(RowState::Skipped));
    QCOMPARE(day.statusOf("早操").reason, QStringLiteral("未播放：导入今日时间表时播放时间已过"));
    day.runUntil(QTime(9, 6));
    QCOMPARE(int(day.statusOf("长节目").state), int(RowState::OnAir));
    QCOMPARE(day.statusOf("长节目").reason, QStringLiteral("正在播放，09:30:00 结束"));
    // Its window open while another plays: it waits.
    day.runUntil(QTime(9, 12));
    QCOMPARE(day.statusOf("重叠").reason, QStringLiteral("播放时间已到，等待开始"));
    // Automatic play off: the programme on air is cut short and never reads as played, not
    // even after its end second; a window that passes unplayed says so.
    day.manual->toggleAutoPlay();
    QCOMPARE(int(day.statusOf("长节目").state), int(RowState::Skipped));
    QCOMPARE(day.statusOf("长节目").reason,
             QStringLiteral("已中断：09:12:00 停止自动播放，没有播完"));
    day.runUntil(QTime(9, 31));
    QCOMPARE(int(day.statusOf("长节目").state), int(RowState::Skipped));
    QVERIFY(day.statusOf("长节目").reason.startsWith(QStringLiteral("已中断")));
    day.clock.setTime(QTime(10, 40));
    day.states->refresh();
    QCOMPARE(int(day.statusOf("广播").state), int(RowState::Skipped));
    QCOMPARE(day.statusOf("广播").reason, QStringLiteral("播放时间已过，未播放"));
}

// A check that found a problem marks the row until the source passes again.
void TestOnAir::checkLineMarksRowAhead()
{
    SchoolDay day;
    day.start();
    day.log->write(QStringLiteral("check"), QStringLiteral("作息"), QStringLiteral("放学"),
                   QStringLiteral("/m/home.mp3"),
                   ProgrammeStates::checkFailedPrefix() +
                       QStringLiteral("文件不存在：/m/home.mp3"));
    QCOMPARE(int(day.statusOf("放学").state), int(RowState::CheckFailed));
    QCOMPARE(day.statusOf("放学").reason, QStringLiteral("检查未通过：文件不存在：/m/home.mp3"));
    // Both programmes of one source share its check.
    day.log->write(QStringLiteral("check"), QStringLiteral("作息"), QStringLiteral("眼保健操"),
                   QStringLiteral("/m/eyes.mp3"),
                   ProgrammeStates::checkFailedPrefix() + QStringLiteral("文件是空的"));
    QCOMPARE(int(day.statusOf("眼保健操", 0).state), int(RowState::CheckFailed));
    QCOMPARE(int(day.statusOf("眼保健操", 1).state), int(RowState::CheckFailed));
    day.log->write(QStringLiteral("check"), QStringLiteral("作息"), QStringLiteral("放学"),
                   QStringLiteral("/m/home.mp3"), ProgrammeStates::checkPassed());
    QCOMPARE(int(day.statusOf("放学").state), int(RowState::Waiting));
}

// Each attempt of a dead stream is reported; the log gets one line, with the programme's
// names, per programme on air; a failure with nothing on air keeps its names empty.
void TestOnAir::failuresAreNamedAndLoggedOncePerCause()
{
    SchoolDay day(QTime(9, 59, 50));
    day.start();
    day.runUntil(QTime(10, 0, 2));
    QCOMPARE(day.scheduler->running()->name, QStringLiteral("广播"));
    for (int i = 0; i < 4; ++i)
        day.failures->report(kStream, QStringLiteral("Could not connect (attempt %1)").arg(i));
    const QStringList lines = day.logged(QStringLiteral("failure"));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first(),
             QStringLiteral("广播|网络广播连接失败或中断：Could not connect (attempt 0)"));
    const AsRunEntry entry = day.log->readDay(kMonday).constLast();
    QCOMPARE(entry.timetable, QStringLiteral("作息"));
    QCOMPARE(entry.source, kStream);

    day.runUntil(QTime(10, 31));
    QVERIFY(!day.scheduler->running());
    day.failures->report(QStringLiteral("/m/x.mp3"), QStringLiteral("decoding error"));
    day.failures->report(QStringLiteral("/m/x.mp3"), QStringLiteral("decoding error"));
    day.failures->report(QStringLiteral("/m/y.mp3"), QStringLiteral("decoding error"));
    const QList<AsRunEntry> all = day.log->readDay(kMonday);
    QStringList unnamed;
    for (const AsRunEntry &e : all) {
        if (e.event == QLatin1String("failure") && e.programme.isEmpty())
            unnamed << e.source;
    }
    QCOMPARE(unnamed, (QStringList{"/m/x.mp3", "/m/y.mp3"}));
}

void TestOnAir::noticesUntilAcknowledged()
{
    SchoolDay day(QTime(7, 59, 55));
    day.start();
    FailureNotices notices(*day.log, day.today);
    QSignalSpy changed(&notices, &FailureNotices::changed);
    day.runUntil(QTime(8, 0, 5));
    QCOMPARE(notices.notices().size(), 1);
    QCOMPARE(notices.notices().first().programme, QStringLiteral("缺失"));
    QCOMPARE(notices.notices().first().text, QStringLiteral("播放失败：文件不存在或无法读取"));
    // The same failure again while shown: no second notice.
    day.log->write(QStringLiteral("failure"), QStringLiteral("作息"), QStringLiteral("缺失"),
                   QStringLiteral("/m/missing.mp3"),
                   QStringLiteral("the source gave nothing to play"));
    QCOMPARE(notices.notices().size(), 1);
    QCOMPARE(changed.count(), 1);
    // Lines of no programme, and checks that passed, are no failures of a programme.
    day.log->failure(QStringLiteral("autoaudiosink"), QStringLiteral("no sound device: none"));
    day.log->write(QStringLiteral("check"), QStringLiteral("作息"), QStringLiteral("放学"),
                   QStringLiteral("/m/home.mp3"), ProgrammeStates::checkPassed());
    QCOMPARE(notices.notices().size(), 1);
    notices.acknowledgeAll();
    QVERIFY(notices.notices().isEmpty());
    day.log->write(QStringLiteral("check"), QStringLiteral("作息"), QStringLiteral("放学"),
                   QStringLiteral("/m/home.mp3"),
                   ProgrammeStates::checkFailedPrefix() + QStringLiteral("文件不存在"));
    QCOMPARE(notices.notices().size(), 1);
    QCOMPARE(notices.notices().first().text, QStringLiteral("检查未通过：文件不存在"));
}

void TestOnAir::countdown_data()
{
    QTest::addColumn<QString>("operatorDoes"); // "", "now", "cancel"
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QStringList>("shutdowns");
    QTest::newRow("nobody there: after 30 s") << "" << 30 << QStringList{"timed"};
    QTest::newRow("29 s are not enough") << "" << 29 << QStringList{};
    QTest::newRow("立即关机") << "now" << 3 << QStringList{"timed"};
    QTest::newRow("取消") << "cancel" << 40 << QStringList{};
}

void TestOnAir::countdown()
{
    QFETCH(QString, operatorDoes);
    QFETCH(int, ticks);
    QFETCH(QStringList, shutdowns);
    QTemporaryDir dir;
    FakeClock clock({kMonday, QTime(20, 0, 5)});
    AsRunLog log(dir.path(), clock);
    QStringList done;
    ShutdownCountdown countdown(clock, log, [&](const QString &reason) { done << reason; });
    QSignalSpy left(&countdown, &ShutdownCountdown::secondsLeftChanged);
    countdown.request(ShutdownCountdown::Kind::Timed, QStringLiteral("timed"));
    QVERIFY(countdown.isCounting());
    QCOMPARE(countdown.text(), QStringLiteral("将在 30 秒后关机"));
    if (operatorDoes == QLatin1String("now"))
        countdown.shutdownNow();
    else if (operatorDoes == QLatin1String("cancel"))
        countdown.cancel();
    for (int i = 0; i < ticks; ++i)
        countdown.tick();
    QCOMPARE(done, shutdowns);
    if (operatorDoes.isEmpty() && ticks == 29)
        QCOMPARE(countdown.text(), QStringLiteral("将在 1 秒后关机"));
    if (operatorDoes != QLatin1String("cancel"))
        return;
    // Cancelled for today: logged, and not asked again today; the other kind still is, and
    // tomorrow this one is again.
    QCOMPARE(log.readDay(kMonday).constLast().event, QStringLiteral("shutdown-cancelled"));
    countdown.request(ShutdownCountdown::Kind::Timed, QStringLiteral("timed"));
    QVERIFY(!countdown.isCounting());
    countdown.request(ShutdownCountdown::Kind::AfterTheDay, QStringLiteral("after"));
    QVERIFY(countdown.isCounting());
    countdown.cancel();
    clock.advanceSecs(24 * 3600);
    countdown.request(ShutdownCountdown::Kind::Timed, QStringLiteral("timed"));
    QVERIFY(countdown.isCounting());
}

QTEST_GUILESS_MAIN(TestOnAir)
#include "tst_onair.moc"
