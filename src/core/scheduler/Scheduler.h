#pragma once

#include "events/Event.h"
#include "ports/ProgrammePlayer.h"
#include "store/Programme.h"
#include "store/Result.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace belvox {

class Clock;
class DayBuilder;
class EventHub;
class ProgrammePlayer;
class Settings;
class Supervisor;
class TodayHeader;
class TodaySchedule;
class WallClockTimer;
struct Failure;
struct ScheduleWrite;

// Plays today's schedule: the start tick (tbf, 1500 ms) starts the first programme whose
// window is open while none runs, the end tick (tjs, 500 ms, on while one runs) ends it and
// marks it played, and the day roll-over (tdr, 6000 ms) builds the new day's schedule. At most
// one programme runs under the scheduler at a time.
//
// Punctuality: the next start and the running programme's end are also armed as moments of
// the wall clock (Clock::createTimer()), which fire the ticks in the very millisecond they are
// due. The way from such a moment to the player reads no database and tells no window: the
// rows are in memory, the writes of a mark go to the database after the player was told, and
// the as-run log, the header and the signals come last.
//
// An end comes at the programme's end time by the wall clock, or once it has run the rest of
// its window (from its start to its end time, counted in times of day) and a second more by
// the monotonic clock, whichever is first: a clock set back, by hand or by the change from
// daylight saving time, never ends a programme early, nor keeps it playing past its window.
//
// Sound on its second: a few seconds before the next start the player is given the cue of
// the programme that will start then (its first item made ready, set to sound at the start
// moment and to stop at its end), and each start tells the player the programme's sound
// window. The cue follows what the scheduler would do: a change of today's schedule, automatic
// play switched off, a programme that will still run then, or the player having dropped it
// (a manual play, a failure) changes, drops or builds it anew at the next look.
class Scheduler : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        const Clock &clock;
        TodaySchedule &today;
        DayBuilder &days;
        Settings &settings;
        ProgrammePlayer &player;
        EventHub &events;
        TodayHeader &header;
    };

    explicit Scheduler(Deps deps, QObject *parent = nullptr);
    // Writes what is left to write; an end the database never took is logged as such.
    ~Scheduler() override;

    // Called for the shutdown after the day's last programme.
    void setShutdownHandler(std::function<void()> handler) { m_shutdown = std::move(handler); }
    // The service manager, told after every tick that the scheduler lives and what comes
    // next (statusLine()).
    void setSupervisor(Supervisor *supervisor) { m_supervisor = supervisor; }
    // What the scheduler is doing, in one line: the programme playing, else the next one to
    // start today, else why nothing more plays.
    QString statusLine() const;

    // Starts the start tick and the day roll-over (the start-up run does, once).
    void start();
    bool timersActive() const;

    // The ticks; public so that tests on a virtual clock can call them.
    void startTick();
    void endTick();
    void dayTick();

    // What keeps programmes from starting while their windows are open: an announcement on
    // the air (they start once it is over, their windows still open), or an emergency (each
    // one due is logged once as held). Releasing it starts what is due at once; a cue is
    // dropped while held, so that nothing sounds on its own at its moment.
    enum class Hold { None, Announcement, Emergency };
    void setHold(Hold hold);
    Hold hold() const { return m_hold; }
    // The programmes logged as held since the emergency began (cleared by the next one).
    const QSet<int> &heldIids() const { return m_heldIids; }

    // Automatic play on or off ("停止自动播放"): the start tick alone.
    void setAutoPlay(bool on);
    bool autoPlay() const;

    // The programme the scheduler started and whose end has not been processed yet.
    const std::optional<Programme> &running() const { return m_running; }

    QTimer &startTimer() { return m_tbf; }
    QTimer &endTimer() { return m_tjs; }
    QTimer &dayTimer() { return m_tdr; }
    // The moments armed for the next start and for the running programme's end.
    const WallClockTimer &startMoment() const { return *m_startMoment; }
    const WallClockTimer &endMoment() const { return *m_endMoment; }
    // The moment the next programme's source is made ready once more, shortly before its
    // start: a folder searched an hour ahead may have changed since.
    const WallClockTimer &prepareMoment() const { return *m_prepareMoment; }
    // The moment the next programme is cued, this long before its start.
    static constexpr int CueLeadMs = 5000;
    const WallClockTimer &cueMoment() const { return *m_cueMoment; }
    // The cue given to the player last; none while nothing is to be cued.
    const std::optional<ProgrammeCue> &cue() const { return m_cue; }

signals:
    void runningChanged();
    // A programme has started; the window moves today's grid to it.
    void programmeStarted(const Programme &programme);

private:
    // An ended programme whose mark the database has not taken yet.
    struct EndToLog
    {
        Programme programme;
        QList<Programme> skipped;
        QDateTime endedAt;
        QDate day; // of the rows it came from
        bool inItsSecond = true;
        // Ended by the monotonic clock before the wall clock showed its end time (set back).
        bool byItsWindow = false;
        bool waited = false; // the database refused the mark at least once
    };

    QTime now() const;
    void startDueProgramme();
    void startProgramme(const Programme &programme);
    bool runningHasEnded() const;
    void endRunning();
    // After the player has been told: the database writes, then the log, the header and the
    // signals, then the moments for what comes next.
    void finishTick();
    void writePending();
    void writesWait(const Failure &failure);
    void afterwards(std::function<void()> work) { m_afterwards.push_back(std::move(work)); }
    void armMoments();
    void clockWasSet();
    enum class EndMark { Written, Journaled };
    void logEnd(const ScheduleWrite &write, const QString &notMarked = {},
                EndMark mark = EndMark::Written);
    void logFailureOnce(const Programme &programme, const EventCause &cause);
    void publishFailure(const QString &detail, const QString &error);
    void shutDownIfTheDayIsDone();

    Deps m_d;
    std::function<void()> m_shutdown;
    Supervisor *m_supervisor = nullptr;
    std::optional<Programme> m_running;
    // The day the running programme started on, and the monotonic moment by which it has run
    // the rest of its window.
    QDate m_runningDay;
    qint64 m_runningEndMonotonicMs = 0;
    int m_lastFailedIid = -1;
    Hold m_hold = Hold::None;
    QSet<int> m_heldIids;
    // Why the marks wait now; empty once one is written.
    QString m_lastWriteError;
    // The kind of wait the log was told of, until a mark is written again.
    std::optional<FailureKind> m_writeWaitTold;
    qint64 m_nextWriteTryMs = 0;
    QHash<int, EndToLog> m_endsToLog;
    // Ends logged while their marks waited in the journal for the server.
    QSet<int> m_journaledEnds;
    std::vector<std::function<void()>> m_afterwards;
    int m_preparedIid = -1;
    SourceKind m_preparedKind = SourceKind::Other;
    QString m_preparedSource;
    std::optional<ProgrammeCue> m_cue;
    int m_cueIid = -1;
    QTimer m_tbf, m_tjs, m_tdr;
    std::unique_ptr<WallClockTimer> m_startMoment, m_endMoment, m_prepareMoment, m_cueMoment;
};

} // namespace belvox
