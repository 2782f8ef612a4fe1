#pragma once

#include "ports/Supervisor.h"

#include <QElapsedTimer>

namespace belvox {

// Tells systemd through its notification socket ($NOTIFY_SOCKET): READY=1, STATUS=...,
// WATCHDOG=1 and STOPPING=1. Signs of life go out at most every quarter of the watchdog's
// time ($WATCHDOG_USEC), none when the unit sets no watchdog. Outside a service (no socket)
// it does nothing.
class SystemdSupervisor final : public Supervisor
{
public:
    SystemdSupervisor();

    void ready(const QString &status) override;
    void setStatus(const QString &status) override;
    void alive() override;
    void stopping() override;

    // Whether a service manager listens; the watchdog's time in ms, 0 when there is none.
    bool isSupervised() const { return m_supervised; }
    qint64 watchdogMs() const { return m_watchdogMs; }

private:
    void notify(const QByteArray &message);

    bool m_supervised = false;
    qint64 m_watchdogMs = 0;
    QElapsedTimer m_sinceAlive;
    QString m_status;
};

} // namespace belvox
