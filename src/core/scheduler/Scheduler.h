#pragma once

#include "store/Programme.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace belvox {

class AsRunLog;
class Clock;
class DayBuilder;
class ProgrammePlayer;
class Settings;
class TodayHeader;
class TodaySchedule;

// Plays today's schedule: the start tick (tbf, 1500 ms) starts the first programme whose
// window is open while none runs, the end tick (tjs, 500 ms, on while one runs) ends it in its
// end second and marks it played, and the day roll-over (tdr, 6000 ms) builds the new day's
// schedule. Two precise one-shot timers fire the start and end ticks in the very second they
// are due. At most one programme runs under the scheduler at a time.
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
        AsRunLog &log;
        TodayHeader &header;
    };

    explicit Scheduler(Deps deps, QObject *parent = nullptr);
    ~Scheduler() override;

    // Called for the shutdown after the day's last programme.
    void setShutdownHandler(std::function<void()> handler) { m_shutdown = std::move(handler); }

    // Starts the start tick and the day roll-over (the start-up run does, once).
    void start();
    bool timersActive() const;

    // The ticks; public so that tests on a virtual clock can call them.
    void startTick();
    void endTick();
    void dayTick();

    // Automatic play on or off ("停止自动播放"): the start tick alone.
    void setAutoPlay(bool on);
    bool autoPlay() const;

    // The programme the scheduler started and whose end has not been processed yet.
    const std::optional<Programme> &running() const { return m_running; }

    QTimer &startTimer() { return m_tbf; }
    QTimer &endTimer() { return m_tjs; }
    QTimer &dayTimer() { return m_tdr; }

signals:
    void runningChanged();
    // A programme has started; the window moves today's grid to it.
    void programmeStarted(const Programme &programme);

private:
    QTime now() const;
    void startProgramme(const Programme &programme);
    void endRunning();
    void armPreciseTimers();
    void logFailureOnce(const Programme &programme, const QString &detail);

    Deps m_d;
    std::function<void()> m_shutdown;
    std::optional<Programme> m_running;
    // Its start and end as date-times, to notice missed seconds and clock steps.
    QDateTime m_runningStartAt;
    QDateTime m_runningEndAt;
    int m_lastFailedIid = -1;
    QTimer m_tbf, m_tjs, m_tdr;
    QTimer m_preciseStart, m_preciseEnd;
};

} // namespace belvox
