// The lane above the schedule and the lockdown, on a virtual clock: announcements over each
// kind of sound and what goes on after them, their order, spoken texts made ready before they
// air; a lockdown that holds the day across programme starts, its all-clear, and a restart in
// the middle of it.
#include "FakePorts.h"
#include "TestDb.h"
#include "TextLengthProbe.h"

#include "announce/EmergencyMode.h"
#include "announce/InterruptibleSound.h"
#include "announce/PriorityLane.h"
#include "manual_player/ManualPlayer.h"
#include "onair/ProgrammeStates.h"
#include "playback/PlayList.h"
#include "playback/Playback.h"
#include "playback/TrackPlayer.h"
#include "scheduler/AsRunLog.h"
#include "scheduler/Scheduler.h"
#include "store/Settings.h"
#include "store/TodaySchedule.h"

#include <QFile>
#include <QtTest>

#include <memory>

using namespace belvox;
using namespace belvox::test;

namespace {

// The fixed day of every test here. The fake clock starts on it, the as-run log is read back for
// it, and a lockdown's start time is compared against it.
const QDate kMonday(2026, 12, 14);
const QString kStream = QStringLiteral("http://127.0.0.1:9/live");

// A program folder with one timetable set for all days: file programmes at 7:00–7:20 and
// 8:00–8:10, and a stream programme of kind "4" at 10:00–10:30. The fake clock starts on kMonday
// at `start`. Call start() before using program; build() alone swaps the assembly without
// rewriting the settings.
struct SchoolDay
{
    explicit SchoolDay(const QTime &start = QTime(6, 50)) : fakes({kMonday, start})
    {
        folder.setAllDays(QStringLiteral("作息"));
        add("早操", {7, 0}, {7, 20}, song("a.mp3"));
        add("第一节", {8, 0}, {8, 10}, song("b.mp3"));
        add("广播", {10, 0}, {10, 30}, kStream, "4");
        // Set before start() builds the program, so every fake MP3 engine made for it reports a
        // default length of 600.
        fakes.setUpMp3 = [](FakeMp3Engine &made) { made.defaultLength = 600; };
    }
    // Writes a probe song of length 600 into the folder and returns its path. The path is returned
    // even if the write fails. The same name again truncates and rewrites the file. It also makes
    // the announcement files.
    QString song(const char *name)
    {
        const QString path = folder.filePath(QString::fromUtf8(name));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(TextLengthProbe::song(600));
        return path;
    }
    void add(const char *name, QTime start, QTime end, const QString &source,
             const char *kind = "1")
    {
        folder.addProgramme(QStringLiteral("作息"), QString::fromUtf8(name), start, end,
                            QString::fromLatin1(kind), source);
    }
    // Rewrites the ini from scratch each time (WriteOnly truncates) and then builds and starts a
    // fresh assembly. A second call therefore acts as a restart on the same folder. The default
    // repeatMinutes=5 is what the five-minute message count in the lockdown test depends on.
    void start(const QByteArray &emergencySection = "repeatMinutes=5\n")
    {
        QFile ini(Settings::iniPath(folder.path()));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[judge]\nstrrqr=2026-12-13\n[Emergency]\n" + emergencySection);
        ini.close();
        build();
        QVERIFY(startProgram(*program));
    }
    void build()
    {
        // The old assembly is destroyed before the new one is made, so the two never exist at
        // once. out and speech are read again afterwards from whatever the fakes hold then.
        program.reset();
        program = std::make_unique<ProgramAssembly>(folder.path(), fakes.ports());
        out = fakes.announcements;
        speech = fakes.speech;
    }
    Scheduler &scheduler() { return program->scheduler(); }
    PriorityLane &lane() { return program->lane(); }
    EmergencyMode &emergency() { return program->emergency(); }
    // The clock moves a minute at a time, and to each start and end, up to `until`; the ticks
    // fire there as the timers would, and each announcement plays to its end meanwhile.
    void runUntil(const QTime &until, bool finishAnnouncements = true)
    {
        while (clock.now().time() < until) {
            if (finishAnnouncements && out->isPlaying())
                out->finish();
            const QTime now = clock.now().time();
            QTime next = std::min(until, now.addSecs(60));
            for (const Programme &p : program->today().rows()) {
                if (p.start > now && p.start < next)
                    next = p.start;
                if (p.end > now && p.end < next)
                    next = p.end;
            }
            clock.setTime(next);
            if (scheduler().endTimer().isActive())
                scheduler().endTick();
            if (scheduler().startTimer().isActive())
                scheduler().startTick();
        }
    }
    // Lines are "programme|detail", or the detail alone when the entry names no programme. The
    // tests compare these strings exactly.
    QStringList logged(const QString &event) const
    {
        QStringList lines;
        for (const AsRunEntry &e : program->log().readDay(kMonday)) {
            if (e.event == event)
                lines << (e.programme.isEmpty() ? e.detail : e.programme + '|' + e.detail);
        }
        return lines;
    }
    // The first row with that name wins; a name not in today's rows gives a default RowStatus.
    // Tests call states().refresh() before reading it.
    RowStatus statusOf(const char *name) const
    {
        for (const Programme &p : program->today().rows()) {
            if (p.name == QString::fromUtf8(name))
                return program->states().statusOf(p.iid);
        }
        return {};
    }
    // File names of the MP3 engine's start and startCued calls, in call order. The name is taken
    // from the word after the command.
    QStringList mp3Starts() const
    {
        QStringList starts;
        for (const QString &call : fakes.mp3->calls) {
            if (call.startsWith(QLatin1String("start ")) ||
                call.startsWith(QLatin1String("startCued ")))
                starts << QFileInfo(call.section(' ', 1)).fileName();
        }
        return starts;
    }
    // Counts every call to the announcement output whose text names a lockdown- file. The tests
    // read this as the number of times the lockdown message aired.
    int messagePlays() const
    {
        int n = 0;
        for (const QString &call : out->calls)
            n += call.contains(QLatin1String("lockdown-")) ? 1 : 0;
        return n;
    }

