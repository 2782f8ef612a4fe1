#pragma once

#include <QDate>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>

namespace belvox {

class EventHub;
class Clock;

// The warning before the computer is shut down (timed, or after the day's programmes): 30
// seconds counted down in a window with "立即关机" and "取消". The operator may shut down at
// once or cancel; a cancelled shutdown is logged and not asked for again that day. Without the
// operator, the shutdown follows when the count reaches 0.
class ShutdownCountdown : public QObject
{
    Q_OBJECT
public:
    static constexpr int Seconds = 30;
    enum class Kind { Timed, AfterTheDay };

    // shutdown: runs the shutdown itself, with the reason for the log.
    ShutdownCountdown(const Clock &clock, EventHub &events,
                      std::function<void(const QString &reason)> shutdown,
                      QObject *parent = nullptr);

    // Starts the count unless one runs or this kind was cancelled today.
    void request(Kind kind, const QString &reason);
    // "立即关机", "取消".
    void shutdownNow();
    void cancel();

    bool isCounting() const { return m_counting; }
    // "将在 N 秒后关机".
    QString text() const;
    bool cancelledToday(Kind kind) const;

    // One second of the count; public so that tests need not wait.
    void tick();

signals:
    void started();
    void secondsLeftChanged(int seconds);
    // The count is over: shut down, or cancelled.
    void ended();

private:
    void finish();

    const Clock &m_clock;
    EventHub &m_events;
    std::function<void(const QString &)> m_shutdown;
    QTimer m_timer;
    bool m_counting = false;
    int m_left = 0;
    Kind m_kind = Kind::Timed;
    QString m_reason;
    QSet<int> m_cancelled; // kinds cancelled on m_cancelledOn
    QDate m_cancelledOn;
};

} // namespace belvox
