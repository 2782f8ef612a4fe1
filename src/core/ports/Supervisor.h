#pragma once

#include <QString>

namespace belvox {

// The service manager that runs the headless program as a service (systemd), told how the
// program is doing. Nothing is told where no manager watches.
class Supervisor
{
public:
    virtual ~Supervisor() = default;

    // The start-up run is done: the program serves from now on.
    virtual void ready(const QString &status) = 0;
    // What the program is doing, in one line (the service's status shows it); a line the
    // manager has already been told is not sent again.
    virtual void setStatus(const QString &status) = 0;
    // A sign of life, called by the scheduler's ticks on the scheduler's own thread only, so
    // that the signs stop when the scheduler hangs and the manager restarts the program. The
    // manager is told no more often than it needs.
    virtual void alive() = 0;
    // The program is ending in order.
    virtual void stopping() = 0;
};

} // namespace belvox
