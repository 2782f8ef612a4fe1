// What the window tells about the day, worked out from the as-run record: the state of each
// programme, the failures put to the programme on air, and the countdown before a shutdown.
#include "FakePorts.h"
#include "FakeProgrammePlayer.h"
#include "TestDb.h"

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

// A school day run by the program on a virtual clock, its scheduler driving a playing facility
// that records what it is asked (a source naming "missing" gives nothing to play).
struct SchoolDay
{
    // Members are built in declaration order, so clock, bound to fakes.clock, is ready before
    // player gets it; moving player above clock would hand it an unbound reference. The default
    // start, 06:50, comes before the first row at 07:00, so every row begins the day waiting.
    explicit SchoolDay(const QTime &start = QTime(6, 50)) : fakes({kMonday, start}), player(clock)
    {
        folder.setAllDays(QStringLiteral("作息"));
        // Each test relies on this layout. 长节目 covers 09:00–09:30, and 重叠 (09:10–09:20) lies
        // inside it, which produces the overlap skip. 缺失's source names "missing", so the fake
        // player has nothing to play. The two 眼保健操 rows share one source, which tests nth lookups
        // and shared checks.
        add("早操", {7, 0}, {7, 20}, "/m/a.mp3");
        add("缺失", {8, 0}, {8, 10}, "/m/missing.mp3");
        add("长节目", {9, 0}, {9, 30}, "/m/long.mp3");
        add("重叠", {9, 10}, {9, 20}, "/m/short.mp3");
        // Kind "4" goes with the stream source and kind "3" with the folder below. Every other row
        // takes the default "1" with a single file.
        add("广播", {10, 0}, {10, 30}, kStream, "4");
        add("眼保健操", {11, 0}, {11, 5}, "/m/eyes.mp3");
        add("课间音乐", {13, 0}, {13, 10}, "/m/folder", "3");
        add("眼保健操", {15, 0}, {15, 5}, "/m/eyes.mp3");
        add("放学", {16, 0}, {16, 10}, "/m/home.mp3");
    }
    // Rows must be added before start() or build() to be part of the built day.
    // rowStatesRebuiltFromTheLog adds 晨读 that way. Names pass through fromUtf8, so the Chinese
    // literals keep their characters.
    void add(const char *name, QTime start, QTime end, const QString &source,
             const char *kind = "1")
    {
        folder.addProgramme(QStringLiteral("作息"), QString::fromUtf8(name), start, end,
                            QString::fromLatin1(kind), source);
    }
    void start()
    {
        // The settings file is written before build(), so the assembly finds it when it is made.
        // WriteOnly replaces whatever an earlier start left there.
        QFile ini(Settings::iniPath(folder.path()));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[judge]\nstrrqr=2026-12-13\n");
        ini.close();
        // A failing QVERIFY inside this void helper returns from start() only. QTest records the
        // failure, but the calling test carries on.
        build();
        QVERIFY(startProgram(*program));
    }
    // The program over the folder; started again, it reads the day's record back.
    void build()
    {
        // The old assembly is destroyed before the new one is made, so two never exist over the
        // same folder at once. The raw pointers below point into it and dangle until they are
        // taken again here.
        program.reset();
        // The new assembly gets the same fakes and player as the old one, and the same clock. A
        // restart therefore keeps the virtual time, and only the log carries the day across.
        program = std::make_unique<ProgramAssembly>(folder.path(), fakes.ports(&player));
        log = &program->log();
        events = &program->events();
        scheduler = &program->scheduler();
        manual = &program->manual();
        failures = &program->failures();
        states = &program->states();
        today = &program->today();
    }
    // The clock jumps from one start or end to the next, the ticks fire there as the timers
    // would.
    void runUntil(const QTime &until)
    {
        // Each pass moves the clock to the earliest of three times: the next row start after now,
        // the running programme's end, or until. Every move is strictly forward, so the loop ends
        // exactly at until. From 06:50 to 08:30 the stops are 07:00, 07:20 (早操 ends), 08:00, 08:10
        // and 08:30. If until is not after now, nothing happens.
        while (clock.now().time() < until) {
            const QTime now = clock.now().time();
            QTime next = until;
            for (const Programme &p : today->rows()) {
                if (p.start > now && p.start < next)
                    next = p.start;
            }
            // The running programme's end also counts as a stop, because no row start marks it.
            // Without it, an end second falling between two starts would be skipped.
            if (const auto &running = scheduler->running(); running && running->end > now)
                next = std::min(next, running->end);
            clock.setTime(next);
            // A tick fires only when the scheduler has armed its timer, as a real timeout would.
            // The end tick runs before the start tick, so at a second where one programme ends and
            // another begins, the ending is handled first.
            if (scheduler->endTimer().isActive())
                scheduler->endTick();
            if (scheduler->startTimer().isActive())
                scheduler->startTick();
            // The row states are refreshed after every step, so a state that depends only on the
            // time is current when the loop returns.
            states->refresh();
        }
    }
    // nth counts rows of that name in table order. With nth 1, the first match tests 1 == 0 and
    // drops nth to 0, and the second match is returned. An unknown name returns a Waiting status
    // with a telltale reason, so a mistyped name fails on the reason instead of crashing.
    RowStatus statusOf(const QString &name, int nth = 0) const
    {
        for (const Programme &p : today->rows()) {
            if (p.name == name && nth-- == 0)
                return states->statusOf(p.iid);
        }
        return {RowState::Waiting, QStringLiteral("no such row")};
    }
    QStringList logged(const QString &event) const
    {
        // The day's whole log is read from disk on every call. Each matching entry becomes
        // "programme|detail", so a test can compare names and details in one string.
        QStringList out;
        for (const AsRunEntry &e : log->readDay(kMonday)) {
            if (e.event == event)
                out << e.programme + QLatin1Char('|') + e.detail;
        }
        return out;
    }
    // A check of a programme's source as the check before air tells it; an empty problem:
    // it passed.
    void tellCheck(const QString &name, const QString &source, const QString &problem)
    {
        // The loop keeps the last row with the name. For 眼保健操 that is the second row. An unknown
        // name leaves a default Programme.
        Programme p;
        for (const Programme &row : today->rows()) {
            if (row.name == name)
                p = row;
        }
        Event check = Event::about(EventKind::Check, p);
        check.source = source;
        // A passing check carries only the passed text. A failing one carries the failed prefix
        // with its last character cut off, and the problem itself goes in the cause.
        check.detail = problem.isEmpty() ? checkPassedText() : checkFailedPrefix().chopped(1);
        if (!problem.isEmpty())
            check.cause = {EventCause::Kind::CheckFailed, problem};
        // Nothing is called on the states or notices directly. They learn of the check only from
        // the published event, as they would from the real check before air.
        events->publish(check);
    }

