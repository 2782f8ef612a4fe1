// A month of a school's programmes on the virtual clock, in two stretches of fifteen days around
// the two changes of daylight saving time (Europe/Berlin), with a seeded random mix of what
// real machines go through: suspends (the clock jumps up to two hours), clocks set back or
// forward by up to ten minutes, another program holding the database at random seconds,
// missing files, a dead stream, overlapping and broken rows. Checked day by day: every
// programme whose window was reachable started within it, on the millisecond when nothing
// disturbed it; none started twice; none ran past its end; the as-run log accounts for every
// programme; the day was built once.
#include "FakePorts.h"
#include "FakeProgrammePlayer.h"
#include "OtherConnection.h"
#include "StartupSteps.h"
#include "TestDb.h"

#include "scheduler/AsRunLog.h"
#include "scheduler/DayBuilder.h"
#include "scheduler/Scheduler.h"
#include "scheduler/StartupRun.h"
#include "scheduler/TodayHeader.h"
#include "scheduler/WallMoment.h"
#include "store/Settings.h"
#include "store/SqlTime.h"
#include "store/TodaySchedule.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

#include <ctime>
#include <map>
#include <memory>

using namespace belvox;
using namespace belvox::test;

namespace {

struct Row
{
    const char *name;
    const char *start;
    const char *end;
    const char *kind;
    const char *source;
};

// Monday to Saturday. The first three rows sit in the hours that daylight saving time
// skips or repeats; the last but one does not read.
const Row kSchool[] = {
    {"night check", "01:58:00", "02:01:00", "1", "/music/check.mp3"},
    {"in the gap", "02:30:00", "02:33:00", "1", "/music/gap.mp3"},
    {"across", "02:58:00", "03:02:00", "1", "/music/across.mp3"},
    {"bell", "07:30:00", "07:31:00", "1", "/music/bell.mp3"},
    {"anthem", "07:55:00", "08:00:00", "1", "/music/missing-anthem.mp3"},
    {"lesson", "08:00:00", "08:00:30", "1", "/music/lesson.mp3"},
    {"break music", "10:00:00", "10:03:00", "3", "/music/break"},
    {"break notice", "10:02:00", "10:04:00", "1", "/music/notice.mp3"},
    {"lunch radio", "12:00:00", "12:05:00", "4", "http://127.0.0.1:9/dead"},
    {"lunch notice", "12:01:00", "12:02:00", "1", "/music/lunch.mp3"},
    {"broken", "14:00:00", "14:00:00", "1", "/music/broken.mp3"},
    {"songs", "15:30:00", "15:33:00", "2", "早操"},
    {"last bell", "16:00:00", "16:01:00", "1", "/music/last.mp3"},
    {"bad time", "25:61:00", "16:30:00", "1", "/music/bad.mp3"},
    {"evening", "21:50:00", "21:51:00", "1", "/music/evening.mp3"},
};
// Sunday: the night rows only.
const int kNightRows = 3;

// A second connection: another program that holds the database now and then.
class Holder
{
public:
    explicit Holder(const QString &path) : m_connection(path) {}
    ~Holder() { release(); }
    bool hold(bool everything)
    {
        m_holding = m_connection.exec(everything ? QStringLiteral("begin exclusive")
                                                 : QStringLiteral("begin immediate"));
        return m_holding;
    }
    void release()
    {
        if (m_holding)
            m_connection.exec(QStringLiteral("commit"));
        m_holding = false;
    }
    bool holding() const { return m_holding; }

private:
    OtherConnection m_connection;
    bool m_holding = false;
};

// What happens to the machine at a moment of the monotonic clock.
struct Disturbance
{
    enum Kind { Suspend, StepWall, Hold, Release } kind;
    qint64 ms = 0;           // how far (suspend, step)
    bool everything = false; // hold: readers too
};

// One start as the test saw it.
struct Start
{
    QString name;
    QDate day; // the day of the rows it came from
    QDateTime wall;
    qint64 monotonicMs = 0;
    QDateTime endsAt; // its end time on the wall clock
    bool clean = true;
};

class Month
{
public:
    Month(const QDate &first, int dayCount, quint32 seed)
        : m_first(first), m_days(dayCount), m_random(seed), fakes(QDateTime(first, QTime(6, 0))),
          player(clock)
    {
    }

