// Scheduler figures:
//  1. the start tick's cost with 1,000 programmes in today's schedule;
//  2. the lateness of the start and end calls against their seconds (p50, p99) on the real
//     clock, with programmes starting and ending every few seconds.
// Usage: bench_scheduler [seconds-of-real-clock-run (default 40)]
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
#include "store/Timetables.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace belvox;
using namespace belvox::test;

namespace {

QTextStream out(stdout);

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}

// A player that notes when it was asked to start and stop, against the wall clock.
class StampingPlayer final : public ProgrammePlayer
{
public:
    Result<void> importProgramme(const QString &, const QString &) override
    {
        starts.push_back(QDateTime::currentDateTime());
        return {};
    }
    bool play() override { return true; }
    void stop() override { stops.push_back(QDateTime::currentDateTime()); }
    void stopUrlPlayer() override {}
    void playUrlPlayer() override {}
    void clearPlayList() override {}
    void setVolumePosition(int) override {}
    void setPlayOrder(bool, bool) override {}
    std::vector<QDateTime> starts, stops;
};

// The scheduler with its stores over one program folder, as the program builds it.
struct Run : TodayStores
{
    Run(const QString &folder, const Clock &clock, ProgrammePlayer &player, const QDate &lastBuilt)
        : settings(Settings::iniPath(folder)), log(folder, clock), header(clock),
          days({clock, today, holidays, plan, settings, player, prompts, log, header}),
          scheduler({clock, today, days, settings, player, log, header}),
          startup({clock, db, today, days, header, settings, player, scheduler, log, folder})
    {
        settings.lastBuilt = lastBuilt;
    }
    FakePrompts prompts;
    Settings settings;
    AsRunLog log;
    TodayHeader header;
    DayBuilder days;
    Scheduler scheduler;
    StartupRun startup;
};

void tickCost()
{
    TestFolder folder;
    folder.setAllDays("T");
    // 1,000 programmes of 30 s each, one a minute from 06:00.
    QStringList values;
    for (int i = 0; i < 1000; ++i) {
        const QTime s = QTime(6, 0).addSecs(60 * i);
        values << QStringLiteral(
                      "('T','p%1','%2','%3','/m/x.mp3','00:00:30',100,'顺序播放','未播放','1')")
                      .arg(i)
                      .arg(s.toString("HH:mm:ss"), s.addSecs(30).toString("HH:mm:ss"));
    }
    folder.exec("insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) values " +
                values.join(','));
    FakeClock clock(QDateTime(QDate(2026, 12, 14), QTime(5, 0)));
    FakeProgrammePlayer player(clock);
    Run run(folder.path(), clock, player, QDate(2026, 12, 13));
    QElapsedTimer build;
    build.start();
    run.startup.run();
    const double buildMs = build.nsecsElapsed() / 1e6;
    std::vector<double> costs;
    for (int i = 0; i < 400; ++i) {
        clock.advanceMs(1500);
        QElapsedTimer t;
        t.start();
        run.scheduler.startTick();
        costs.push_back(t.nsecsElapsed() / 1e6);
    }
    out << "start tick, 1000 programmes today: p50 " << percentile(costs, 50) << " ms, p99 "
        << percentile(costs, 99) << " ms, max " << percentile(costs, 100) << " ms\n";
    out << "rebuild of 1000 programmes at start-up: " << buildMs << " ms\n";
}

void lateness(int seconds)
{
    TestFolder folder;
    folder.setAllDays("T");
    const QDateTime begin = QDateTime::currentDateTime().addSecs(3);
    const QTime first(begin.time().hour(), begin.time().minute(), begin.time().second());
    const int count = std::max(2, seconds / 4);
    // Back-to-back programmes of 2 s with a 2 s gap: every start and end second counts.
    for (int i = 0; i < count; ++i) {
        const QTime s = first.addSecs(4 * i);
        folder.addProgramme("T", QStringLiteral("p%1").arg(i), s, s.addSecs(2));
    }
    SystemClock clock;
    StampingPlayer player;
    Run run(folder.path(), clock, player, QDate(2000, 1, 1));
    run.startup.run();
    player.stops.clear(); // the rebuild's own stop
    QTimer::singleShot((4 * count + 4) * 1000, qApp, &QCoreApplication::quit);
    qApp->exec();
    std::vector<double> startLate, endLate;
    const QDate today = QDate::currentDate();
    for (size_t i = 0; i < player.starts.size(); ++i)
        startLate.push_back(QDateTime(today, first.addSecs(4 * int(i))).msecsTo(player.starts[i]));
    for (size_t i = 0; i < player.stops.size(); ++i)
        endLate.push_back(QDateTime(today, first.addSecs(4 * int(i) + 2)).msecsTo(player.stops[i]));
    out << "real clock, " << count << " programmes: " << player.starts.size() << " starts, "
        << player.stops.size() << " ends\n";
    out << "start lateness: p50 " << percentile(startLate, 50) << " ms, p99 "
        << percentile(startLate, 99) << " ms\n";
    out << "end lateness:   p50 " << percentile(endLate, 50) << " ms, p99 "
        << percentile(endLate, 99) << " ms\n";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 40;
    tickCost();
    out.flush();
    lateness(seconds);
    out.flush();
    return 0;
}