    TestFolder folder;
    FakePorts fakes;
    // Bound to a member of fakes, which is declared above it and so already built.
    FakeClock &clock = fakes.clock;
    std::unique_ptr<ProgramAssembly> program;
    FakeAnnouncementOutput *out = nullptr;
    FakeSpeechSynth *speech = nullptr;
};

// Priority 0 and volume 80 unless given; the title is the file's base name, and the origin is
// fixed.
Announcement fileAnnouncement(const QString &path, int priority = 0, int volume = 80)
{
    Announcement a;
    a.kind = Announcement::Kind::File;
    a.path = path;
    a.priority = priority;
    a.volumePercent = volume;
    a.title = QFileInfo(path).baseName();
    a.origin = {QStringLiteral("教务处"), QStringLiteral("本机窗口")};
    return a;
}

} // namespace

class TestEmergency : public QObject
{
    Q_OBJECT
private slots:
    void announcementOverEachSource_data();
    void announcementOverEachSource();
    void announcementsQueueByPriority();
    void spokenTextAirsOnlyOnceRendered();
    void programmeDueDuringAnnouncementStartsAfterIt();
    void lockdownHoldsTheDayUntilTheAllClear_data();
    void lockdownHoldsTheDayUntilTheAllClear();
    void lockdownOverAProgrammeOnAir_data();
    void lockdownOverAProgrammeOnAir();
    void lockdownOutlivesARestart();
    void startAndAllClearRefuseTheWrongState();
    void messageFileGoneIsSpokenAgain();
    void messageThatCannotSoundFallsBackToTheTone();
};

void TestEmergency::announcementOverEachSource_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QTime>("at");
    // How long the announcement lasts.
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("paused");
    QTest::addColumn<QString>("resumed");
    QTest::addColumn<bool>("cutShort");

    // At 7:19:50 a 30-second announcement ends at 7:20:20, past the 7:20 end, so nothing resumes
    // and one cut-short is logged. The stream rows expect a stop and a fresh play instead of pause
    // and resume.
    QTest::newRow("file programme goes on") << "programme" << QTime(7, 5) << 30 << "pause"
                                            << "resume" << false;
    QTest::newRow("file programme whose window passes")
        << "programme" << QTime(7, 19, 50) << 30 << "pause"
        << "" << true;
    QTest::newRow("stream programme connects again") << "stream" << QTime(10, 5) << 30 << "stop"
                                                     << "play" << false;
    QTest::newRow("stream programme whose window passes")
        << "stream" << QTime(10, 29, 40) << 30 << "stop"
        << "" << true;
    QTest::newRow("track player goes on") << "tracks" << QTime(9, 0) << 30 << "pause"
                                          << "resume" << false;
    QTest::newRow("manual player goes on") << "manual" << QTime(9, 0) << 30 << "pause"
                                           << "play" << false;
}

