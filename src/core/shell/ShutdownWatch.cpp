#include "ShutdownWatch.h"

#include "common/AppTitle.h"
#include "store/Settings.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcShutdownWatch, "belvox.shutdown")

namespace belvox {

ShutdownWatch::ShutdownWatch(const Clock &clock, const Settings &settings, Prompts &prompts,
                             std::function<void()> shutdown, QObject *parent)
    : QObject(parent), m_clock(clock), m_settings(settings), m_prompts(prompts),
      m_shutdown(std::move(shutdown)), m_tgj(new QTimer(this))
{
    m_tgj->setObjectName(QStringLiteral("tgj"));
    m_tgj->setInterval(IntervalMs);
    connect(m_tgj, &QTimer::timeout, this, &ShutdownWatch::check);
}

void ShutdownWatch::start()
{
    m_tgj->start();
}

void ShutdownWatch::stop()
{
    m_tgj->stop();
}

void ShutdownWatch::check()
{
    m_tgj->stop();
    if (!m_settings.timedShutdown) {
        m_tgj->start();
        return;
    }

    const QTime off = m_settings.offTime;
    if (!off.isValid()) {
        // The timer stays off for the rest of the run, so this is said once.
        const QString text = m_settings.storedText(QStringLiteral("strofftime"));
        qCWarning(lcShutdownWatch) << "shutdown time is not a time:" << text;
        m_prompts.messageLater(this, applicationTitle(),
                               QStringLiteral("'%1' is not a valid time").arg(text),
                               Prompts::Icon::Error);
        return;
    }

    // Seconds since midnight on both sides: the window after the set time does not wrap past
    // midnight, and a set time just before midnight still has its whole window.
    const int now = m_clock.timeOfDay().msecsSinceStartOfDay() / 1000;
    const int offSecs = off.msecsSinceStartOfDay() / 1000;
    if (offSecs >= now || offSecs + GraceSeconds < now) {
        m_tgj->start();
        return;
    }

    qCInfo(lcShutdownWatch) << "shutdown time" << off << "reached";
    if (m_shutdown)
        m_shutdown();
}

} // namespace belvox