    void run()
    {
        setUp();
        QVERIFY(startProgram(*program));
        noteRowsOfTheDay();
        planDisturbances(clock.today());
        m_nextStartTick = m_nextEndTick = m_nextDayTick = clock.monotonicMs();
        const QDateTime end(m_first.addDays(m_days), QTime(6, 0));
        while (clock.now() < end) {
            step();
            if (QTest::currentTestFailed())
                return;
        }
        holder->release();
        clock.jumpMs(2000);
        sched->endTick();
        sched->startTick();
    }

    void setUp()
    {
        folder.setWeeklyPlan({"School", "School", "School", "School", "School", "School", "Night"});
        folder.addHoliday(m_first.addDays(5).toString("yyyy-MM-dd 00:00:00"));
        m_holiday = m_first.addDays(5);
        nameTheTimetables(m_first);
        {
            QFile ini(Settings::iniPath(folder.path()));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[judge]\nstrrqr=" + m_first.addDays(-1).toString("yyyy-MM-dd").toUtf8() +
                      "\n");
        }
        program = std::make_unique<ProgramAssembly>(folder.path(), fakes.ports(&player));
        settings = &program->settings();
        sched = &program->scheduler();
        startup = &program->startup();
        today = &program->today();
        holder = std::make_unique<Holder>(folder.dbPath());
        QObject::connect(sched, &Scheduler::programmeStarted, sched,
                         [this](const Programme &p) { noteStart(p); });
        QObject::connect(today, &TodaySchedule::changed, sched, [this] { noteRowsOfTheDay(); });
    }

    // Each day's rows carry the day in their names, so that the log tells the days apart.
    void nameTheTimetables(const QDate &day)
    {
        folder.exec("delete from b_sjb");
        QStringList values;
        const QString suffix = day.toString("@MM-dd");
        int i = 0;
        for (const Row &r : kSchool) {
            for (const char *timetable : {"School", "Night"}) {
                if (QLatin1String(timetable) == QLatin1String("Night") && i >= kNightRows)
                    continue;
                values << QStringLiteral("('%1','%2','%3','%4','%5',100,'顺序播放','未播放','%6')")
                              .arg(QLatin1String(timetable), QLatin1String(r.name) + suffix,
                                   QLatin1String(r.start), QLatin1String(r.end),
                                   QString::fromUtf8(r.source), QLatin1String(r.kind));
            }
            ++i;
        }
        folder.exec("insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,yldx,bffs,bfzt,wjbz) values " +
                    values.join(','));
        m_namedFor = day;
    }

    // The rows of each day as they were built.
    void noteRowsOfTheDay()
    {
        const QDate day = settings ? settings->lastBuilt : QDate();
        if (!today->rows().isEmpty()) {
            const QString suffix = today->rows().first().name.section('@', 1);
            const QDate rowsDay =
                QDate::fromString(QString::number(m_first.year()) + "-" + suffix, "yyyy-MM-dd");
            if (rowsDay.isValid() && !m_rowsOf.contains(rowsDay))
                m_rowsOf.insert(rowsDay, today->rows());
        }
        Q_UNUSED(day);
    }

