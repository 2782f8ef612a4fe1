#pragma once

#include "scheduler/AsRunLog.h"
#include "store/Programme.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>

#include <memory>

namespace belvox {

class Clock;
class Scheduler;
class TodaySchedule;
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
};

// The state of each row of today's schedule, taken from today's as-run record (read back from
// the file at the start of the day, and followed line by line as it is written) and from the
// programme the scheduler has on air. The as-run log is the one record of what happened; a
// line is matched to its row by timetable, programme name and source, and where a day holds
// the same programme more than once, by the time of the line.
class ProgrammeStates : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        const Clock &clock;
        TodaySchedule &today;
        Scheduler &scheduler;
        AsRunLog &log;
    };

    explicit ProgrammeStates(Deps deps, QObject *parent = nullptr);

    RowStatus statusOf(int iid) const { return m_status.value(iid); }
    static QString stateName(RowState state);

    // Works the states out again (the window calls it as time passes a programme's start or
    // end; a timer does so by itself).
    void refresh();

    // A check line's detail for a source that passed, and the prefix of one that did not.
    static QString checkPassed() { return QStringLiteral("通过"); }
    static QString checkFailedPrefix() { return QStringLiteral("未通过："); }
    // A failure line's detail in the operator's words.
    static QString failureCause(const AsRunEntry &entry, const Programme &programme);

signals:
    // The state of some rows changed.
    void changed();

private:
    struct History
    {
        QList<int> starts; // indexes into m_entries
        QList<int> ends;
        QList<int> failures;
        QList<int> skips;
        QList<int> stops; // automatic play stopped while it was on air
        int lastCheck = -1;
    };
    // A programme on air, from its start line to its end line (none while it runs).
    struct OnAirSpan
    {
        QTime from;
        QTime to;
        QString programme;
    };
    void readDay();
    QHash<int, History> assign() const;
    QList<OnAirSpan> spans() const;
    // The programme that was on air while another's window was open.
    static QString onAirDuring(const Programme &p, const QList<OnAirSpan> &spans);
    RowStatus statusFor(const Programme &p, const History &h, const QList<OnAirSpan> &spans) const;
    void armBoundaryTimer();

    Deps m_d;
    QDate m_day;
    QList<AsRunEntry> m_entries;
    QHash<int, RowStatus> m_status;
    // The next start or end of a programme still to play, as a moment of the wall clock.
    std::unique_ptr<WallClockTimer> m_boundary;
};

} // namespace belvox