void TestEmergency::announcementOverEachSource()
{
    QFETCH(QString, source);
    QFETCH(QTime, at);
    QFETCH(int, seconds);
    QFETCH(QString, paused);
    QFETCH(QString, resumed);
    QFETCH(bool, cutShort);

    SchoolDay day;
    day.start();
    // The manual player is added to the lane as one more source. manualSound is destroyed before
    // day, so the test removes it from the lane at the end.
    FakeMediaDevice manualDevice, recorder;
    ManualPlayer manual(manualDevice, recorder, day.fakes.volume);
    ManualPlayerSound manualSound(manual);
    day.lane().addSource(&manualSound);
    day.runUntil(at);
    // Points at the fake that records the source under test; it is cleared just before the
    // announcement, so value(0) is the source's first reaction.
    QStringList *calls = &day.fakes.mp3->calls;
    if (source == QLatin1String("stream")) {
        calls = &day.fakes.url->calls;
    } else if (source == QLatin1String("tracks")) {
        day.program->playback().playList().append(day.song("c.mp3"));
        QVERIFY(day.program->playback().trackPlayer().playOrResume());
    } else if (source == QLatin1String("manual")) {
        manualDevice.defaultLength = 60000;
        manual.open({day.song("d.mp3")});
        QVERIFY(manual.play());
        calls = &manualDevice.calls;
    }
    if (source == QLatin1String("programme") || source == QLatin1String("stream"))
        QVERIFY(day.scheduler().running());
    calls->clear();

    const QString file = day.song("notice.wav");
    day.lane().enqueue(fileAnnouncement(file, 0, 80));
    // At once, at its own level; what sounded stopped, and nothing starts meanwhile.
    QCOMPARE(day.out->calls, QStringList{QStringLiteral("play %1 cccccccc").arg(file)});
    QCOMPARE(calls->value(0), paused);
    QCOMPARE(day.scheduler().hold(), Scheduler::Hold::Announcement);
    QVERIFY(day.logged("announce").join('\n').contains(QStringLiteral("开始播放")));

    // If the programme's end timer is running, its tick fires before the announcement ends. That
    // lets a window that passed during the announcement close first.
    day.clock.advanceSecs(seconds);
    if (day.scheduler().endTimer().isActive())
        day.scheduler().endTick();
    calls->clear();
    day.out->finish();
    QCOMPARE(day.scheduler().hold(), Scheduler::Hold::None);
    // QStringList::value gives an empty string past the end, so the "" rows assert that no call
    // followed the announcement.
    QCOMPARE(calls->value(0), resumed);
    QCOMPARE(day.logged("cut-short").size(), cutShort ? 1 : 0);
    QVERIFY(day.logged("announce").join('\n').contains(QStringLiteral("播放完毕")));
    day.lane().removeSource(&manualSound);
}

// The first announcement plays at once because the lane is idle. The waiting ones then go by
// priority, and among equal priorities by arrival: 9, then the two 5s in the order given.
void TestEmergency::announcementsQueueByPriority()
{
    SchoolDay day(QTime(9, 0));
    day.start();
    const QString low = day.song("low.wav"), a = day.song("a1.wav"), b = day.song("b1.wav"),
                  urgent = day.song("urgent.wav"), alarm = day.song("alarm.wav");
    day.lane().enqueue(fileAnnouncement(low, 1));
    day.lane().enqueue(fileAnnouncement(a, 5));
    day.lane().enqueue(fileAnnouncement(b, 5));
    day.lane().enqueue(fileAnnouncement(urgent, 9));
    QCOMPARE(day.out->current, low);
    QStringList played;
    for (int i = 0; i < 3; ++i) {
        day.out->finish();
        played << QFileInfo(day.out->current).baseName();
    }
    QCOMPARE(played, (QStringList{"urgent", "a1", "b1"}));

    // The emergency's priority does not wait: what plays is cut and comes again after it.
    day.lane().enqueue(fileAnnouncement(alarm, Announcement::EmergencyPriority));
    QCOMPARE(day.out->current, alarm);
    QVERIFY(day.out->calls.contains(QStringLiteral("stop")));
    day.out->finish();
    QCOMPARE(day.out->current, b);
    day.out->finish();
    QVERIFY(day.lane().idle());

    // One that cannot be played is logged and the next one plays.
    day.out->failing << low;
    day.lane().enqueue(fileAnnouncement(low, 1));
    QVERIFY(day.lane().idle());
    QVERIFY(day.logged("failure").join(QLatin1Char(10)).contains(QStringLiteral("无法播放")));
}

