#include "Clock.h"

#include <QTimer>

#include <cstdlib>
#include <ctime>

namespace belvox {

namespace {

// Waits on the event loop's timers, at most a minute at a time, and looks at the wall clock
// each time: a clock that was set is noticed by the wall clock drifting from the monotonic one.
class PolledWallClockTimer final : public WallClockTimer
{
public:
    explicit PolledWallClockTimer(const Clock &clock) : m_clock(clock)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &PolledWallClockTimer::lookAtTheClock);
    }

    bool arm(const QDateTime &at) override
    {
        const qint64 ms = at.isValid() ? m_clock.now().msecsTo(at) : 0;
        if (ms <= 0) {
            disarm();
            return false;
        }
        m_at = at;
        m_wallMinusMonotonic = wallMinusMonotonic();
        wait(ms);
        return true;
    }
    void disarm() override
    {
        m_timer.stop();
        m_at = QDateTime();
    }
    bool isArmed() const override { return m_at.isValid(); }
    QDateTime armedFor() const override { return m_at; }

private:
    // Drift beyond this between the wall clock and the monotonic one is a clock that was set.
    static constexpr qint64 kStepMs = 1000;
    static constexpr qint64 kLookAgainMs = 60 * 1000;

    qint64 wallMinusMonotonic() const
    {
        return m_clock.now().toMSecsSinceEpoch() - m_clock.monotonicMs();
    }
    void wait(qint64 ms) { m_timer.start(int(std::min(ms, kLookAgainMs))); }

    void lookAtTheClock()
    {
        const qint64 drift = wallMinusMonotonic();
        const bool stepped = std::abs(drift - m_wallMinusMonotonic) > kStepMs;
        m_wallMinusMonotonic = drift;
        const qint64 ms = m_clock.now().msecsTo(m_at);
        if (ms > 0)
            wait(ms);
        else
            disarm();
        if (stepped)
            emit clockStepped();
        else if (ms <= 0)
            emit expired();
    }

    const Clock &m_clock;
    QTimer m_timer;
    QDateTime m_at;
    qint64 m_wallMinusMonotonic = 0;
};

} // namespace

qint64 Clock::monotonicMs() const
{
    timespec ts = {};
#ifdef CLOCK_BOOTTIME
    clock_gettime(CLOCK_BOOTTIME, &ts);
#else
    clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::unique_ptr<WallClockTimer> Clock::createTimer() const
{
    return std::make_unique<PolledWallClockTimer>(*this);
}

} // namespace belvox
