#pragma once

#include "scheduler/StartupRun.h"

#include <QTest>

namespace belvox::test {

// Runs the start-up as the program does and lets the event loop run until it is over (a
// database held locked by another program is waited for); whether it succeeded.
inline bool runStartup(StartupRun &startup, int timeoutMs = 120000)
{
    startup.start();
    if (!startup.done() && !QTest::qWaitFor([&startup] { return startup.done(); }, timeoutMs))
        qWarning("the start-up run did not finish within %d ms", timeoutMs);
    return startup.succeeded();
}

} // namespace belvox::test
