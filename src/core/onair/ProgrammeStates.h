#pragma once

#include "events/Event.h"
#include "store/Programme.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>

#include <memory>

namespace belvox {

class Clock;
class EventHub;
class Scheduler;
class TodaySchedule;
struct AsRunEntry;
class WallClockTimer;

// What became of a programme of today's schedule. The stored status (over / bfzt) says only
// whether it counts as done; this says what happened.
enum class RowState {
    Waiting,     // its time has not come, or it waits for the programme on air
    OnAir,       // the scheduler plays it now
    Played,      // it started and ended
    Failed,      // it could not play: a missing file, an empty folder or list, a dead stream
    Skipped,     // its window passed, or it was overlapped, without its playing
    CheckFailed, // still to come, but the check of its source found a problem
};

struct RowStatus
{
    RowState state = RowState::Waiting;
    // Why, in the operator's words.
    QString reason;
    // What the status column says where the record tells more than the stored status
    // ("播放失败", "正在播放", "已播放", "未播放", "已中断"); empty: the stored status.
    QString statusText;
};

// The state of each row of today's schedule, taken from the day's events (those an earlier
// run of the day left in the as-run log, restored at start, and those told since) and from
// the programme the scheduler has on air. An event names its row by iid; a line of a log
// written before lines carried the iid is matched to its row by timetable, programme name and
// source, and where a day holds the same programme more than once, by the time of the line.
class ProgrammeStates : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        const Clock &clock;
        TodaySchedule &today;
        Scheduler &scheduler;
        EventHub &events;
    };

    explicit ProgrammeStates(Deps deps, QObject *parent = nullptr);
    ~ProgrammeStates() override;

    RowStatus statusOf(int iid) const { return m_status.value(iid); }
    static QString stateName(RowState state);

    // Works the states out again (the window calls it as time passes a programme's start or
    // end; a timer does so by itself).
    void refresh();

    // A failure in the operator's words: its text without the player's own debugging text
    // (its source file, element path and reason code), which the log keeps.
    static QString failureText(const Event &failure);
    // The detail of a failure line of a log of the older format, in the operator's words.
    static QString failureCause(const AsRunEntry &entry, const Programme &programme);
    // An event read from a line of the older format, with its detail in the words its lines
    // are now written in (the row's source kind tells what "nothing to play" means).
    static Event fromOldLine(const Event &event, const Programme &row);
    // What follows a failure while the programme's window is still open, in the operator's
    // words: silence until its end, a stream tried again, a start tried again.
    static QString afterFailure(const Programme &programme, bool started);

signals:
    // The state of some rows changed.
    void changed();

private:
    struct History
    {
        QList<int> starts; // indexes into m_events
        QList<int> ends;
        QList<int> failures;
        QList<int> skips;
        QList<int> stops;      // automatic play stopped while it was on air
        QList<int> recoveries; // its stream sounds again after a failure
        QList<int> held;       // an emergency kept it from starting
        QList<int> cutShort;   // an announcement outlasted the rest of its window
        int lastCheck = -1;
    };
    // A programme on air, from its start to its end (none while it runs).
    struct OnAirSpan
    {
        QTime from;
        QTime to;
        QString programme;
    };
    QHash<int, History> assign();
    const Programme *oldLineRow(const Event &e, const QHash<int, History> &history) const;
    QList<OnAirSpan> spans() const;
    // The programme that was on air while another's window was open.
    static QString onAirDuring(const Programme &p, const QList<OnAirSpan> &spans);
    RowStatus statusFor(const Programme &p, const History &h, const QList<OnAirSpan> &spans) const;
    RowStatus recordedStatus(const Programme &p, const History &h,
                             const QList<OnAirSpan> &spans) const;
    void armBoundaryTimer();

    Deps m_d;
    // The day's events; those of the older format with their rows found and details put in
    // today's words.
    QList<Event> m_events;
    QHash<int, RowStatus> m_status;
    // The next start or end of a programme still to play, as a moment of the wall clock.
    std::unique_ptr<WallClockTimer> m_boundary;
};

} // namespace belvox