    // Reverse destruction order takes program down first, before the player and fakes it was given
    // through fakes.ports(&player).
    TestFolder folder;
    FakePorts fakes;
    FakeClock &clock = fakes.clock;
    FakeProgrammePlayer player;
    std::unique_ptr<ProgramAssembly> program;
    // These are borrowed from program and are set again by every build().
    AsRunLog *log = nullptr;
    EventHub *events = nullptr;
    Scheduler *scheduler = nullptr;
    ManualControl *manual = nullptr;
    OnAirFailures *failures = nullptr;
    ProgrammeStates *states = nullptr;
    TodaySchedule *today = nullptr;
};

// The day up to 15:30 with a stream that fails while it is on air (every attempt reported).
void runTheDay(SchoolDay &day)
{
    // 10:05 lies inside 广播's window (10:00–10:30), so the failures below go to the stream
    // programme on air.
    day.runUntil(QTime(10, 5));
    QVERIFY(day.scheduler->running());
    // The same source is reported five times. As failuresAreNamedAndLoggedOncePerCause shows,
    // repeats of one cause give a single log line.
    for (int attempt = 0; attempt < 5; ++attempt)
        day.failures->report(kStream, QStringLiteral("Could not connect: Connection refused"));
    // 15:30 is past the second 眼保健操 (15:00–15:05) but before 放学 at 16:00, so 放学 is still waiting
    // when the tests look.
    day.runUntil(QTime(15, 30));
}

// Every row's state and reason.
QHash<int, QString> statesOf(SchoolDay &day)
{
    // Entries are keyed by iid, so comparing two of these maps compares every row's state and
    // reason, and rows must keep their iids across a restart.
    QHash<int, QString> out;
    for (const Programme &p : day.today->rows()) {
        const RowStatus status = day.states->statusOf(p.iid);
        out.insert(p.iid,
                   ProgrammeStates::stateName(status.state) + QLatin1Char('|') + status.reason);
    }
    return out;
}

