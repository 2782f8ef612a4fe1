/*
 * Runs the shutdown warning's count: request() starts a one-second timer, each tick() lowers
 * m_left, and the count ends either in finish(), which runs the shutdown callback, or in cancel(),
 * which marks the kind as refused for the current day. m_counting gates every entry point, so at
 * most one count runs, and a late tick or button press after the count ended does nothing.
 */
#include "ShutdownCountdown.h"

#include "events/EventHub.h"
#include "ports/Clock.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcShutdownWatch)

namespace belvox {

ShutdownCountdown::ShutdownCountdown(const Clock &clock, EventHub &events,
                                     std::function<void(const QString &)> shutdown, QObject *parent)
    : QObject(parent), m_clock(clock), m_events(events), m_shutdown(std::move(shutdown))
{
    m_timer.setObjectName(QStringLiteral("shutdownCountdownTimer"));
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &ShutdownCountdown::tick);
}

QString ShutdownCountdown::text() const
{
    return QStringLiteral("将在 %1 秒后关机").arg(m_left);
}

// Both the day and the kind must match: a cancelled Timed count leaves AfterTheDay free, and
// yesterday's set stops counting once the clock's day has moved on.
bool ShutdownCountdown::cancelledToday(Kind kind) const
{
    return m_cancelledOn == m_clock.today() && m_cancelled.contains(int(kind));
}

void ShutdownCountdown::request(Kind kind, const QString &reason)
{
    if (m_counting)
        return;
    if (cancelledToday(kind)) {
        qCInfo(lcShutdownWatch).noquote()
            << "shutdown cancelled for today; not asked again:" << reason;
        return;
    }
    m_counting = true;
    m_kind = kind;
    m_reason = reason;
    m_left = Seconds;
    m_timer.start();
    emit started();
    emit secondsLeftChanged(m_left);
}

void ShutdownCountdown::tick()
{
    if (!m_counting)
        return;
    // Starting from Seconds = 30, listeners see 29 down to 0, and the 30th tick finishes.
    --m_left;
    emit secondsLeftChanged(m_left);
    if (m_left <= 0)
        finish();
}

void ShutdownCountdown::shutdownNow()
{
    if (m_counting)
        finish();
}

void ShutdownCountdown::finish()
{
    // The timer stops and m_counting drops before ended() and the callback run, so neither of them
    // sees a running count.
    m_timer.stop();
    m_counting = false;
    emit ended();
    if (m_shutdown)
        m_shutdown(m_reason);
}

void ShutdownCountdown::cancel()
{
    if (!m_counting)
        return;
    m_timer.stop();
    m_counting = false;
    const QDate today = m_clock.today();
    if (m_cancelledOn != today)
        m_cancelled.clear();
    m_cancelledOn = today;
    m_cancelled.insert(int(m_kind));
    m_events.publish(Event::plain(EventKind::ShutdownCancelled,
                                  QStringLiteral("操作员取消了今天的关机：%1").arg(m_reason)));
    emit ended();
}

} // namespace belvox