void TestEmergency::spokenTextAirsOnlyOnceRendered()
{
    SchoolDay day(QTime(6, 59));
    // holdBack keeps each rendered text pending until releaseAll(), so the test can see the
    // programme paused while nothing airs yet.
    day.fakes.setUpSpeech = [](FakeSpeechSynth &s) { s.holdBack = true; };
    day.start();
    day.runUntil(QTime(7, 5));
    QVERIFY(day.scheduler().running());
    day.fakes.mp3->calls.clear();
    day.out->calls.clear();

    Announcement spoken;
    spoken.kind = Announcement::Kind::Speech;
    spoken.text = QStringLiteral("请各班班主任到会议室开会");
    spoken.title = QStringLiteral("通知");
    day.lane().enqueue(spoken);
    // The programme stops at once; the text sounds once it is a file.
    QCOMPARE(day.fakes.mp3->calls, QStringList{"pause"});
    QVERIFY(day.out->calls.isEmpty());
    QCOMPARE(day.speech->texts.last(), spoken.text);
    // The second member of the held entry is the path the speech is rendered to. It airs once
    // released, must be larger than a 44-byte WAV header, and is deleted after it plays.
    const QString wav = day.speech->held.last().second;
    day.speech->releaseAll();
    QCOMPARE(day.out->current, wav);
    QVERIFY(QFileInfo(wav).size() > 44);
    day.out->finish();
    QVERIFY(!QFile::exists(wav));
    QCOMPARE(day.fakes.mp3->calls.last(), QStringLiteral("resume"));

    // Speech that cannot be made: logged, and the programme goes on.
    day.speech->holdBack = false;
    day.speech->fail = true;
    day.lane().enqueue(spoken);
    QVERIFY(day.lane().idle());
    QVERIFY(day.logged("failure").join(QLatin1Char(10)).contains(QStringLiteral("无法生成语音")));
    QCOMPARE(day.fakes.mp3->calls.last(), QStringLiteral("resume"));
}

// The clock starts ten seconds before the 7:00 programme, and the announcement is left sounding
// through 7:00. The programme starts only when it finishes, and such a delay is not logged as
// held.
void TestEmergency::programmeDueDuringAnnouncementStartsAfterIt()
{
    SchoolDay day(QTime(6, 59, 50));
    day.start();
    day.lane().enqueue(fileAnnouncement(day.song("notice.wav")));
    day.runUntil(QTime(7, 0, 30), false);
    QVERIFY(!day.scheduler().running());
    QVERIFY(day.mp3Starts().isEmpty());
    day.out->finish();
    QVERIFY(day.scheduler().running());
    QCOMPARE(day.mp3Starts(), QStringList{"a.mp3"});
    QVERIFY(day.logged("held").isEmpty());
}

void TestEmergency::lockdownHoldsTheDayUntilTheAllClear_data()
{
    QTest::addColumn<QTime>("allClearAt");
    QTest::addColumn<QStringList>("startedAfter");
    QTest::addColumn<QStringList>("skipped");

    // 8:05 lies inside the 8:00–8:10 window, so that programme starts after the all-clear. At 8:15
    // both windows have passed and both rows are skipped.
    QTest::newRow("inside the second programme's window")
        << QTime(8, 5) << QStringList{"b.mp3"} << QStringList{"早操|因紧急状态没有播放"};
    QTest::newRow("after both windows")
        << QTime(8, 15) << QStringList()
        << QStringList{"早操|因紧急状态没有播放", "第一节|因紧急状态没有播放"};
}