    void noteStart(const Programme &p)
    {
        Start s;
        s.name = p.name;
        s.day = QDate::fromString(QString::number(m_first.year()) + "-" + p.name.section('@', 1),
                                  "yyyy-MM-dd");
        s.wall = clock.now();
        s.monotonicMs = clock.monotonicMs();
        s.endsAt = firstShowingAfter(s.day, p.end, s.wall);
        // Clean: nothing disturbed the clock or the machine in the eleven minutes before.
        s.clean =
            clock.monotonicMs() - m_lastDisturbanceMs > 11 * 60 * 1000 &&
            QDateTime(s.day, p.start).isValid() &&
            QDateTime(s.day, p.start) == QDateTime(s.day, p.start).addSecs(-3600).addSecs(3600) &&
            clock.now().offsetFromUtc() == clock.now().addSecs(-11 * 60).offsetFromUtc();
        // An overlapping row starts when the one before it has ended.
        if (m_previous && m_previous->endsAt > QDateTime(s.day, p.start))
            s.clean = false;
        QVERIFY2(p.windowOpenAt(SqlTime::wholeSeconds(s.wall.time())),
                 qPrintable(p.name + " started outside its window at " + s.wall.toString()));
        QVERIFY2(!m_started.contains(p.name), qPrintable(p.name + " started twice"));
        if (s.clean) {
            QVERIFY2(s.wall == QDateTime(s.day, p.start),
                     qPrintable(p.name + " started at " + s.wall.toString("HH:mm:ss.zzz")));
        }
        m_started.insert(p.name, s);
        m_running = s;
        m_previous = s;
    }

    // When the wall clock next shows a time of day (the test's own reckoning).
    static QDateTime firstShowingAfter(const QDate &day, const QTime &t, const QDateTime &after)
    {
        QDateTime at(day, t);
        for (int s = 1; !at.isValid(); ++s)
            at = QDateTime(day, t.addSecs(s));
        if (at <= after && at.addSecs(3600).time() == t)
            at = at.addSecs(3600); // the second showing of a repeated hour
        return at;
    }

    void planDisturbances(const QDate &day)
    {
        const int count = int(m_random.bounded(2, 6));
        const qint64 now = clock.monotonicMs();
        for (int i = 0; i < count; ++i) {
            // Half of them near a programme's start or end, where they matter most.
            qint64 atSecs;
            if (m_random.bounded(2) == 0) {
                const Row &r = kSchool[m_random.bounded(int(std::size(kSchool)))];
                QTime t = QTime::fromString(QLatin1String(m_random.bounded(2) ? r.start : r.end),
                                            "HH:mm:ss");
                if (!t.isValid())
                    t = QTime(12, 0);
                atSecs = t.msecsSinceStartOfDay() / 1000 + m_random.bounded(-300, 300);
            } else {
                atSecs = m_random.bounded(24 * 3600);
            }
            const qint64 at =
                now + clock.now().msecsTo(QDateTime(day, QTime(0, 0)).addSecs(atSecs));
            if (at <= now)
                continue;
            switch (m_random.bounded(4)) {
            case 0:
                m_disturbances.insert(
                    {at, {Disturbance::Suspend, 1000 * m_random.bounded(60, 7200)}});
                break;
            case 1: {
                qint64 ms = 1000 * m_random.bounded(1, 600);
                if (m_random.bounded(2))
                    ms = -ms;
                m_disturbances.insert({at, {Disturbance::StepWall, ms}});
                break;
            }
            default:
                m_disturbances.insert({at, {Disturbance::Hold, 0, m_random.bounded(2) == 0}});
                m_disturbances.insert(
                    {at + 1000 * m_random.bounded(1, 150), {Disturbance::Release}});
                break;
            }
        }
        // Now and then another program holds the database across midnight.
        if (m_random.bounded(4) == 0) {
            const qint64 midnight =
                now + clock.now().msecsTo(QDateTime(day.addDays(1), QTime(0, 0)));
            m_disturbances.insert({midnight - 20000, {Disturbance::Hold, 0, true}});
            m_disturbances.insert(
                {midnight + 1000 * m_random.bounded(30, 400), {Disturbance::Release}});
        }
    }

