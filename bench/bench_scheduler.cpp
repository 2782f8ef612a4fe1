// What a school meets of the scheduler, with 1,000 and with 10,000 programmes in today's
// schedule:
//  1. the start tick's cost, on a virtual clock with a player that does nothing (the
//     scheduler and the store alone), while the day runs on: idle ticks, and the ticks that
//     a start or end moment fires;
//  2. lateness on the real clock (timerfd deadlines) with the program's real playback
//     (Playback, TrackPlayer, the MP3 engine and the media device on GStreamer, the length
//     service) into a fake sink that keeps time: from each programme's start second to the
//     moment the start call reaches the player and to the first buffer at the sink, and from
//     its end second to the stop call; quiet, and with both cores kept busy by spinning
//     processes at normal priority.
// Programmes under measure start every few seconds and alternate between an MP3 and a WAV
// file made at run time; the rest of the day's programmes lie before and after them. Every
// start is a programme of its own, so every start is timed.
// Leaves out: a sound server and a real device (their latency comes after the first buffer),
// the window (the headless program's wiring), folder and song-list sources (prepared ahead
// and measured by bench_import_folder), and the first GStreamer start of the process, which
// is warmed up before the run as a running program has.
// Usage: bench_scheduler [starts (default 50)] [seconds between starts (default 3)]
//                        [programmes in the day (default 1000,10000)] [quiet,busy]
#include "../tests/integration/gst_fixtures.h"
#include "FakeClock.h"
#include "FakeProgrammePlayer.h"
#include "FakePrompts.h"
#include "LinuxClock.h"
#include "RealPlayback.h"
#include "StartupSteps.h"
#include "TestDb.h"
#include "TodayStores.h"

#include "events/EventHub.h"
#include "scheduler/AsRunLog.h"
#include "scheduler/DayBuilder.h"
#include "scheduler/Scheduler.h"
#include "scheduler/StartupRun.h"
#include "scheduler/TodayHeader.h"
#include "store/Settings.h"
#include "store/SqlTime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using namespace belvox;
using namespace belvox::bench;
using namespace belvox::test;

