#pragma once

#include "store/Result.h"

#include <QObject>

namespace belvox {

class AsRunLog;
class Clock;
class Holidays;
class ProgrammePlayer;
class Prompts;
class Settings;
class TodayHeader;
class TodaySchedule;
class WeeklyPlan;

// Makes today's schedule: once a day (at start-up and at the change of date), when the
// operator asks for it, and a few seconds after the weekly plan was saved (its editor stores
// yesterday as the day last built). Shows the outcome in the header and the as-run log.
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
        AsRunLog &log;
        TodayHeader &header;
    };

    explicit DayBuilder(Deps deps, QObject *parent = nullptr);

    // The header as the day stands, building nothing: the holiday notice and the weekly
    // plan's timetable for today (on a holiday too).
    void readToday();

    enum class OnFailure { LogOnly, TellOperator };
    // Builds today's schedule unless it was last built today: records today as built, saves
    // the settings and rebuilds. A first start (no day stored) takes today as built. After a
    // failed rebuild the stored day is put back, so that the next call tries again.
    Result<void> beginDayIfNeeded(OnFailure onFailure = OnFailure::LogOnly);

    // Rebuilds today's schedule from the weekly plan: stops the sound first unless today is a
    // holiday, empties the play list afterwards. A failure leaves the schedule as it was.
    Result<void> rebuild();
    // "手工重导入时间表": asks, then rebuilds; a failure is shown.
    void askAndRebuild();

signals:
    // Today's schedule could not be built; the operator should know (shown after the
    // operation has returned).
    void failure(const QString &message);

private:
    Deps m_d;
};

} // namespace belvox
