/*
 * Reports the program's state to systemd through sd_notify: readiness, a one-line status, watchdog
 * keep-alives and stopping. The constructor decides once whether a service manager listens and
 * what the watchdog interval is. notify() drops every message when no manager listens. setStatus
 * sends only changed text, and alive() throttles keep-alives to at most one per quarter of the
 * interval.
 */
#include "SystemdSupervisor.h"

#include <QLoggingCategory>

#include <systemd/sd-daemon.h>

#include <cstring>

Q_LOGGING_CATEGORY(lcSupervisor, "belvox.service")

namespace belvox {

namespace {

QByteArray statusLine(const QString &status)
{
    // One line: the protocol separates its assignments by line ends.
    QString line = status;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return "STATUS=" + line.toUtf8();
}

} // namespace

SystemdSupervisor::SystemdSupervisor()
{
    // An empty or missing NOTIFY_SOCKET means that no service manager listens.
    m_supervised = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
    uint64_t usec = 0;
    // Only this process is meant (WATCHDOG_PID); children inherit nothing of it.
    if (sd_watchdog_enabled(1, &usec) > 0)
        m_watchdogMs = qint64(usec / 1000);
    if (m_supervised)
        qCInfo(lcSupervisor).noquote()
            << "run as a service; watchdog"
            << (m_watchdogMs > 0 ? QStringLiteral("%1 ms").arg(m_watchdogMs)
                                 : QStringLiteral("off"));
}

void SystemdSupervisor::notify(const QByteArray &message)
{
    if (!m_supervised)
        return;
    const int sent = sd_notify(0, message.constData());
    if (sent < 0)
        qCWarning(lcSupervisor).noquote()
            << "cannot tell the service manager" << message.left(message.indexOf('=')) << "-"
            << std::strerror(-sent);
}

void SystemdSupervisor::ready(const QString &status)
{
    m_status = status;
    notify("READY=1\n" + statusLine(status));
    if (m_watchdogMs > 0) {
        notify("WATCHDOG=1");
        m_sinceAlive.start();
    }
}

void SystemdSupervisor::setStatus(const QString &status)
{
    // Unchanged text is not sent again, so this may be called freely.
    if (status == m_status)
        return;
    m_status = status;
    notify(statusLine(status));
}

void SystemdSupervisor::alive()
{
    if (m_watchdogMs <= 0)
        return;
    // With a 20000 ms watchdog, at most one WATCHDOG=1 is sent every 5000 ms, however often
    // alive() is called. Before the first ping, the invalid timer lets one through.
    if (m_sinceAlive.isValid() && m_sinceAlive.elapsed() < m_watchdogMs / 4)
        return;
    notify("WATCHDOG=1");
    m_sinceAlive.start();
}

void SystemdSupervisor::stopping()
{
    notify("STOPPING=1\n" + statusLine(QStringLiteral("正在退出")));
}

} // namespace belvox