QStringList noticesOf(SchoolDay &day)
{
    // The notice's time is part of each string, so a notice brought back after a restart must keep
    // the moment it was raised, not the restart time.
    QStringList out;
    for (const FailureNotices::Notice &n : day.program->notices().notices())
        out << n.time.toString(QStringLiteral("HH:mm:ss ")) + n.programme + QLatin1Char(' ') +
                   n.text;
    return out;
}

} // namespace

// QTest pairs each slot with the slot of the same name ending in _data and runs it once per data
// row.
class TestOnAir : public QObject
{
    Q_OBJECT
private slots:
    void rowStates_data();
    void rowStates();
    void statesComeBackAfterRestart();
    void rowStatesRebuiltFromTheLog_data();
    void rowStatesRebuiltFromTheLog();
    void logOfTheOlderFormat_data();
    void logOfTheOlderFormat();
    void eventsOfAStartAnEndAndAFailure();
    void onAirRowAndPassedWindows();
    void checkLineMarksRowAhead();
    void failuresAreNamedAndLoggedOncePerCause();
    void failureOnAir_data();
    void failureOnAir();
    void noticesUntilAcknowledged();
    void countdown_data();
    void countdown();
    void failureCauseInOperatorsWords_data();
    void failureCauseInOperatorsWords();
};

// Each row gives a raw detail and the sentence expected back. For the stream and the file, the
// parenthesised tail with source paths is expected to be dropped. For the folder, a fixed sentence
// takes the detail's place.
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
    // Only the programme's kind and the entry's detail are set, so the cause must come from those
    // two fields alone.
    Programme p;
    p.kind = kind;
    AsRunEntry entry;
    entry.detail = detail;
    QCOMPARE(ProgrammeStates::failureCause(entry, p), cause);
}

// Reasons are compared as prefixes (see rowStates). The dead stream's reason stops at "Could not
// connect" although the reported text goes on.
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
    // A prefix is enough here. The full reason is printed when it does not match.
    QVERIFY2(status.reason.startsWith(reason), qPrintable(status.reason));
    QCOMPARE(int(status.state), state);
    // The stored status stays as the statements made it.
    for (const Programme &p : day.today->rows()) {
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
    const QHash<int, QString> before = statesOf(day);
    // Building again without moving the clock restarts the program at 15:30. startProgram must
    // then rebuild every state from what the first run logged.
    day.build();
    QVERIFY(startProgram(*day.program));
    QCOMPARE(statesOf(day), before);
}

// Unlike rowStates, these reasons are compared in full.
void TestOnAir::rowStatesRebuiltFromTheLog_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("reason");
    // 晨读, added by the test at 06:00–06:10, had already passed at the 06:50 start.
    QTest::newRow("passed before the day was built")
        << "晨读" << 0 << int(RowState::Skipped) << "未播放：导入今日时间表时播放时间已过";
    QTest::newRow("played") << "早操" << 0 << int(RowState::Played) << "已播放 07:00:00–07:20:00";
    QTest::newRow("failed: missing file")
        << "缺失" << 0 << int(RowState::Failed) << "播放失败：文件不存在或无法读取";
    QTest::newRow("stopped") << "长节目" << 0 << int(RowState::Skipped)
                             << "已中断：09:12:00 停止自动播放，没有播完";
    QTest::newRow("skipped by overlap")
        << "重叠" << 0 << int(RowState::Skipped) << "未播放：它的播放时间内「长节目」正在播放";
    QTest::newRow("failed: dead stream")
        << "广播" << 0 << int(RowState::Failed)
        << "播放失败：网络广播连接失败或中断：Could not connect: Connection refused";
    QTest::newRow("same programme twice, first")
        << "眼保健操" << 0 << int(RowState::Played) << "已播放 11:00:00–11:05:00";
    QTest::newRow("same programme twice, second")
        << "眼保健操" << 1 << int(RowState::Played) << "已播放 15:00:00–15:05:00";
    QTest::newRow("waiting") << "放学" << 0 << int(RowState::Waiting) << "等待 16:00:00 开始";
}

