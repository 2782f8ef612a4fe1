// A month of a school's programmes on the virtual clock, in two stretches of fifteen days around
// the two changes of daylight saving time (Europe/Berlin), with a seeded random mix of what
// real machines go through: suspends (the clock jumps up to two hours), clocks set back or
// forward by up to ten minutes, another program holding the database at random seconds,
// missing files, a dead stream, overlapping and broken rows. Checked day by day: every
// programme whose window was reachable started within it, on the millisecond when nothing
// disturbed it; none started twice; none ran past its end; the as-run log accounts for every
// programme; the day was built once.
//
// On a PostgreSQL server the program writes its marks and builds the day through its writer,
// as it does in use, and the database is held by an administrator's LOCK TABLE b_sjbjr IN
// EXCLUSIVE MODE, or stops answering (the site's backends stopped with SIGSTOP). The
// program's deadlines are real time while the month's clock is virtual: while the database
// is held, and until the program has got over it (the connection back, every mark written),
// the virtual clock moves at a pace of real time, the event loop running in between; a
// stall holds for a short real time, longer than the program's (shortened) deadlines. None of
// it disturbs a start: each is on its millisecond unless the clock itself was disturbed.
// Checked on top: every mark reaches the server once.
#include "FakePorts.h"
#include "FakeProgrammePlayer.h"
#include "OtherConnection.h"
#include "ServerStalls.h"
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
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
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
    // Hold: another program holds the SQLite file, or an administrator's lock on the server.
    // Stop: the server stops answering. Release: either is let go.
    enum Kind { Suspend, StepWall, Hold, Stop, Release } kind;
    qint64 ms = 0;           // how far (suspend, step)
    bool everything = false; // hold: readers too
};

