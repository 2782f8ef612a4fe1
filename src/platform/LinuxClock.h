#pragma once

#include "ports/Clock.h"

namespace belvox {

// The system clock with exact wall-clock timers: each timer is a timerfd on CLOCK_REALTIME
// armed for an absolute moment (TFD_TIMER_ABSTIME), so the kernel wakes the event loop in the
// very millisecond the clock shows it, whatever load, suspend or clock step came in between;
// TFD_TIMER_CANCEL_ON_SET reports every setting of the clock to the timers that wait.
class LinuxClock final : public SystemClock
{
public:
    std::unique_ptr<WallClockTimer> createTimer() const override;
};

} // namespace belvox