void TestEmergency::lockdownHoldsTheDayUntilTheAllClear()
{
    QFETCH(QTime, allClearAt);
    QFETCH(QStringList, startedAfter);
    QFETCH(QStringList, skipped);

    SchoolDay day(QTime(6, 55));
    day.start();
    QVERIFY(day.emergency().messagesReady());
    const Origin head{QStringLiteral("王校长"), QStringLiteral("本机窗口")};
    QVERIFY(day.emergency().start(head));
    QCOMPARE(day.messagePlays(), 1);
    QCOMPARE(day.scheduler().hold(), Scheduler::Hold::Emergency);
    day.out->finish();

    // runUntil finishes each lockdown message as it comes, so the repeats are counted without one
    // blocking the next.
    day.runUntil(allClearAt);
    // Nothing started across two programme starts; each one is logged as held once; the
    // message came again every five minutes.
    QVERIFY(day.mp3Starts().isEmpty());
    QVERIFY(!day.scheduler().running());
    QCOMPARE(day.logged("held"), (QStringList{"早操|紧急状态中，节目没有开始播放",
                                              "第一节|紧急状态中，节目没有开始播放"}));
    // For 8:05: 6:55 to 8:05 is 4200 s, and 4200/300 = 14 repeats plus the first message gives 15.
    // For 8:15: 4800/300 = 16, so 17.
    QCOMPARE(day.messagePlays(), 1 + QTime(6, 55).secsTo(allClearAt) / 300);
    QVERIFY(day.logged("emergency").first().contains(QStringLiteral("王校长（本机窗口）")));
    // Today's rows say why.
    day.program->states().refresh();
    QCOMPARE(day.statusOf("早操").state, RowState::Skipped);
    const RowStatus second = day.statusOf("第一节");
    QCOMPARE(second.state, startedAfter.isEmpty() ? RowState::Skipped : RowState::Waiting);
    if (!startedAfter.isEmpty())
        QCOMPARE(second.reason, QStringLiteral("紧急状态中暂停：解除后仍在播放时间内即开始"));

    // The all-clear cuts the message that sounds.
    QVERIFY(day.out->current.contains(QLatin1String("lockdown-")));
    QVERIFY(day.emergency().allClear({QStringLiteral("王校长"), QStringLiteral("托盘菜单")}));
    QVERIFY(day.out->current.contains(QLatin1String("all-clear-")));
    QCOMPARE(day.logged("skip"), skipped);
    day.program->states().refresh();
    QVERIFY(day.statusOf("早操").reason.contains(QStringLiteral("因紧急状态没有播放")));
    // The schedule goes on once the all-clear has sounded.
    QVERIFY(day.mp3Starts().isEmpty());
    day.out->finish();
    QCOMPARE(day.mp3Starts(), startedAfter);
    QCOMPARE(day.scheduler().hold(), Scheduler::Hold::None);
    QCOMPARE(day.logged("all-clear").size(), 1);
    // No more messages after the all-clear.
    const int plays = day.messagePlays();
    day.clock.advanceSecs(20 * 60);
    QCOMPARE(day.messagePlays(), plays);
}

void TestEmergency::lockdownOverAProgrammeOnAir_data()
{
    QTest::addColumn<QTime>("allClearAt");
    QTest::addColumn<bool>("goesOn");

    QTest::newRow("all-clear inside its window") << QTime(7, 15) << true;
    QTest::newRow("all-clear after its window") << QTime(7, 30) << false;
}

void TestEmergency::lockdownOverAProgrammeOnAir()
{
    QFETCH(QTime, allClearAt);
    QFETCH(bool, goesOn);

    // The first programme is on air at 7:05 when the lockdown starts. It gets only a pause, and
    // stays paused across messages until the all-clear.
    SchoolDay day(QTime(6, 59));
    day.start();
    day.runUntil(QTime(7, 5));
    QVERIFY(day.scheduler().running());
    day.fakes.mp3->calls.clear();
    QVERIFY(day.emergency().start({QStringLiteral("保卫处"), QStringLiteral("快捷键")}));
    QCOMPARE(day.fakes.mp3->calls, QStringList{"pause"});
    // Between its messages the programme stays silent.
    day.out->finish();
    QCOMPARE(day.fakes.mp3->calls, QStringList{"pause"});
    // The message that sounds at allClearAt is finished before the all-clear, and the all-clear
    // itself is finished after it. Only then does the programme resume, if 7:20 has not passed.
    day.runUntil(allClearAt);
    day.out->finish();
    QVERIFY(day.emergency().allClear({QStringLiteral("保卫处"), QStringLiteral("快捷键")}));
    day.out->finish();
    QCOMPARE(day.fakes.mp3->calls.contains(QStringLiteral("resume")), goesOn);
    QCOMPARE(day.logged("cut-short").size(), goesOn ? 0 : 1);
    if (!goesOn) {
        day.program->states().refresh();
        QVERIFY(day.statusOf("早操").reason.contains(QStringLiteral("插播期间播放时间已过")));
    }
}