// A day with a row passed at the rebuild, one played, two failed, one stopped by the operator
// and one overlapped; the program ends at 15:30 and starts again: every row reads as before,
// from the log alone, and the failure strip shows what was still unread.
void TestOnAir::rowStatesRebuiltFromTheLog()
{
    QFETCH(QString, name);
    QFETCH(int, nth);
    QFETCH(int, state);
    QFETCH(QString, reason);
    SchoolDay day;
    day.add("晨读", {6, 0}, {6, 10}, "/m/r.mp3");
    day.start();
    // Automatic play is turned off at 09:12, while 长节目 is on air, and back on at 09:25. That stops
    // 长节目 early, and 广播 can still start at 10:00.
    day.runUntil(QTime(9, 12));
    day.manual->toggleAutoPlay();
    day.runUntil(QTime(9, 25));
    day.manual->toggleAutoPlay();
    runTheDay(day);
    const QHash<int, QString> before = statesOf(day);
    const QStringList noticesBefore = noticesOf(day);
    // The two notices are the failures of 缺失 and 广播, neither acknowledged.
    QCOMPARE(noticesBefore.size(), 2);

    // The program goes first, so nothing reacts to the clock's jump to 15:40. The new assembly
    // then starts with only the log to go on.
    day.program.reset();
    day.clock.setTime(QTime(15, 40));
    day.build();
    QVERIFY(startProgram(*day.program));
    const RowStatus status = day.statusOf(name, nth);
    QCOMPARE(status.reason, reason);
    QCOMPARE(int(status.state), state);
    QCOMPARE(statesOf(day), before);
    // The notices, times included, come back as they were.
    QCOMPARE(noticesOf(day), noticesBefore);
}

void TestOnAir::logOfTheOlderFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("reason");
    QTest::newRow("played") << "早操" << 0 << int(RowState::Played) << "已播放 07:00:00–07:20:00";
    QTest::newRow("nothing to play")
        << "缺失" << 0 << int(RowState::Failed) << "播放失败：文件不存在或无法读取";
    QTest::newRow("stopped") << "长节目" << 0 << int(RowState::Skipped)
                             << "已中断：09:12:00 停止自动播放，没有播完";
    QTest::newRow("overlapped while another played")
        << "重叠" << 0 << int(RowState::Skipped) << "未播放：它的播放时间内「长节目」正在播放";
    QTest::newRow("marked when another ended")
        << "广播" << 0 << int(RowState::Skipped) << "未播放：「眼保健操」结束时被标为已播放";
    QTest::newRow("same programme twice, first")
        << "眼保健操" << 0 << int(RowState::Played) << "已播放 11:00:00–11:05:00";
    QTest::newRow("same programme twice, second, late")
        << "眼保健操" << 1 << int(RowState::Played)
        << "已播放 15:00:00–15:05:02；结束时间被错过，迟了结束";
    QTest::newRow("waiting") << "放学" << 0 << int(RowState::Waiting) << "等待 16:00:00 开始";
}

