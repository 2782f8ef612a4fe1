#pragma once

#include <QDateTime>

namespace belvox {

// Every comparison with the time of day goes through this, so that tests can run a whole
// day on a virtual clock.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // The current time of day truncated to whole seconds.
    QTime timeOfDay() const
    {
        const QTime t = now().time();
        return QTime(t.hour(), t.minute(), t.second());
    }
    QDate today() const { return now().date(); }
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace belvox