void TestEmergency::lockdownOutlivesARestart()
{
    SchoolDay day(QTime(6, 50));
    day.start();
    // The lockdown begins at 6:50. The restart at 6:58 must keep that start time and origin, not
    // take the time of the restart.
    QVERIFY(day.emergency().start({QStringLiteral("王校长"), QStringLiteral("控制台 10.0.0.5")}));
    day.out->finish();

    // The program ends (or the computer goes down) and starts again before the first bell.
    day.clock.setTime(QTime(6, 58));
    day.start();
    QVERIFY(day.emergency().active());
    QCOMPARE(day.emergency().state().origin.who, QStringLiteral("王校长"));
    QCOMPARE(day.emergency().state().since, QDateTime(kMonday, QTime(6, 50)));
    QCOMPARE(day.messagePlays(), 1);
    QVERIFY(day.logged("emergency").last().contains(QStringLiteral("程序启动时继续紧急状态")));
    day.out->finish();
    day.runUntil(QTime(7, 10));
    QVERIFY(day.mp3Starts().isEmpty());
    QCOMPARE(day.logged("held"), QStringList{"早操|紧急状态中，节目没有开始播放"});

    day.out->finish();
    QVERIFY(day.emergency().allClear({QStringLiteral("王校长"), QStringLiteral("本机窗口")}));
    day.out->finish();
    // At 7:10 the first programme's 7:00–7:20 window is still open, so it starts once the
    // all-clear has sounded. A further restart then finds no lockdown.
    QCOMPARE(day.mp3Starts(), QStringList{"a.mp3"});
    day.start();
    QVERIFY(!day.emergency().active());
    QCOMPARE(day.scheduler().hold(), Scheduler::Hold::None);
}

void TestEmergency::startAndAllClearRefuseTheWrongState()
{
    SchoolDay day(QTime(9, 0));
    day.start();
    const Origin who{QStringLiteral("值班"), QStringLiteral("本机窗口")};
    const Result<void> noEmergency = day.emergency().allClear(who);
    QVERIFY(!noEmergency);
    QCOMPARE(noEmergency.error(), QStringLiteral("当前不在紧急状态"));
    QVERIFY(day.emergency().start(who));
    const Result<void> again = day.emergency().start(who);
    QVERIFY(!again);
    QCOMPARE(again.error(), QStringLiteral("已经处于紧急状态"));
    QCOMPARE(day.logged("emergency").size(), 1);
    // A message still on the air when the next one is due is not doubled.
    day.clock.advanceSecs(5 * 60);
    QVERIFY(day.out->isPlaying());
    QVERIFY(day.lane().waiting().isEmpty());
}

void TestEmergency::messageFileGoneIsSpokenAgain()
{
    SchoolDay day(QTime(9, 0));
    day.start();
    QVERIFY(day.emergency().messagesReady());
    // All rendered lockdown messages are removed from the announcements folder. Starting must
    // render the text once more rather than log a failure.
    for (const QFileInfo &f : QDir(day.folder.filePath(QStringLiteral("announcements")))
                                  .entryInfoList({QStringLiteral("lockdown-*.wav")}))
        QVERIFY(QFile::remove(f.filePath()));
    const int spoken = day.speech->texts.size();
    QVERIFY(day.emergency().start({QStringLiteral("值班"), QStringLiteral("本机窗口")}));
    // The text is spoken anew and sounds; nothing is logged as failed.
    QCOMPARE(day.speech->texts.size(), spoken + 1);
    QVERIFY(day.out->isPlaying());
    QVERIFY(day.logged("failure").isEmpty());
}

void TestEmergency::messageThatCannotSoundFallsBackToTheTone()
{
    // No speech on this computer: the message never becomes a file.
    SchoolDay day(QTime(9, 0));
    // Every speech render fails, so messagesReady() stays false before the lockdown starts.
    day.fakes.setUpSpeech = [](FakeSpeechSynth &s) { s.fail = true; };
    day.start();
    QVERIFY(!day.emergency().messagesReady());
    QVERIFY(day.emergency().start({QStringLiteral("值班"), QStringLiteral("本机窗口")}));
    // The alarm tone sounds in its place, and the failure is told.
    QVERIFY(day.out->current.endsWith(QLatin1String("alarm-tone.wav")));
    QFile tone(day.out->current);
    QVERIFY(tone.open(QIODevice::ReadOnly));
    const QByteArray head = tone.read(44);
    QVERIFY(head.startsWith("RIFF") && head.mid(8, 8) == "WAVEfmt ");
    // 44 + 22050·2·3 = 132344 bytes. The header is checked for RIFF at the start and "WAVEfmt " at
    // offset 8.
    QCOMPARE(tone.size(), 44 + 22050 * 2 * 3);
    QVERIFY(day.logged("failure").join(QLatin1Char(10)).contains(QStringLiteral("无法生成语音")));
    QCOMPARE(day.scheduler().hold(), Scheduler::Hold::Emergency);
}

QTEST_GUILESS_MAIN(TestEmergency)
#include "tst_emergency.moc"