    void disturb(const Disturbance &d)
    {
        switch (d.kind) {
        case Disturbance::Suspend:
            clock.jumpMs(d.ms);
            // Overdue event-loop timers fire once at the resume.
            m_nextStartTick = m_nextEndTick = m_nextDayTick = clock.monotonicMs();
            break;
        case Disturbance::StepWall:
            clock.stepWallMs(d.ms);
            break;
        case Disturbance::Hold:
            if (!holder->holding())
                holder->hold(d.everything);
            break;
        case Disturbance::Release:
            holder->release();
            break;
        }
        m_lastDisturbanceMs = clock.monotonicMs();
    }

    // Whether a row of the day in memory has its window open now and is still to play.
    bool somethingDue() const
    {
        const QTime t = clock.timeOfDay();
        for (const Programme &p : today->rows()) {
            if (p.windowOpenAt(t) && p.stillToPlay())
                return true;
        }
        return false;
    }

    // The next moment something may happen: a start time, midnight, a disturbance.
    qint64 nextEventMs() const
    {
        const QDateTime now = clock.now();
        QDateTime next(clock.today().addDays(1), QTime(0, 0));
        const QTime t = clock.timeOfDay();
        for (const Programme &p : today->rows()) {
            if (!p.hasWindow() || !p.stillToPlay() || p.start <= t)
                continue;
            QDateTime at(clock.today(), p.start);
            if (!at.isValid())
                at = QDateTime(clock.today(), QTime(1, 0));
            next = std::min(next, at);
        }
        qint64 ms = clock.monotonicMs() + now.msecsTo(next);
        if (!m_disturbances.empty())
            ms = std::min(ms, m_disturbances.begin()->first);
        return ms;
    }

    void step()
    {
        const qint64 now = clock.monotonicMs();
        // Quiet: nothing runs, nothing is due or waits to be written, the day is built. The
        // event-loop ticks in between would find nothing to do; the start moment the scheduler
        // armed fires on the way.
        const bool quiet = !sched->running() && today->pendingWrites().isEmpty() &&
                           settings->lastBuilt == clock.today() && !somethingDue() &&
                           !holder->holding();
        if (quiet) {
            const qint64 until = nextEventMs() - 5000;
            if (until > now) {
                clock.advanceMs(until - now);
                m_nextStartTick = m_nextEndTick = m_nextDayTick = clock.monotonicMs();
                afterStep();
                return;
            }
        }
        qint64 next = m_nextDayTick;
        if (sched->startTimer().isActive())
            next = std::min(next, m_nextStartTick);
        if (sched->endTimer().isActive())
            next = std::min(next, m_nextEndTick);
        if (!m_disturbances.empty() && m_disturbances.begin()->first <= next) {
            const auto [at, d] = *m_disturbances.begin();
            m_disturbances.erase(m_disturbances.begin());
            if (at > now)
                clock.advanceMs(at - now);
            disturb(d);
            afterStep();
            return;
        }
        if (next > now)
            clock.advanceMs(next - now);
        const qint64 t = clock.monotonicMs();
        if (sched->endTimer().isActive() && m_nextEndTick <= t) {
            sched->endTick();
            m_nextEndTick = clock.monotonicMs() + 500;
        }
        if (sched->startTimer().isActive() && m_nextStartTick <= t) {
            sched->startTick();
            m_nextStartTick = clock.monotonicMs() + 1500;
        }
        if (m_nextDayTick <= t) {
            sched->dayTick();
            m_nextDayTick = clock.monotonicMs() + 6000;
        }
        afterStep();
    }

    void afterStep()
    {
        if (m_running && !sched->running())
            m_running.reset();
        if (m_running) {
            // Never past its end: by the wall clock, or by the time it has really run.
            const QDateTime now = clock.now();
            const LocalMoment wall{now.date(), SqlTime::wholeSeconds(now.time())};
            const Programme &p = *sched->running();
            const LocalMoment end{m_running->wall.date(), p.end};
            QVERIFY2(wall < end, qPrintable(p.name + " still runs at " + now.toString()));
            const qint64 ranMs = clock.monotonicMs() - m_running->monotonicMs;
            QVERIFY2(ranMs <= m_running->wall.msecsTo(m_running->endsAt) + 1000,
                     qPrintable(p.name + " has run " + QString::number(ranMs) + " ms"));
        }
        // Each day plans its disturbances, and tomorrow's names, when it begins.
        const QDate day = clock.today();
        if (day > m_planned) {
            m_planned = day;
            planDisturbances(day);
        }
        if (m_namedFor <= day && clock.timeOfDay() >= QTime(20, 0) && !holder->holding())
            nameTheTimetables(day.addDays(1));
    }