namespace {

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// The stores and the settings of one program folder, as the program builds them.
struct Stores : TodayStores
{
    explicit Stores(const QString &folder) : settings(Settings::iniPath(folder)) {}
    FakePrompts prompts;
    Settings settings;
};

// The scheduler over the stores, with a player of the caller's.
struct Scheduling
{
    Scheduling(Stores &s, const QString &folder, const Clock &clock, ProgrammePlayer &player,
               const QDate &lastBuilt)
        : events(clock), log(folder, clock), header(clock),
          days({clock, s.today, s.holidays, s.plan, s.settings, player, s.prompts, events, header}),
          scheduler({clock, s.today, days, s.settings, player, events, header}),
          startup(
              {clock, s.db, s.today, days, header, s.settings, player, scheduler, events, folder})
    {
        log.follow(events);
        s.settings.lastBuilt = lastBuilt;
    }
    EventHub events;
    AsRunLog log;
    TodayHeader header;
    DayBuilder days;
    Scheduler scheduler;
    StartupRun startup;
};

// Adds programmes to timetable "T" in one statement: (start, end, source) each.
struct Rows
{
    void add(const QTime &start, const QTime &end, const QString &source)
    {
        values << QStringLiteral(
                      "('T','p%1','%2','%3','%4','00:00:10',100,'顺序播放','未播放','1')")
                      .arg(values.size())
                      .arg(SqlTime::timeText(start), SqlTime::timeText(end), source);
    }
    void insertInto(TestFolder &folder)
    {
        for (qsizetype i = 0; i < values.size(); i += 2000)
            folder.exec("insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) "
                        "values " +
                        values.mid(i, 2000).join(','));
    }
    QStringList values;
};

// Stands between the scheduler and a player and notes, on the wall clock, when the
// start and stop calls reach it.
class StampingPlayer final : public ProgrammePlayer
{
public:
    explicit StampingPlayer(ProgrammePlayer &real) : m_real(real) {}
    Result<void> importProgramme(SourceKind kind, const QString &source) override
    {
        lastStartNs = wallNs();
        return m_real.importProgramme(kind, source);
    }
    void prepareProgramme(SourceKind kind, const QString &source) override
    {
        m_real.prepareProgramme(kind, source);
    }
    void cueProgramme(const ProgrammeCue &cue) override { m_real.cueProgramme(cue); }
    void dropCue() override { m_real.dropCue(); }
    bool holdsCue() const override { return m_real.holdsCue(); }
    void setSoundWindow(const SoundWindow &window) override { m_real.setSoundWindow(window); }
    bool play() override { return m_real.play(); }
    void stop() override
    {
        lastStopNs = wallNs();
        m_real.stop();
    }
    void stopUrlPlayer() override { m_real.stopUrlPlayer(); }
    void playUrlPlayer() override { m_real.playUrlPlayer(); }
    void clearPlayList() override { m_real.clearPlayList(); }
    void setVolumePosition(int position) override { m_real.setVolumePosition(position); }
    void setPlayOrder(bool randomPlay, bool loopPlay) override
    {
        m_real.setPlayOrder(randomPlay, loopPlay);
    }
    qint64 lastStartNs = -1;
    qint64 lastStopNs = -1;

private:
    ProgrammePlayer &m_real;
};

struct TickFigures
{
    std::vector<double> idle, toPlayer, fired;
    double buildMs = 0;
    int starts = 0;
};

// The day from 05:00 with `count` programmes spread over 05:00:10 to 21:40, each lasting half
// the gap to the next; the virtual clock runs 20 minutes of it in steps of the end tick.
TickFigures tickCost(int count)
{
    TestFolder folder;
    folder.setAllDays("T");
    const int gap = 60000 / count; // seconds
    Rows rows;
    for (int i = 0; i < count; ++i) {
        const QTime s = QTime(5, 0, 10).addSecs(gap * i);
        rows.add(s, s.addSecs(std::max(1, gap / 2)), QStringLiteral("/m/x.mp3"));
    }
    rows.insertInto(folder);
    FakeClock clock(QDateTime(QDate(2026, 12, 14), QTime(5, 0)));
    FakeProgrammePlayer fake(clock);
    StampingPlayer player(fake);
    Stores stores(folder.path());
    Scheduling run(stores, folder.path(), clock, player, QDate(2026, 12, 13));
    QElapsedTimer t;
    t.start();
    runStartup(run.startup);
    TickFigures f;
    f.buildMs = t.nsecsElapsed() / 1e6;
    int started = 0, moments = 0;
    QObject::connect(&run.scheduler, &Scheduler::programmeStarted, [&] { ++started; });
    for (const WallClockTimer *m : {&run.scheduler.startMoment(), &run.scheduler.endMoment()})
        QObject::connect(m, &WallClockTimer::expired, [&] { ++moments; });
    for (int step = 0; step < 20 * 60 * 2; ++step) {
        // The moments that come due in this half second fire inside advanceMs().
        const int momentsBefore = moments;
        player.lastStartNs = player.lastStopNs = -1;
        const qint64 firedNs = wallNs();
        t.restart();
        clock.advanceMs(500);
        if (moments != momentsBefore) {
            f.fired.push_back(t.nsecsElapsed() / 1e6);
            const qint64 reached = std::max(player.lastStartNs, player.lastStopNs);
            if (reached >= firedNs)
                f.toPlayer.push_back(double(reached - firedNs) / 1e6);
        }
        if (run.scheduler.endTimer().isActive())
            run.scheduler.endTick();
        if (step % 3 == 0) {
            t.restart();
            run.scheduler.startTick();
            if (!run.scheduler.running())
                f.idle.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    f.starts = started;
    return f;
}

// Processes that spin at normal priority, one per core, until destroyed.
class BusyCores
{
public:
    explicit BusyCores(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long n = 0;
                for (;;)
                    n = n + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyCores()
    {
        for (const pid_t pid : m_pids)
            kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> m_pids;
};

struct LatenessFigures
{
    std::vector<double> start, firstBuffer, end;
    // How long each end's database write (the mark) took from the stop call, and how many
    // starts came due while such a write still held the thread.
    std::vector<double> markWrite;
    int startsBehindWrite = 0;
    int expected = 0;
    double rebuildMs = 0;
    QString load;
};

// `starts` programmes, `period` seconds apart and playing for all but the last second of it,
// under measure from a little after start-up; the rest of `total` lies before and after them.
LatenessFigures lateness(int total, int starts, int period, bool busy, const QString &mp3,
                         const QString &wav)
{
    LatenessFigures f;
    f.expected = starts;
    TestFolder folder;
    folder.setAllDays("T");
    const QDateTime now = QDateTime::currentDateTime();
    // Time for the rebuild of the day and a few quiet seconds before the first start.
    const int leadSecs = 6 + total / 1000;
    const QDateTime firstAt =
        QDateTime(now.date(), SqlTime::wholeSeconds(now.time())).addSecs(leadSecs);
    const QDateTime lastEnd = firstAt.addSecs(qint64(period) * starts);
    if (lastEnd.date() != now.date()) {
        std::fprintf(stderr, "too close to midnight for a run; try again after it\n");
        return f;
    }
    Rows rows;
    std::map<QString, QDateTime> startSecond; // by programme name
    for (int i = 0; i < starts; ++i) {
        const QDateTime s = firstAt.addSecs(qint64(period) * i);
        startSecond[QStringLiteral("p%1").arg(rows.values.size())] = s;
        rows.add(s.time(), s.time().addSecs(period - 1), i % 2 ? wav : mp3);
    }
    // The rest of the day: evenly over the seconds outside the measured stretch and a margin.
    const int quietFrom = QTime(0, 0).secsTo(firstAt.time()) - 120;
    const int quietTo = QTime(0, 0).secsTo(lastEnd.time()) + 120;
    const int others = total - starts;
    const int freeSecs = 86340 - (std::min(quietTo, 86340) - std::max(quietFrom, 0));
    const int gap = std::max(2, freeSecs / std::max(1, others));
    for (int i = 0, second = 0; i < others; ++i, second += gap) {
        if (second >= quietFrom && second < quietTo)
            second = quietTo;
        const QTime s = QTime(0, 0).addSecs(std::min(second, 86330));
        rows.add(s, s.addSecs(std::min(gap - 1, 30)), mp3);
    }
    rows.insertInto(folder);

    Stores stores(folder.path());
    RealPlayback real(folder.path(), stores.songLists, stores.settings);
    StampingPlayer player(real.playback);
    LinuxClock clock;
    Scheduling run(stores, folder.path(), clock, player, QDate(2000, 1, 1));
    std::vector<std::pair<QString, qint64>> started; // name, start call (wall ns)
    std::vector<qint64> stops, writes;
    QObject::connect(&stores.today, &TodaySchedule::written, [&] { writes.push_back(wallNs()); });
    QObject::connect(&run.scheduler, &Scheduler::programmeStarted,
                     [&](const Programme &p) { started.emplace_back(p.name, player.lastStartNs); });
    QObject::connect(&run.scheduler, &Scheduler::runningChanged, [&] {
        if (!run.scheduler.running() && player.lastStopNs >= 0)
            stops.push_back(player.lastStopNs);
    });

    std::unique_ptr<BusyCores> load;
    if (busy)
        load = std::make_unique<BusyCores>(2);
    QElapsedTimer t;
    t.start();
    if (!runStartup(run.startup)) {
        std::fprintf(stderr, "start-up failed: %s\n", qPrintable(run.startup.error()));
        return f;
    }
    f.rebuildMs = t.nsecsElapsed() / 1e6;
    if (QDateTime::currentDateTime() >= firstAt)
        std::fprintf(stderr, "the rebuild took past the first start; its start is late\n");
    QTimer::singleShot(QDateTime::currentDateTime().msecsTo(lastEnd) + 1500, qApp,
                       &QCoreApplication::quit);
    QCoreApplication::exec();
    f.load = loadAverage();
    load.reset();
    real.playback.stop();

    auto msFrom = [](const QDateTime &second, qint64 ns) {
        return double(ns - second.toMSecsSinceEpoch() * 1000000) / 1e6;
    };
    for (size_t i = 0; i < started.size(); ++i) {
        const auto found = startSecond.find(started[i].first);
        if (found == startSecond.end())
            continue; // one of the day's other programmes: not under measure
        const qint64 startNs = started[i].second;
        f.start.push_back(msFrom(found->second, startNs));
        const qint64 buffer = FirstBuffers::firstAfter(startNs);
        if (buffer >= 0)
            f.firstBuffer.push_back(msFrom(found->second, buffer));
        const auto stop =
            std::find_if(stops.begin(), stops.end(), [&](qint64 ns) { return ns > startNs; });
        if (stop != stops.end()) {
            f.end.push_back(msFrom(found->second.addSecs(period - 1), *stop));
            const auto write =
                std::find_if(writes.begin(), writes.end(), [&](qint64 ns) { return ns > *stop; });
            if (write != writes.end()) {
                f.markWrite.push_back(double(*write - *stop) / 1e6);
                const QDateTime nextStart = found->second.addSecs(period);
                if (*write > nextStart.toMSecsSinceEpoch() * 1000000)
                    ++f.startsBehindWrite;
            }
        }
    }
    return f;
}

void printRow(const char *what, const std::vector<QString> &cells)
{
    std::printf("%-34s", what);
    for (const QString &c : cells)
        std::printf(" %22s", qPrintable(c));
    std::printf("\n");
}

QString spread(const std::vector<double> &v, int decimals = 1)
{
    if (v.empty())
        return QStringLiteral("none");
    return QStringLiteral("%1 / %2 / %3")
        .arg(percentile(v, 50), 0, 'f', decimals)
        .arg(percentile(v, 99), 0, 'f', decimals)
        .arg(percentile(v, 100), 0, 'f', decimals);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int starts = argc > 1 ? std::max(2, QString::fromLocal8Bit(argv[1]).toInt()) : 50;
    const int period = argc > 2 ? std::max(2, QString::fromLocal8Bit(argv[2]).toInt()) : 3;
    std::vector<int> sizes;
    for (const QString &n : QString::fromLocal8Bit(argc > 3 ? argv[3] : "1000,10000").split(','))
        sizes.push_back(std::max(1, n.toInt()));
    const QString loads = QString::fromLocal8Bit(argc > 4 ? argv[4] : "quiet,busy");
    // The as-run log's lines on standard error would be the most of the output.
    QLoggingCategory::setFilterRules(QStringLiteral("belvox.asrun.info=false\n"
                                                    "belvox.*.debug=false"));

    std::printf("start tick on a virtual clock (scheduler and store alone), load average %s\n",
                qPrintable(loadAverage()));
    std::vector<QString> sizeHeads;
    for (const int n : sizes)
        sizeHeads.push_back(QLocale(QLocale::English).toString(n));
    printRow("programmes in today's schedule", sizeHeads);
    std::vector<TickFigures> ticks;
    for (const int n : sizes)
        ticks.push_back(tickCost(n));
    auto tickRow = [&](const char *what, auto cell) {
        std::vector<QString> cells;
        for (const TickFigures &t : ticks)
            cells.push_back(cell(t));
        printRow(what, cells);
    };
    tickRow("rebuild at start-up, ms",
            [](const TickFigures &t) { return QString::number(t.buildMs, 'f', 1); });
    tickRow("idle start tick", [](const TickFigures &t) { return spread(t.idle, 3); });
    tickRow("moment to the player's call",
            [](const TickFigures &t) { return spread(t.toPlayer, 3); });
    tickRow("  the whole tick, writes included",
            [](const TickFigures &t) { return spread(t.fired, 3); });
    tickRow("starts in 20 virtual minutes",
            [](const TickFigures &t) { return QString::number(t.starts); });
    std::printf("(p50 / p99 / max, ms; the whole tick of a start or end includes the database "
                "write of the mark, with its fsync, and the as-run line, which come after the "
                "player's call)\ngoal: <= 1 ms a tick at both\n\n");
    std::fflush(stdout);

    gst::ensureInitialized();
    QTemporaryDir audio;
    const QString mp3 = audio.filePath(QStringLiteral("tone.mp3"));
    const QString wav = audio.filePath(QStringLiteral("tone.wav"));
    if (!makeMp3Cbr(mp3, 5) || !makeWav(wav, 5)) {
        std::fprintf(stderr, "cannot make the audio files\n");
        return 1;
    }
    FirstBuffers::install();
    // The process's first GStreamer starts load the plugins, as a running program has done.
    (void)lateness(20, 2, 2, false, mp3, wav);

    std::printf("lateness on the real clock with the real playback into a fake sink, %d starts "
                "%d s apart a run (p50 / p99 / max, ms)\n",
                starts, period);
    std::vector<LatenessFigures> runs;
    std::vector<QString> heads;
    for (const int n : sizes) {
        for (const bool busy : {false, true}) {
            if (!loads.contains(QLatin1String(busy ? "busy" : "quiet")))
                continue;
            heads.push_back(QStringLiteral("%1, %2").arg(n).arg(busy ? "busy" : "quiet"));
            std::fprintf(stderr, "running %s ...\n", qPrintable(heads.back()));
            runs.push_back(lateness(n, starts, period, busy, mp3, wav));
        }
    }
    printRow("programmes in the day, cores", heads);
    auto row = [&](const char *what, auto cell) {
        std::vector<QString> cells;
        for (const LatenessFigures &r : runs)
            cells.push_back(cell(r));
        printRow(what, cells);
    };
    row("start call after its second", [](const LatenessFigures &r) { return spread(r.start); });
    row("first buffer after its second",
        [](const LatenessFigures &r) { return spread(r.firstBuffer); });
    row("stop call after the end second", [](const LatenessFigures &r) { return spread(r.end); });
    row("mark's database write after the stop",
        [](const LatenessFigures &r) { return spread(r.markWrite); });
    row("starts due during such a write",
        [](const LatenessFigures &r) { return QString::number(r.startsBehindWrite); });
    row("starts / first buffers / ends", [](const LatenessFigures &r) {
        return QStringLiteral("%1/%2/%3 of %4")
            .arg(r.start.size())
            .arg(r.firstBuffer.size())
            .arg(r.end.size())
            .arg(r.expected);
    });
    row("rebuild of the day, ms",
        [](const LatenessFigures &r) { return QString::number(r.rebuildMs, 'f', 0); });
    row("load average at the end", [](const LatenessFigures &r) { return r.load; });
    std::printf("goal: p99 <= 5 ms quiet, <= 10 ms busy (start call and stop call)\n");
    FirstBuffers::uninstall();
    return 0;
}
