#pragma once

#include "ports/Clock.h"

#include <QList>

#include <algorithm>
#include <memory>

namespace belvox::test {

class FakeClock;

// A wall-clock timer of the virtual clock: fired by the clock as it is moved.
class FakeWallClockTimer final : public WallClockTimer
{
public:
    explicit FakeWallClockTimer(const FakeClock &clock);
    ~FakeWallClockTimer() override;

    bool arm(const QDateTime &at) override;
    void disarm() override { m_at = QDateTime(); }
    bool isArmed() const override { return m_at.isValid(); }
    QDateTime armedFor() const override { return m_at; }

private:
    friend class FakeClock;
    void fire()
    {
        m_at = QDateTime();
        emit expired();
    }
    void step() { emit clockStepped(); }

    const FakeClock &m_clock;
    QDateTime m_at;
};

// A clock that moves only when told: a wall clock (local time, so that daylight saving time
// changes come as they do on a real machine) and a monotonic clock beside it. Its timers fire
// as the clock is moved past their moments, each at its own moment when time flows, or all
// at once after a jump.
class FakeClock final : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 12, 14), QTime(7, 0)))
        : m_now(std::move(start))
    {
    }
    QDateTime now() const override { return m_now; }
    qint64 monotonicMs() const override { return m_monotonicMs; }
    std::unique_ptr<WallClockTimer> createTimer() const override
    {
        return std::make_unique<FakeWallClockTimer>(*this);
    }

    // Time flows: both clocks move, and each timer due fires with the clock at its moment.
    void advanceMs(qint64 ms)
    {
        const QDateTime until = m_now.addMSecs(ms);
        while (FakeWallClockTimer *next = nextDue(until)) {
            m_monotonicMs += m_now.msecsTo(next->m_at);
            m_now = next->m_at;
            next->fire();
        }
        m_monotonicMs += m_now.msecsTo(until);
        m_now = until;
    }
    void advanceSecs(qint64 s) { advanceMs(s * 1000); }
    // The program could not look at the clock meanwhile (a busy thread, a suspended machine):
    // both clocks move at once, then the timers that came due fire, the earliest first.
    void jumpMs(qint64 ms)
    {
        m_now = m_now.addMSecs(ms);
        m_monotonicMs += ms;
        while (FakeWallClockTimer *next = nextDue(m_now))
            next->fire();
    }
    // The wall clock is set (NTP, an operator): the monotonic clock stays, and every timer that
    // waits hears of it; one the step passed is disarmed.
    void stepWallMs(qint64 ms)
    {
        m_now = m_now.addMSecs(ms);
        const QList<FakeWallClockTimer *> armed = armedTimers();
        for (FakeWallClockTimer *t : armed) {
            if (t->m_at <= m_now)
                t->m_at = QDateTime();
        }
        for (FakeWallClockTimer *t : armed) {
            if (m_timers.contains(t))
                t->step();
        }
    }
    // Later moments: a jump (the thread was busy until then). Earlier ones: a step back.
    void set(const QDateTime &t)
    {
        const qint64 ms = m_now.msecsTo(t);
        if (ms >= 0)
            jumpMs(ms);
        else
            stepWallMs(ms);
    }
    void setTime(const QTime &t) { set(QDateTime(m_now.date(), t)); }

    // How often a timer was asked to wait for a moment not ahead of the clock (and refused).
    int refusedArms() const { return m_refusedArms; }

    // The earliest moment a timer waits for; invalid when none waits.
    QDateTime nextTimer() const
    {
        QDateTime earliest;
        for (const FakeWallClockTimer *t : m_timers) {
            if (t->isArmed() && (!earliest.isValid() || t->m_at < earliest))
                earliest = t->m_at;
        }
        return earliest;
    }

private:
    friend class FakeWallClockTimer;

    FakeWallClockTimer *nextDue(const QDateTime &until) const
    {
        FakeWallClockTimer *due = nullptr;
        for (FakeWallClockTimer *t : m_timers) {
            if (t->isArmed() && t->m_at <= until && (!due || t->m_at < due->m_at))
                due = t;
        }
        return due;
    }
    QList<FakeWallClockTimer *> armedTimers() const
    {
        QList<FakeWallClockTimer *> armed;
        for (FakeWallClockTimer *t : m_timers) {
            if (t->isArmed())
                armed.append(t);
        }
        return armed;
    }

    QDateTime m_now;
    qint64 m_monotonicMs = 1000000;
    mutable QList<FakeWallClockTimer *> m_timers;
    mutable int m_refusedArms = 0;
};

inline FakeWallClockTimer::FakeWallClockTimer(const FakeClock &clock) : m_clock(clock)
{
    m_clock.m_timers.append(this);
}

inline FakeWallClockTimer::~FakeWallClockTimer()
{
    m_clock.m_timers.removeOne(this);
}

inline bool FakeWallClockTimer::arm(const QDateTime &at)
{
    if (!at.isValid() || at <= m_clock.now()) {
        ++m_clock.m_refusedArms;
        m_at = QDateTime();
        return false;
    }
    m_at = at;
    return true;
}

} // namespace belvox::test
