#pragma once

#include "store/Programme.h"
#include "store/Result.h"

#include <QDate>
#include <QObject>

#include <optional>

namespace belvox {

class Clock;
class EventHub;
class Holidays;
class ProgrammePlayer;
class Prompts;
class Settings;
class TodayHeader;
class TodaySchedule;
struct RebuildOutcome;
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
    // rebuild). With today's schedule written in the background (a running program) the
    // rebuild is only asked for here, and the rest follows once the writer has made it; the
    // day before plays on meanwhile. A first start (no day stored) takes today as built. A
    // failed rebuild is tried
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
    // "手工重导入时间表": asks, then rebuilds (in the background, when today's schedule is
    // written there); a failure is shown.
    void askAndRebuild();
    // The same rebuild, asked for where the question was put already (the remote console): a
    // failure is told as askAndRebuild() tells it, and returned for the asker to show.
    Result<void> rebuildAsAsked();

signals:
    // Today's schedule could not be built; the operator should know (shown after the
    // operation has returned).
    void failure(const QString &message);

private:
    // A rebuild asked for and not done yet.
    struct UnderWay
    {
        QDate day;
        QDate rowsDay; // of the rows it replaces
        QList<Programme> leftOver;
        OnFailure onFailure = OnFailure::LogOnly;
        bool operatorAsked = false;
    };
    void publishRebuildFailure(const QString &error);
    // What follows a rebuild: the sound, the header and the events of the new day.
    Result<void> rebuilt(const Result<RebuildOutcome> &built, const QDate &today);
    // What follows a day's rebuild: the retries of a failure, the left-over programmes, the
    // day recorded as built.
    Result<void> dayBuilt(const Result<void> &rebuilt, const UnderWay &asked);
    void rebuildFinished(const Result<RebuildOutcome> &outcome);

    Deps m_d;
    // The retries of a failing day's rebuild.
    int m_failures = 0;
    qint64 m_nextTryMonotonicMs = 0;
    QString m_lastFailure;
    // The day today's rows were built for (the stored day, until this run builds one).
    QDate m_rowsDay;
    bool m_rowsDayKnown = false;
    bool m_rebuildRequested = false;
    std::optional<UnderWay> m_underWay;
};

} // namespace belvox
