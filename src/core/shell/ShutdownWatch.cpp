#include "ShutdownWatch.h"

#include "store/SqlTime.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcShutdownWatch, "belvox.shutdown")

namespace belvox {

ShutdownWatch::ShutdownWatch(const Clock &clock, const TGlobal &settings, Prompts &prompts,
                             std::function<void()> shutdown, QObject *parent)
    : QObject(parent), m_clock(clock), m_settings(settings), m_prompts(prompts),
      m_shutdown(std::move(shutdown)), m_tgj(new QTimer(this))
{
    m_tgj->setObjectName(QStringLiteral("tgj"));
    m_tgj->setInterval(IntervalMs);
    connect(m_tgj, &QTimer::timeout, this, &ShutdownWatch::tgjTimer);
}

void ShutdownWatch::start()
{
    m_tgj->start();
}

void ShutdownWatch::stop()
{
    m_tgj->stop();
}

void ShutdownWatch::tgjTimer()
{
    m_tgj->stop();
    if (m_settings.stroff != QLatin1String("1")) {
        m_tgj->start();
        return;
    }

    const QTime off = SqlTime::toTime(m_settings.strofftime);
    if (!off.isValid()) {
        // The timer stays off for the rest of the run, so this is said once.
        qCWarning(lcShutdownWatch) << "shutdown time is not a time:" << m_settings.strofftime;
        m_prompts.message(QStringLiteral("Zuruvaved"),
                          QStringLiteral("'%1' is not a valid time").arg(m_settings.strofftime),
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

    qCInfo(lcShutdownWatch) << "shutdown time" << m_settings.strofftime << "reached";
    if (m_shutdown)
        m_shutdown();
}

} // namespace belvox
