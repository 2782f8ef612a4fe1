#pragma once

#include <QDateTime>
#include <QObject>

#include <memory>

namespace belvox {

// A one-shot timer for a moment of the wall clock (an absolute date and time, not a delay):
// when the clock is set forward or back while it waits, it still fires when the clock shows
// that moment, and tells whoever armed it that the clock was set.
class WallClockTimer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~WallClockTimer() override = default;

    // Fires expired() once the wall clock has reached `at`; replaces the moment armed before.
    // A moment that is not later than the clock's now arms nothing and returns false: there is
    // nothing to wait for, and a timer armed for zero would only fire in a loop.
    virtual bool arm(const QDateTime &at) = 0;
    virtual void disarm() = 0;
    virtual bool isArmed() const = 0;
    // The moment armed; invalid when disarmed.
    virtual QDateTime armedFor() const = 0;

signals:
    // The clock has reached the moment; the timer is disarmed.
    void expired();
    // The wall clock was set (stepped forward or back, or it jumped at a resume) while the
    // timer was armed. The timer stays armed for its moment while that is still ahead, and is
    // disarmed (without expired()) when the step passed it: the receiver looks at the clock
    // again and arms anew.
    void clockStepped();
};

// Every comparison with the time of day goes through this, so that tests can run a whole
// day on a virtual clock.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Milliseconds of a clock that is never set and that counts the time the machine was
    // suspended, from an arbitrary origin: how much time has really passed, whatever happens to
    // the wall clock.
    virtual qint64 monotonicMs() const;
    // A timer for moments of this clock. The default one waits on the event loop's timers and
    // looks at the clock again at least once a minute; the platform's is exact to the moment.
    virtual std::unique_ptr<WallClockTimer> createTimer() const;

    // The current time of day truncated to whole seconds.
    QTime timeOfDay() const
    {
        const QTime t = now().time();
        return QTime(t.hour(), t.minute(), t.second());
    }
    QDate today() const { return now().date(); }
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace belvox
