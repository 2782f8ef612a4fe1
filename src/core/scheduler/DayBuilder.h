#pragma once

#include "store/Result.h"

#include <QDate>
#include <QObject>

namespace belvox {

class Clock;
class EventHub;
class Holidays;
class ProgrammePlayer;
class Prompts;
class Settings;
class TodayHeader;
class TodaySchedule;
class WeeklyPlan;

// Makes today's schedule: once a day (at start-up and at the change of date), when the
// operator asks for it, and a few seconds after the weekly plan was saved (its editor stores
// yesterday as the day last built). Shows the outcome in the header and tells it as events.
class DayBuilder : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        const Clock &clock;
        TodaySchedule &today;
        Holidays &holidays;
        WeeklyPlan &plan;
        Settings &settings;
        ProgrammePlayer &player;
        Prompts &prompts;
        EventHub &events;
        TodayHeader &header;
    };

    explicit DayBuilder(Deps deps, QObject *parent = nullptr);

    // The header as the day stands, building nothing: the holiday notice and the weekly
    // plan's timetable for today (on a holiday too).
    void readToday();

    enum class OnFailure { LogOnly, TellOperator };
    // Builds today's schedule unless it was last built today; once the rebuild has committed,
    // records today as built and saves the settings (a crash in between only repeats the
    // rebuild). A first start (no day stored) takes today as built. A failed rebuild is tried
    // again after 6 s, 12 s, 24 s ... at most 5 minutes (earlier calls return the last
    // failure); each new cause of failure is logged (and told) once. A wall clock set back
    // over midnight by less than an hour builds nothing: that day was built already.
    Result<void> beginDayIfNeeded(OnFailure onFailure = OnFailure::LogOnly);
    // A failed rebuild is tried at the next call, not after its wait (the server that kept
    // it from being built answers again).
    void retrySoon() { m_nextTryMonotonicMs = 0; }
    // Today's schedule is to be built again, though it was built today (the weekly plan was
    // saved): the next beginDayIfNeeded() builds it, as on a new day.
    void requestRebuild() { m_rebuildRequested = true; }
    bool rebuildRequested() const { return m_rebuildRequested; }

    // Rebuilds today's schedule from the weekly plan; once it has committed, stops the sound
    // unless today is a holiday and empties the play list. A failure leaves the schedule and
    // the sound as they were.
    Result<void> rebuild();
    // "手工重导入时间表": asks, then rebuilds; a failure is shown.
    void askAndRebuild();
    // The same rebuild, asked for where the question was put already (the remote console): a
    // failure is told as askAndRebuild() tells it, and returned for the asker to show.
    Result<void> rebuildAsAsked();

signals:
    // Today's schedule could not be built; the operator should know (shown after the
    // operation has returned).
    void failure(const QString &message);

private:
    void publishRebuildFailure(const QString &error);

    Deps m_d;
    // The retries of a failing day's rebuild.
    int m_failures = 0;
    qint64 m_nextTryMonotonicMs = 0;
    QString m_lastFailure;
    // The day today's rows were built for (the stored day, until this run builds one).
    QDate m_rowsDay;
    bool m_rowsDayKnown = false;
    bool m_rebuildRequested = false;
};

} // namespace belvox
