#pragma once

#include "FakeClock.h"
#include "scheduler/Scheduler.h"

namespace belvox::test {

// Moves the virtual clock half a second and fires the scheduler's ticks that come due, as the
// event loop would: the end tick (500 ms) at every step, the start tick (1500 ms) at every
// third, the day roll-over (6000 ms) at every twelfth. `step` counts the steps taken.
inline void stepScheduler(FakeClock &clock, Scheduler &scheduler, int &step)
{
    clock.advanceMs(500);
    ++step;
    if (scheduler.endTimer().isActive())
        scheduler.endTick();
    if (step % 3 == 0 && scheduler.startTimer().isActive())
        scheduler.startTick();
    if (step % 12 == 0 && scheduler.dayTimer().isActive())
        scheduler.dayTick();
}

} // namespace belvox::test
