/*
 * Carries out the shutdown in two halves: run() announces it (log, Shutdown event, started(), tray
 * hook) and arms a single-shot timer, and finish(), called from the event loop after m_delayMs,
 * asks the system to power off and ends the program.
 */
#include "ShutdownRoutine.h"

#include "events/EventHub.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcShutdownRoutine, "belvox.shutdown.routine")

namespace belvox {

ShutdownRoutine::ShutdownRoutine(System &system, EventHub *events, QObject *parent)
    : QObject(parent), m_system(system), m_events(events)
{
}

void ShutdownRoutine::run(const QString &reason)
{
    // m_running is never reset, so every call after the first is only logged.
    if (m_running) {
        qCDebug(lcShutdownRoutine) << "shutdown already under way; ignoring" << reason;
        return;
    }
    m_running = true;
    qCInfo(lcShutdownRoutine) << "shutting down:" << reason;
    if (m_events)
        m_events->publish(Event::plain(EventKind::Shutdown, reason));
    emit started();
    if (m_trayHook)
        m_trayHook();
    // The pause goes through the event loop, which handles the pending events first and keeps
    // the window drawn while it waits.
    QTimer::singleShot(m_delayMs, this, &ShutdownRoutine::finish);
}

void ShutdownRoutine::finish()
{
    const bool accepted = m_system.powerOff(message());
    qCInfo(lcShutdownRoutine) << "power off" << (accepted ? "accepted" : "refused")
                              << "- ending the program";
    emit powerOffRequested(accepted);
    // The program ends whether the power off was accepted or refused.
    if (m_quitHook)
        m_quitHook();
    else
        QCoreApplication::quit();
}

} // namespace belvox