// The log of the day as the version before wrote it (no iid column, English details): a
// program started on that day reads it, matching its lines to the rows by names and times.
void TestOnAir::logOfTheOlderFormat()
{
    QFETCH(QString, name);
    QFETCH(int, nth);
    QFETCH(int, state);
    QFETCH(QString, reason);
    SchoolDay day;
    // start() first creates the folder's files. The program is then dropped so that the old-format
    // log can be written over the day's file.
    day.start();
    day.program.reset();
    // The header has no iid column and the details are in English. Rows must therefore be matched
    // by timetable, name and times. The skip lines name the programme whose end marked them
    // played.
    const QByteArray old =
        "time,event,timetable,programme,source,detail\n"
        "2026-12-14 06:50:00,rebuild,作息,,,8 programmes for 星期一\n"
        "2026-12-14 07:00:00,start,作息,早操,/m/a.mp3,07:00:00-07:20:00\n"
        "2026-12-14 07:20:00,end,作息,早操,/m/a.mp3,\n"
        "2026-12-14 08:00:00,start,作息,缺失,/m/missing.mp3,08:00:00-08:10:00\n"
        "2026-12-14 08:00:00,failure,作息,缺失,/m/missing.mp3,the source gave nothing to play\n"
        "2026-12-14 08:10:00,end,作息,缺失,/m/missing.mp3,\n"
        "2026-12-14 09:00:00,start,作息,长节目,/m/long.mp3,09:00:00-09:30:00\n"
        "2026-12-14 09:12:00,manual-stop,作息,长节目,/m/long.mp3,automatic play stopped\n"
        "2026-12-14 09:30:00,skip,作息,重叠,/m/short.mp3,never played; marked played when 长节目 "
        "ended\n"
        "2026-12-14 09:30:00,end,作息,长节目,/m/long.mp3,\n"
        "2026-12-14 11:00:00,start,作息,眼保健操,/m/eyes.mp3,11:00:00-11:05:00\n"
        "2026-12-14 11:05:00,skip,作息,广播,http://127.0.0.1:9/live,never played; marked played "
        "when 眼保健操 ended\n"
        "2026-12-14 11:05:00,end,作息,眼保健操,/m/eyes.mp3,\n"
        "2026-12-14 15:00:00,start,作息,眼保健操,/m/eyes.mp3,15:00:00-15:05:00\n"
        "2026-12-14 15:05:02,end,作息,眼保健操,/m/eyes.mp3,\"ended late: its end second "
        "15:05:00 was missed (ended at 15:05:02)\"\n";
    {
        // This path must be the file AsRunLog reads for kMonday, or the old lines are never seen.
        // Truncate removes what start() wrote.
        QFile f(QDir(day.folder.path()).filePath("logs/asrun-2026-12-14.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(old);
    }
    day.clock.setTime(QTime(15, 30));
    day.build();
    QVERIFY(startProgram(*day.program));
    const RowStatus status = day.statusOf(name, nth);
    QCOMPARE(status.reason, reason);
    QCOMPARE(int(status.state), state);
    // Only 缺失 produced a failure line. 广播 appears in this log only as a skip, so it gives no
    // notice.
    QCOMPARE(noticesOf(day), QStringList{"08:00:00 缺失 播放失败：文件不存在或无法读取"});
    // Lines of this version follow the older ones in the same file.
    day.program->finish(QStringLiteral("程序结束"));
    const QList<AsRunEntry> lines = day.log->readDay(kMonday);
    QVERIFY(lines.first().oldFormat);
    QCOMPARE(lines.constLast().event, QStringLiteral("shutdown"));
    QVERIFY(!lines.constLast().oldFormat);
}

// What a start, an end and a failure tell, in order: the kind, the programme's row and day,
// its window and the moments things happened, and the cause; the log's lines carry the row.
void TestOnAir::eventsOfAStartAnEndAndAFailure()
{
    // The clock starts two seconds before 早操, so the first step of runUntil lands on its start.
    SchoolDay day(QTime(6, 59, 58));
    day.start();
    QList<Event> told;
    // told outlives every publish made while it is in scope. The capture is by reference, so the
    // list grows as events arrive.
    QObject::connect(day.events, &EventHub::published, [&told](const Event &e) { told.append(e); });
    day.runUntil(QTime(8, 30));
    QStringList kinds;
    for (const Event &e : told)
        kinds << eventKeyword(e.kind) + QLatin1Char(' ') + e.programme;
    QCOMPARE(kinds,
             (QStringList{"start 早操", "end 早操", "start 缺失", "failure 缺失", "end 缺失"}));
    const Programme morning = day.today->rows().at(0);
    const Programme missing = day.today->rows().at(1);
    QCOMPARE(missing.name, QStringLiteral("缺失"));
    // The first two events, start and end, belong to 早操, and the other three to 缺失. Every one
    // carries the row's day, timetable and scheduled window.
    for (int i = 0; i < told.size(); ++i) {
        const Event &e = told.at(i);
        QCOMPARE(e.iid, i < 2 ? morning.iid : missing.iid);
        QCOMPARE(e.day, kMonday);
        QCOMPARE(e.timetable, QStringLiteral("作息"));
        QCOMPARE(e.scheduledStart, i < 2 ? QTime(7, 0) : QTime(8, 0));
        QCOMPARE(e.scheduledEnd, i < 2 ? QTime(7, 20) : QTime(8, 10));
    }
    QCOMPARE(told.at(0).at, QDateTime(kMonday, QTime(7, 0)));
    QCOMPARE(told.at(1).at, QDateTime(kMonday, QTime(7, 20)));
    QVERIFY(told.at(1).cause.isNone());
    QCOMPARE(told.at(3).at, QDateTime(kMonday, QTime(8, 0)));
    QCOMPARE(told.at(3).cause.kind, EventCause::Kind::NothingToPlay);
    QCOMPARE(told.at(3).text(), QStringLiteral("文件不存在或无法读取"));
    QCOMPARE(told.at(4).at, QDateTime(kMonday, QTime(8, 10)));

    QStringList lines;
    for (const AsRunEntry &e : day.log->readDay(kMonday)) {
        // Only programme lines from 07:00 on are kept, which drops the lines written while
        // starting up.
        if (!e.programme.isEmpty() && e.time.time() >= QTime(7, 0))
            lines << e.event + QLatin1Char(' ') + QString::number(e.iid) + QLatin1Char(' ') +
                         e.detail;
    }
    const QString m = QString::number(morning.iid), x = QString::number(missing.iid);
    // End lines have an empty detail, hence the trailing space in each.
    QCOMPARE(lines, (QStringList{"start " + m + " 07:00:00-07:20:00", "end " + m + " ",
                                 "start " + x + " 08:00:00-08:10:00",
                                 "failure " + x + " 文件不存在或无法读取", "end " + x + " "}));
}

// Started late in the day: what passed before the schedule was built, what is on air.
void TestOnAir::onAirRowAndPassedWindows()
{
    // At 09:05, 早操's window has passed before the schedule was built. 长节目's window (09:00–09:30)
    // is still open, so it goes on air at the first step.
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
    // Setting the clock and refreshing without ticks shows a window that passed while automatic
    // play was off: 广播's 10:00–10:30.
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
    // A failed check of a row that is still ahead turns it from Waiting to CheckFailed.
    day.tellCheck(QStringLiteral("放学"), QStringLiteral("/m/home.mp3"),
                  QStringLiteral("文件不存在：/m/home.mp3"));
    QCOMPARE(int(day.statusOf("放学").state), int(RowState::CheckFailed));
    QCOMPARE(day.statusOf("放学").reason, QStringLiteral("检查未通过：文件不存在：/m/home.mp3"));
    // Both programmes of one source share its check.
    day.tellCheck(QStringLiteral("眼保健操"), QStringLiteral("/m/eyes.mp3"),
                  QStringLiteral("文件是空的"));
    QCOMPARE(int(day.statusOf("眼保健操", 0).state), int(RowState::CheckFailed));
    QCOMPARE(int(day.statusOf("眼保健操", 1).state), int(RowState::CheckFailed));
    // An empty problem is a pass, and the row goes back to Waiting.
    day.tellCheck(QStringLiteral("放学"), QStringLiteral("/m/home.mp3"), {});
    QCOMPARE(int(day.statusOf("放学").state), int(RowState::Waiting));
}

// Each attempt of a dead stream is reported; the log gets one line, with the programme's
// names, per programme on air; a failure with nothing on air keeps its names empty.
void TestOnAir::failuresAreNamedAndLoggedOncePerCause()
{
    // Starting ten seconds before 10:00 and running to 10:00:02 puts 广播 on air before the reports.
    SchoolDay day(QTime(9, 59, 50));
    day.start();
    day.runUntil(QTime(10, 0, 2));
    QCOMPARE(day.scheduler->running()->name, QStringLiteral("广播"));
    // Four reports with different texts give one line, carrying the text of the first (attempt 0).
    for (int i = 0; i < 4; ++i)
        day.failures->report(kStream, QStringLiteral("Could not connect (attempt %1)").arg(i));
    const QStringList lines = day.logged(QStringLiteral("failure"));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first(),
             QStringLiteral("广播|网络广播连接失败或中断：Could not connect (attempt 0)"));
    // The failure is the last line logged, and it names the timetable and the source as well as
    // the programme.
    const AsRunEntry entry = day.log->readDay(kMonday).constLast();
    QCOMPARE(entry.timetable, QStringLiteral("作息"));
    QCOMPARE(entry.source, kStream);

    day.runUntil(QTime(10, 31));
    QVERIFY(!day.scheduler->running());
    // Nothing is on air by now. The second report of /m/x.mp3 adds no line, and /m/y.mp3, a
    // different source, adds one.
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

// While a programme is on air its row says at once whether it sounds: a failure of its own
// source silences it (until its stream comes back), a failure of one file of its folder does
// not (the next file plays). The status column says the same, and so does the row after the
// end, whatever the stored status says.
void TestOnAir::failureOnAir_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("how");
    // During and after each hold three strings: the state number as text, the reason, and the
    // status column. One comparison then covers the whole row.
    QTest::addColumn<QStringList>("during"); // state, reason, status column
    QTest::addColumn<QStringList>("after");
    const QString failed = QString::number(int(RowState::Failed));
    const QString onAir = QString::number(int(RowState::OnAir));
    const QString played = QString::number(int(RowState::Played));
    QTest::newRow("missing file") << "缺失"
                                  << ""
                                  << QStringList{failed,
                                                 "播放失败：文件不存在或无法读取；本节目到 "
                                                 "08:10:00 结束前没有声音，之后按时间"
                                                 "表继续",
                                                 "播放失败"}
                                  << QStringList{failed, "播放失败：文件不存在或无法读取",
                                                 "播放失败"};
    // "file" reports a failure of one file under the folder's source. "file all" also says the
    // folder had nothing to play. "stream" reports the stream twice, and "stream back" then says
    // it plays again. An empty how reports nothing, and the missing file fails by itself.
    QTest::newRow("one file of the folder fails")
        << "课间音乐"
        << "file"
        << QStringList{onAir,
                       "正在播放，13:10:00 结束；故障：文件无法播放（/m/folder/bad.mp3）：decoding "
                       "error",
                       "正在播放"}
        << QStringList{played,
                       "已播放 13:00:00–13:10:00；其间的故障：文件无法播放（/m/folder/bad.mp3）："
                       "decoding error",
                       "已播放"};
    QTest::newRow("every file of the folder fails")
        << "课间音乐"
        << "file all"
        << QStringList{failed,
                       "播放失败：文件夹中的文件都无法播放；本节目到 13:10:00 结束前没有声音，之后"
                       "按时间表继续",
                       "播放失败"}
        << QStringList{failed, "播放失败：文件夹中的文件都无法播放", "播放失败"};
    QTest::newRow("stream refused")
        << "广播"
        << "stream"
        << QStringList{failed,
                       "播放失败：网络广播连接失败或中断：Connection refused；正在重新连接，直到 "
                       "10:30:00",
                       "播放失败"}
        << QStringList{failed, "播放失败：网络广播连接失败或中断：Connection refused", "播放失败"};
    QTest::newRow("stream comes back")
        << "广播"
        << "stream back"
        << QStringList{onAir,
                       "正在播放，10:30:00 结束；故障：网络广播连接失败或中断：Connection refused",
                       "正在播放"}
        << QStringList{played,
                       "已播放 10:00:00–10:30:00；其间的故障：网络广播连接失败或中断：Connection "
                       "refused",
                       "已播放"};
}

void TestOnAir::failureOnAir()
{
    QFETCH(QString, name);
    QFETCH(QString, how);
    QFETCH(QStringList, during);
    QFETCH(QStringList, after);
    SchoolDay day;
    day.start();
    Programme programme;
    for (const Programme &p : day.today->rows()) {
        if (p.name == name)
            programme = p;
    }
    // One second after its start, the programme has been started by the scheduler.
    day.runUntil(programme.start.addSecs(1));
    QCOMPARE(day.scheduler->running()->name, name);
    if (how.startsWith(QLatin1String("file"))) {
        day.failures->report(QStringLiteral("/m/folder/bad.mp3"), QStringLiteral("decoding error"));
        if (how.endsWith(QLatin1String("all")))
            day.failures->reportNothingToPlay(programme.source, true);
    } else if (how.startsWith(QLatin1String("stream"))) {
        day.failures->report(kStream, QStringLiteral("Connection refused"));
        day.failures->report(kStream, QStringLiteral("Connection refused"));
        if (how.endsWith(QLatin1String("back")))
            day.failures->streamPlaysAgain(kStream);
    }
    // The clock moves four more seconds without ticks, and a refresh alone must bring the reported
    // failure into the row.
    day.clock.setTime(programme.start.addSecs(5));
    day.states->refresh();
    const auto says = [&] {
        const RowStatus status = day.statusOf(name);
        return QStringList{QString::number(int(status.state)), status.reason, status.statusText};
    };
    QCOMPARE(says(), during);
    // One second past the end, the row reads as it will for the rest of the day.
    day.runUntil(programme.end.addSecs(1));
    QCOMPARE(says(), after);
    // Started again, the program reads the same from the log.
    day.build();
    QVERIFY(startProgram(*day.program));
    QCOMPARE(says(), after);
}

void TestOnAir::noticesUntilAcknowledged()
{
    // Five seconds before 缺失 starts at 08:00. The spy is attached before the failure so that it
    // counts the first notice.
    SchoolDay day(QTime(7, 59, 55));
    day.start();
    FailureNotices &notices = day.program->notices();
    QSignalSpy changed(&notices, &FailureNotices::changed);
    day.runUntil(QTime(8, 0, 5));
    QCOMPARE(notices.notices().size(), 1);
    QCOMPARE(notices.notices().first().programme, QStringLiteral("缺失"));
    QCOMPARE(notices.notices().first().text, QStringLiteral("播放失败：文件不存在或无法读取"));
    // The same failure again while shown: no second notice.
    Event again = Event::about(EventKind::Failure, day.today->rows().at(1));
    again.cause.kind = EventCause::Kind::NothingToPlay;
    again.detail = nothingToPlayText(SourceKind::File);
    day.events->publish(again);
    QCOMPARE(notices.notices().size(), 1);
    QCOMPARE(changed.count(), 1);
    // Lines of no programme, and checks that passed, are no failures of a programme.
    Event device = Event::plain(EventKind::Failure, QStringLiteral("没有声音输出"),
                                {EventCause::Kind::NoSoundDevice, "no sound device: none"});
    device.source = QStringLiteral("autoaudiosink");
    day.events->publish(device);
    day.tellCheck(QStringLiteral("放学"), QStringLiteral("/m/home.mp3"), {});
    QCOMPARE(notices.notices().size(), 1);
    notices.acknowledgeAll();
    QVERIFY(notices.notices().isEmpty());
    // The clock has not moved, so the new notice carries 08:00:05.
    day.tellCheck(QStringLiteral("放学"), QStringLiteral("/m/home.mp3"),
                  QStringLiteral("文件不存在"));
    QCOMPARE(notices.notices().size(), 1);
    QCOMPARE(notices.notices().first().text, QStringLiteral("检查未通过：文件不存在"));
    // The log says when they were read: started again, the strip shows what was not.
    QCOMPARE(day.logged(QStringLiteral("acknowledge")).size(), 1);
    // Only build() here, no startProgram(). The strip is expected back from the log as soon as the
    // assembly is made, without the acknowledged notice.
    day.build();
    QCOMPARE(noticesOf(day), QStringList{"08:00:05 放学 检查未通过：文件不存在"});
}

void TestOnAir::countdown_data()
{
    QTest::addColumn<QString>("operatorDoes"); // "", "now", "cancel"
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QStringList>("shutdowns");
    // A 30-second countdown needs 30 ticks. With one fewer, nothing has shut down. After
    // shutdownNow, further ticks do not shut down again. After a cancel, 40 ticks do nothing.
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
    EventHub events(clock);
    // The log follows the hub, so the countdown's cancel, published there, becomes a line that can
    // be read back.
    AsRunLog log(dir.path(), clock);
    log.follow(events);
    QStringList done;
    // The callback records each reason it is given, so a count of one entry proves a single
    // shutdown.
    ShutdownCountdown countdown(clock, events, [&](const QString &reason) { done << reason; });
    QSignalSpy left(&countdown, &ShutdownCountdown::secondsLeftChanged);
    countdown.request(ShutdownCountdown::Kind::Timed, QStringLiteral("timed"));
    QVERIFY(countdown.isCounting());
    // Before any tick, the text shows the full 30 seconds.
    QCOMPARE(countdown.text(), QStringLiteral("将在 30 秒后关机"));
    if (operatorDoes == QLatin1String("now"))
        countdown.shutdownNow();
    else if (operatorDoes == QLatin1String("cancel"))
        countdown.cancel();
    for (int i = 0; i < ticks; ++i)
        countdown.tick();
    QCOMPARE(done, shutdowns);
    // 30 seconds less 29 ticks leaves 1.
    if (operatorDoes.isEmpty() && ticks == 29)
        QCOMPARE(countdown.text(), QStringLiteral("将在 1 秒后关机"));
    if (operatorDoes != QLatin1String("cancel"))
        return;
    // Cancelled for today: logged, and not asked again today; the other kind still is, and
    // tomorrow this one is again.
    QCOMPARE(log.readDay(kMonday).constLast().event, QStringLiteral("shutdown-cancelled"));
    // A cancelled Timed countdown is not asked again on the same day. AfterTheDay, the other kind,
    // still counts. A day later on the clock, Timed counts again.
    countdown.request(ShutdownCountdown::Kind::Timed, QStringLiteral("timed"));
    QVERIFY(!countdown.isCounting());
    countdown.request(ShutdownCountdown::Kind::AfterTheDay, QStringLiteral("after"));
    QVERIFY(countdown.isCounting());
    countdown.cancel();
    clock.advanceSecs(24 * 3600);
    countdown.request(ShutdownCountdown::Kind::Timed, QStringLiteral("timed"));
    QVERIFY(countdown.isCounting());
}

// TestOnAir is a Q_OBJECT class defined in this .cpp, so the moc output included after this line
// must stay.
QTEST_GUILESS_MAIN(TestOnAir)
#include "tst_onair.moc"
