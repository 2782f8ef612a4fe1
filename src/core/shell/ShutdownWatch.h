#pragma once

#include "ports/Clock.h"
#include "ports/Prompts.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace belvox {

class Settings;

// The timed shutdown: the timer tgj looks every 5 s whether the shutdown time has just passed
// while timed shutdown is on, and then runs the shutdown.
class ShutdownWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int IntervalMs = 5000;
    // How long after the set time a tick still shuts down.
    static constexpr int GraceSeconds = 15;

    ShutdownWatch(const Clock &clock, const Settings &settings, Prompts &prompts,
                  std::function<void()> shutdown, QObject *parent = nullptr);

    // Switches tgj on (the start-up run does) or off.
    void start();
    void stop();
    bool isActive() const { return m_tgj->isActive(); }

    // The tick; public so that tests on a virtual clock can call it.
    void check();

private:
    const Clock &m_clock;
    const Settings &m_settings;
    Prompts &m_prompts;
    std::function<void()> m_shutdown;
    QTimer *m_tgj;
};

} // namespace belvox