    // The checks of every day, from the as-run log.
    void check()
    {
        QMap<QString, QStringList> linesOf; // programme name -> "event detail"
        QMap<QDate, int> rebuildsOn;
        const QDir logs(folder.filePath("logs"));
        for (const QString &file : logs.entryList({"asrun-*.csv"}, QDir::Files, QDir::Name)) {
            QFile f(logs.filePath(file));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QStringList lines =
                QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
            for (const QString &line : lines.mid(1)) {
                const QString event = line.section(',', 1, 1);
                if (event == "rebuild")
                    ++rebuildsOn[QDate::fromString(line.left(10), "yyyy-MM-dd")];
                const QString name = line.section(',', 3, 3);
                if (!name.isEmpty())
                    linesOf[name] << event;
            }
        }
        for (QDate day = m_first; day < m_first.addDays(m_days); day = day.addDays(1)) {
            QCOMPARE(rebuildsOn.value(day), 1);
            const QList<Programme> rows = m_rowsOf.value(day);
            QVERIFY2(day == m_holiday ? rows.isEmpty() : !rows.isEmpty(),
                     qPrintable(day.toString()));
            for (const Programme &p : rows) {
                const QStringList events = linesOf.value(p.name);
                const QString what = p.name + ": " + events.join(' ');
                if (!p.timesReadable()) {
                    QVERIFY2(events == QStringList{"failure"}, qPrintable(what));
                } else if (m_started.contains(p.name)) {
                    QVERIFY2(events.count("start") == 1 && events.count("end") == 1 &&
                                 !events.contains("skip"),
                             qPrintable(what));
                } else {
                    QVERIFY2(events == QStringList{"skip"}, qPrintable(what));
                }
            }
        }
        // Something really played, on every kind of day.
        QVERIFY(m_started.size() > m_days * 5);
    }

    QDate m_first;
    int m_days;
    QRandomGenerator m_random;
    TestFolder folder;
    FakePorts fakes;
    FakeClock &clock = fakes.clock;
    FakeProgrammePlayer player;
    std::unique_ptr<ProgramAssembly> program;
    Settings *settings = nullptr;
    Scheduler *sched = nullptr;
    StartupRun *startup = nullptr;
    TodaySchedule *today = nullptr;
    std::unique_ptr<Holder> holder;

    std::multimap<qint64, Disturbance> m_disturbances;
    qint64 m_lastDisturbanceMs = -1000000000;
    qint64 m_nextStartTick = 0, m_nextEndTick = 0, m_nextDayTick = 0;
    QDate m_planned, m_namedFor, m_holiday;
    QMap<QDate, QList<Programme>> m_rowsOf;
    QMap<QString, Start> m_started;
    std::optional<Start> m_running;
    std::optional<Start> m_previous;
};

} // namespace

class TestMonth : public QObject
{
    Q_OBJECT
private slots:
    void month_data()
    {
        QTest::addColumn<QDate>("first");
        QTest::addColumn<quint32>("seed");
        QTest::newRow("spring, to summer time") << QDate(2026, 3, 20) << 20260329u;
        QTest::newRow("autumn, back to winter time") << QDate(2026, 10, 16) << 20261025u;
    }
    void month()
    {
        QFETCH(QDate, first);
        QFETCH(quint32, seed);
        Month month(first, 15, seed);
        month.run();
        if (QTest::currentTestFailed())
            return;
        month.check();
    }
};

int main(int argc, char **argv)
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QCoreApplication app(argc, argv);
    TestMonth test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_month.moc"
