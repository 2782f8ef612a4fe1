#pragma once

#include "ports/System.h"

#include <QObject>
#include <QString>

#include <functional>

namespace belvox {

class EventHub;

// Shutting the computer down, for the timed shutdown and for the shutdown after the day's
// programmes: remove the tray icon, give the event loop the pending events and a pause of
// 3 s (without freezing it), ask the system to power off, then end the program. Runs once.
class ShutdownRoutine : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultDelayMs = 3000;
    static QString message() { return QStringLiteral("系统正在关机！"); }

    // events may be null.
    ShutdownRoutine(System &system, EventHub *events, QObject *parent = nullptr);

    // Removes the tray icon (the window sets it; headless there is none).
    void setTrayHook(std::function<void()> hook) { m_trayHook = std::move(hook); }
    // Closes the main window and ends the program; without one, the application quits.
    void setQuitHook(std::function<void()> hook) { m_quitHook = std::move(hook); }
    void setDelayMs(int ms) { m_delayMs = ms; }
    int delayMs() const { return m_delayMs; }

    // Starts the sequence and returns at once; the rest follows from the event loop. reason
    // is told as the shutdown event's detail (the as-run log writes it). A second call while (or
    // after) it runs does nothing.
    void run(const QString &reason = {});
    bool isRunning() const { return m_running; }

signals:
    // The sequence has begun: owners stop what should not start any more (timers, playing).
    void started();
    // The system has been asked; the quit hook runs next. accepted: the system's answer.
    void powerOffRequested(bool accepted);

private:
    void finish();

    System &m_system;
    EventHub *m_events;
    std::function<void()> m_trayHook;
    std::function<void()> m_quitHook;
    int m_delayMs = DefaultDelayMs;
    bool m_running = false;
};

} // namespace belvox