// The program's deadlines on a server for the month, shorter than in use so that a stall
// costs a few seconds of real time: its own connection's statements, and the writer's.
constexpr int kStatementDeadlineMs = 1000;
const ScheduleWriter::Deadlines kWriterDeadlines{200, 3000, 1000, 200};
// How much faster than real time the virtual clock moves while the database is held, or
// the program is getting over it.
constexpr qint64 kPace = 40;
// How long a stall holds at least, in real time: a lock past the writer's wait for it, a
// stopped server past the writer's deadline and the connection's.
constexpr qint64 kLockedAtLeastMs = 3 * 200;
constexpr qint64 kStoppedAtLeastMs = 2500;
// How long the program may take to get over a stall once it is let go, in real time; far
// more than it needs (the keeper tries again after 1 s, 2 s, 4 s).
constexpr int kRecoveryMs = 60000;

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
    Month(Engine engine, const QDate &first, int dayCount, quint32 seed)
        : m_engine(engine), m_first(first), m_days(dayCount), m_random(seed), folder(engine),
          fakes(QDateTime(first, QTime(6, 0))), player(clock)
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
        releaseDatabase();
        clock.jumpMs(2000);
        sched->endTick();
        sched->startTick();
        if (onServer()) {
            // The connection back and every mark written before the checks read the server.
            QVERIFY2(QTest::qWaitFor([this] { return programWhole(); }, kRecoveryMs),
                     qPrintable(whatIsLeft()));
        }
    }

    bool onServer() const { return m_engine == Engine::PostgreSQL; }

    void setUp()
    {
        QVERIFY(folder.isValid());
        folder.setWeeklyPlan({"School", "School", "School", "School", "School", "School", "Night"});
        folder.addHoliday(m_first.addDays(5).toString("yyyy-MM-dd 00:00:00"));
        m_holiday = m_first.addDays(5);
        nameTheTimetables(m_first);
        {
            QFile ini(Settings::iniPath(folder.path()));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[judge]\nstrrqr=" + m_first.addDays(-1).toString("yyyy-MM-dd").toUtf8() +
                      "\n" + folder.iniDatabaseSection());
        }
        // On a server the marks and the day's rebuild go through the writer, as in use.
        ProgramAssembly::Options options;
        if (onServer()) {
            options.writeInBackground = true;
            options.writerDeadlines = kWriterDeadlines;
        }
        program = std::make_unique<ProgramAssembly>(folder.path(), fakes.ports(&player), options);
        settings = &program->settings();
        sched = &program->scheduler();
        startup = &program->startup();
        today = &program->today();
        if (onServer()) {
            program->db().watchStatements(kStatementDeadlineMs);
            recordMarksOnServer();
        } else {
            holder = std::make_unique<Holder>(folder.dbPath());
        }
        QObject::connect(sched, &Scheduler::programmeStarted, sched,
                         [this](const Programme &p) { noteStart(p); });
        QObject::connect(today, &TodaySchedule::changed, sched, [this] { noteRowsOfTheDay(); });
        keeper = &program->keeper();
        QObject::connect(keeper, &ConnectionKeeper::outageStarted, sched, [this] { ++m_outages; });
        QObject::connect(today, &TodaySchedule::writesWait, sched, [this](const Failure &f) {
            m_locked += f.kind == FailureKind::Locked ? 1 : 0;
        });
    }

    // What the server makes of the rows of today's schedule as each becomes played (as the
    // program marks it, or a rebuild makes it so): the rows are replaced every day, and this
    // keeps what each day's marks did on the server.
    void recordMarksOnServer()
    {
        folder.exec("create table month_marks(jmmc text, bfzt text)");
        folder.exec("create function month_mark() returns trigger language plpgsql as $$ begin "
                    "if new.over = 'Y' and (tg_op = 'INSERT' or old.over is distinct from 'Y') "
                    "then insert into month_marks values (new.jmmc, new.bfzt); end if; "
                    "return null; end $$");
        folder.exec("create trigger month_mark after insert or update on b_sjbjr for each row "
                    "execute function month_mark()");
    }

    bool held() const { return onServer() ? m_stall != nullptr : holder->holding(); }

    // Another program holds the file; on a server an administrator locks the table, or the
    // server stops answering.
    void holdDatabase(const Disturbance &d)
    {
        if (held())
            return;
        if (!onServer()) {
            holder->hold(d.everything);
            return;
        }
        const StallKind kind =
            d.kind == Disturbance::Stop ? StallKind::BackendsStopped : StallKind::TableLocked;
        m_stall = std::make_unique<Stall>(kind, folder);
        m_stallClock.start();
        if (!m_stall->hold()) {
            // No connection of the program's to stop: the outage before closed them all.
            QVERIFY2(kind == StallKind::BackendsStopped, "the table could not be locked");
            m_stall.reset();
            return;
        }
        ++m_stalls[kind];
    }

    // Whether a stall on the server has held long enough in real time to be let go.
    bool stallMayEnd() const
    {
        if (!m_stall)
            return true;
        return m_stallClock.elapsed() >= (m_stall->kind() == StallKind::BackendsStopped
                                              ? kStoppedAtLeastMs
                                              : kLockedAtLeastMs);
    }

    void releaseDatabase()
    {
        if (!onServer()) {
            holder->release();
            return;
        }
        if (!m_stall)
            return;
        const bool watchLetGo = m_stall->release();
        m_stall.reset();
        QVERIFY2(!watchLetGo, "the month went on only once the stall's watch had let go of it");
    }

    // The program has got over whatever held the database: the connection is back, every mark
    // has reached the server, no rebuild waits for it.
    bool programWhole() const
    {
        return keeper->serverReachable() && today->pendingWrites().isEmpty() &&
               !today->rebuildUnderWay();
    }

    QString whatIsLeft() const
    {
        return QStringLiteral("at %1 the server is %2, %3 marks wait%4")
            .arg(clock.now().toString(Qt::ISODateWithMs),
                 keeper->serverReachable() ? QStringLiteral("reachable") : QStringLiteral("away"))
            .arg(today->pendingWrites().size())
            .arg(today->rebuildUnderWay() ? QStringLiteral(", the day's rebuild is under way")
                                          : QString());
    }

    // On a server the program's threads and its timers (the writer's deadline, the keeper's
    // tries) run in real time: the event loop runs after every step, and while the database is
    // held, or the program has still to get over it, the virtual clock moves at kPace times
    // real time. The scheduler's ticks wait for none of it.
    void letTheProgramRun(qint64 advancedMs)
    {
        QCoreApplication::processEvents();
        if (!held() && programWhole()) {
            m_unwell.invalidate();
            return;
        }
        if (!held()) {
            if (!m_unwell.isValid())
                m_unwell.start();
            QVERIFY2(m_unwell.elapsed() < kRecoveryMs,
                     qPrintable("the program did not get over a stall: " + whatIsLeft()));
        }
        QTest::qWait(int(std::clamp<qint64>(advancedMs / kPace, 1, 6000 / kPace)));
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
            // Half of them near a programme's start or end, where they matter most. On a server
            // a stall near one begins one to sixteen seconds before its end, so that the mark
            // of its end meets it.
            qint64 atSecs;
            qint64 holdSecs;
            if (m_random.bounded(2) == 0) {
                const Row &r = kSchool[m_random.bounded(int(std::size(kSchool)))];
                QTime t = QTime::fromString(QLatin1String(m_random.bounded(2) ? r.start : r.end),
                                            "HH:mm:ss");
                if (!t.isValid())
                    t = QTime(12, 0);
                const int offset = int(m_random.bounded(-300, 300));
                atSecs = t.msecsSinceStartOfDay() / 1000 + offset;
                const QTime end = QTime::fromString(QLatin1String(r.end), "HH:mm:ss");
                holdSecs = onServer() && end.isValid()
                               ? end.msecsSinceStartOfDay() / 1000 - 1 - std::abs(offset) / 20
                               : atSecs;
            } else {
                atSecs = holdSecs = m_random.bounded(24 * 3600);
            }
            const auto moment = [&](qint64 secs) {
                return now + clock.now().msecsTo(QDateTime(day, QTime(0, 0)).addSecs(secs));
            };
            const qint64 at = moment(atSecs);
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
            default: {
                const qint64 holdAt = std::max(moment(holdSecs), now + 1);
                const bool everything = m_random.bounded(2) == 0;
                m_disturbances.insert({holdAt, {holdOf(everything), 0, everything}});
                m_disturbances.insert(
                    {holdAt + 1000 * m_random.bounded(1, 150), {Disturbance::Release}});
                break;
            }
            }
        }
        // Now and then another program holds the database across midnight.
        if (m_random.bounded(4) == 0) {
            const qint64 midnight =
                now + clock.now().msecsTo(QDateTime(day.addDays(1), QTime(0, 0)));
            m_disturbances.insert({midnight - 20000, {holdOf(true), 0, true}});
            m_disturbances.insert(
                {midnight + 1000 * m_random.bounded(30, 400), {Disturbance::Release}});
        }
    }

    // On a server, a hold of readers too is a server that stops answering.
    Disturbance::Kind holdOf(bool everything) const
    {
        return onServer() && everything ? Disturbance::Stop : Disturbance::Hold;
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
        case Disturbance::Stop:
            holdDatabase(d);
            break;
        case Disturbance::Release:
            if (!stallMayEnd()) {
                m_disturbances.insert({clock.monotonicMs() + 500, d});
                return;
            }
            releaseDatabase();
            break;
        }
        // A server held or stopped disturbs no start: the scheduler plays from the rows in
        // memory, and the writer waits for the server.
        if (!onServer() || d.kind == Disturbance::Suspend || d.kind == Disturbance::StepWall)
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
        const qint64 before = clock.monotonicMs();
        advance();
        if (onServer() && !QTest::currentTestFailed())
            letTheProgramRun(clock.monotonicMs() - before);
    }

    void advance()
    {
        const qint64 now = clock.monotonicMs();
        // Quiet: nothing runs, nothing is due or waits to be written, the day is built. The
        // event-loop ticks in between would find nothing to do; the start moment the scheduler
        // armed fires on the way.
        const bool quiet = !sched->running() && today->pendingWrites().isEmpty() &&
                           settings->lastBuilt == clock.today() && !somethingDue() && !held() &&
                           (!onServer() || programWhole());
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
        if (m_namedFor <= day && clock.timeOfDay() >= QTime(20, 0) && !held())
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
                // The check of a programme's source before its start (on the event loop's
                // timers, which run on a server) neither starts, ends nor skips it.
                const QString name = line.section(',', 3, 3);
                if (!name.isEmpty() && event != "check")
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
        if (onServer())
            checkServer();
    }

    // Every mark reached the server, once: a programme that started became played there
    // exactly once, and as played ("已播放"); one skipped at most once (one still to play when
    // its day ended is marked nothing, one past its end when the day was built is done but
    // not played); one whose times do not read never. And the rows on the server now, the
    // last day's, are as the program holds them in memory.
    void checkServer()
    {
        qInfo("%d tables locked, %d servers stopped; %d outages, %d writes found the table "
              "locked",
              m_stalls.value(StallKind::TableLocked), m_stalls.value(StallKind::BackendsStopped),
              m_outages, m_locked);
        // The month met what it is about: marks held by a lock, and a server away.
        QVERIFY(m_locked > 0);
        QVERIFY(m_outages > 0);
        QMap<QString, QStringList> marksOf; // programme name -> bfzt each time it became done
        QMap<int, QStringList> stored;      // iid -> over, bfzt
        const QString name = QStringLiteral("month-check");
        {
            QSqlDatabase db = serverConnection(folder.config(), name, folder.config().name);
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery q(db);
            QVERIFY(q.exec("select jmmc, bfzt from month_marks"));
            while (q.next())
                marksOf[q.value(0).toString()] << q.value(1).toString();
            QVERIFY(q.exec("select iid, over, bfzt from b_sjbjr"));
            while (q.next())
                stored.insert(q.value(0).toInt(), {q.value(1).toString(), q.value(2).toString()});
        }
        QSqlDatabase::removeDatabase(name);
        const QString played = QStringLiteral("已播放");
        for (QDate day = m_first; day < m_first.addDays(m_days); day = day.addDays(1)) {
            for (const Programme &p : m_rowsOf.value(day)) {
                const QStringList marks = marksOf.value(p.name);
                const QString what =
                    p.name + " became done on the server as: " + marks.join(QLatin1Char(' '));
                if (!p.timesReadable())
                    QVERIFY2(marks.isEmpty(), qPrintable(what));
                else if (m_started.contains(p.name))
                    QVERIFY2(marks == QStringList{played}, qPrintable(what));
                else
                    QVERIFY2(marks.size() <= 1, qPrintable(what));
            }
        }
        QVERIFY(!today->rows().isEmpty());
        QCOMPARE(stored.size(), today->rows().size());
        for (const Programme &p : today->rows()) {
            const QStringList there = stored.value(p.iid);
            const QString what = p.name + " on the server: " + there.join(QLatin1Char(' '));
            QVERIFY2((there.value(0) == "Y") == !p.stillToPlay() &&
                         (there.value(1) == played) == p.isMarkedPlayed(),
                     qPrintable(what));
            QVERIFY2(!m_started.contains(p.name) || there.value(1) == played, qPrintable(what));
        }
    }

    Engine m_engine;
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
    ConnectionKeeper *keeper = nullptr;

    std::multimap<qint64, Disturbance> m_disturbances;
    qint64 m_lastDisturbanceMs = -1000000000;
    qint64 m_nextStartTick = 0, m_nextEndTick = 0, m_nextDayTick = 0;
    QDate m_planned, m_namedFor, m_holiday;
    QMap<QDate, QList<Programme>> m_rowsOf;
    QMap<QString, Start> m_started;
    std::optional<Start> m_running;
    std::optional<Start> m_previous;
    QMap<StallKind, int> m_stalls;
    int m_outages = 0;
    int m_locked = 0;
    QElapsedTimer m_stallClock;
    // Since when the program has been getting over a stall let go; invalid while it is whole.
    QElapsedTimer m_unwell;
    // After the program and the folder: gone first, so that a server stopped is answering
    // again before the program closes its connections and the folder drops the database.
    std::unique_ptr<Stall> m_stall;
};

} // namespace

class TestMonth : public QObject
{
    Q_OBJECT
private slots:
    void month_data()
    {
        QTest::addColumn<Engine>("engine");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<quint32>("seed");
        QTest::newRow("spring, to summer time")
            << Engine::SQLite << QDate(2026, 3, 20) << 20260329u;
        QTest::newRow("autumn, back to winter time")
            << Engine::SQLite << QDate(2026, 10, 16) << 20261025u;
        QTest::newRow("postgresql: spring, to summer time")
            << Engine::PostgreSQL << QDate(2026, 3, 20) << 20260329u;
        QTest::newRow("postgresql: autumn, back to winter time")
            << Engine::PostgreSQL << QDate(2026, 10, 16) << 20261025u;
    }
    void month()
    {
        QFETCH(Engine, engine);
        QFETCH(QDate, first);
        QFETCH(quint32, seed);
        BELVOX_REQUIRE_ENGINE(engine);
        Month month(engine, first, 15, seed);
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
