#pragma once

#include <QString>

namespace belvox {

class AsRunLog;
class Clock;
class Database;
class DayBuilder;
class ProgrammePlayer;
class Scheduler;
class Settings;
class TodayHeader;
class TodaySchedule;

// The start-up run, once, when the main window is first shown (or the headless program
// starts): opens the database, fills the header, builds today's schedule when it was last
// built on another day, empties the play list, reads today's rows, applies the start volume
// and starts the scheduler.
class StartupRun
{
public:
    struct Deps
    {
        const Clock &clock;
        Database &db;
        TodaySchedule &today;
        DayBuilder &days;
        TodayHeader &header;
        Settings &settings;
        ProgrammePlayer &player;
        Scheduler &scheduler;
        AsRunLog &log;
        QString programFolder;
    };

    explicit StartupRun(Deps deps);

    // false when the database cannot be opened ("data error"): the caller ends the program.
    // Runs once; later calls return true and do nothing.
    bool run();
    bool done() const { return m_done; }
    // Why the database could not be opened.
    QString error() const { return m_error; }

private:
    Deps m_d;
    bool m_done = false;
    QString m_error;
};

} // namespace belvox
