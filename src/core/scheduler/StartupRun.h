#pragma once

#include "events/Event.h"
#include "store/Result.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace belvox {

class Clock;
class ConnectionKeeper;
class Database;
class DayBuilder;
class EventHub;
class ProgrammePlayer;
class Scheduler;
class Settings;
class TodayHeader;
class TodaySchedule;

// The start-up run, once, when the main window is first shown (or the headless program
// starts): opens the database, fills the header, builds today's schedule when it was last
// built on another day, empties the play list, reads today's rows, applies the start volume
// and starts the scheduler. A server that cannot be reached does not stop the start: today's
// schedule comes from the copy kept in the program folder, and the rest follows when the
// server answers.
class StartupRun : public QObject
{
    Q_OBJECT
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
        EventHub &events;
        QString programFolder;
        // How long the start waits for such a database before it gives up.
        int lockWaitMs = 30000;
    };

    explicit StartupRun(Deps deps, QObject *parent = nullptr);

    // Runs the start-up; finished() tells how it went, at once when nothing had to wait. A
    // database that another program holds locked is tried again four times a second, the
    // event loop running on meanwhile, for at most Deps::lockWaitMs; "database is locked" is
    // then the error. Runs once; later calls do nothing.
    void start();
    // Told, about once a second, while the start waits for a database that another program
    // holds locked (the text says so for the window); an empty text when the wait is over.
    void setWaitingHandler(std::function<void(const QString &)> handler)
    {
        m_waiting = std::move(handler);
    }
    // On a server: keeps the connection, and lets the start play from the copy of today's
    // schedule in the program folder when the server cannot be reached.
    void setConnectionKeeper(ConnectionKeeper *keeper) { m_keeper = keeper; }
    bool done() const { return m_done; }
    // Whether it finished and the program runs (false: "data error", see error()).
    bool succeeded() const { return m_done && m_ok; }
    // Why the database could not be opened.
    QString error() const { return m_error; }
    // Whether the start found the server unreachable and plays from the local copy.
    bool startedWithoutServer() const { return m_withoutServer; }
    // Why nothing plays until the server answers (no copy of today's schedule); else empty.
    QString noLocalSchedule() const { return m_noLocalSchedule; }

    // The server answers again: the journal goes to it, the rebuild waiting for it is tried
    // at once, and today's rows are read from it; after a start without it, the rest of the
    // start-up run.
    void serverAnswersAgain();

signals:
    // The start-up run is over: false when the database cannot be opened ("data error"); the
    // caller then ends the program.
    void finished(bool ok);

private:
    void tryToOpen();
    void finish(const Result<void> &opened);
    void startWithoutServer(const QString &reason);
    void takeJournal();
    void publishFailure(const QString &detail, const QString &error,
                        EventCause::Kind kind = EventCause::Kind::DatabaseFailed);

    Deps m_d;
    std::function<void(const QString &)> m_waiting;
    ConnectionKeeper *m_keeper = nullptr;
    // The wait for a locked database: since when, when it was last said, the next try.
    QElapsedTimer m_waited;
    qint64 m_saidAt = -1;
    QTimer m_retry;
    bool m_started = false;
    bool m_done = false;
    bool m_ok = false;
    bool m_withoutServer = false;
    QString m_error;
    QString m_noLocalSchedule;
};

} // namespace belvox
