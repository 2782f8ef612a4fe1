/*
 * Supplies wall-clock timers built on a timerfd on CLOCK_REALTIME, handed out by
 * LinuxClock::createTimer. Each timer owns its descriptor and a QSocketNotifier that calls
 * onReadable when the kernel reports either the deadline or a setting of the clock. m_at is the
 * only record of a pending deadline: arm() sets it, while disarm() and a firing clear it. A firing
 * clears m_at and emits expired(). A clock step re-arms for the same moment while it is still
 * ahead, then emits clockStepped().
 */
#include "LinuxClock.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcClock, "belvox.clock")

namespace belvox {

namespace {

qint64 realtimeNs()
{
    timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Nanoseconds since the epoch, for example tv_sec 2 and tv_nsec 5 give 2000000005.
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class TimerFdWallClockTimer final : public WallClockTimer
{
public:
    TimerFdWallClockTimer() : m_fd(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC))
    {
        // Without a descriptor no notifier is made, and every later arm() returns false.
        if (m_fd < 0) {
            qCWarning(lcClock) << "timerfd_create failed:" << std::strerror(errno);
            return;
        }
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &TimerFdWallClockTimer::onReadable);
    }
    ~TimerFdWallClockTimer() override
    {
        delete m_notifier;
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool arm(const QDateTime &at) override
    {
        if (!at.isValid() || m_fd < 0) {
            disarm();
            return false;
        }
        const qint64 ns = at.toMSecsSinceEpoch() * 1000000;
        // A moment at or before now is refused rather than fired at once, and the timer is left
        // disarmed.
        if (ns <= realtimeNs() || !setKernelTimer(ns)) {
            disarm();
            return false;
        }
        m_at = at;
        return true;
    }
    void disarm() override
    {
        // m_at is cleared first, so a wake-up already queued is dropped by onReadable.
        m_at = QDateTime();
        if (m_fd >= 0) {
            const itimerspec off = {};
            ::timerfd_settime(m_fd, 0, &off, nullptr);
        }
    }
    bool isArmed() const override { return m_at.isValid(); }
    QDateTime armedFor() const override { return m_at; }

private:
    bool setKernelTimer(qint64 ns)
    {
        itimerspec deadline = {};
        // The reverse split: 2000000005 ns gives tv_sec 2 and tv_nsec 5.
        deadline.it_value.tv_sec = time_t(ns / 1000000000);
        deadline.it_value.tv_nsec = long(ns % 1000000000);
        // With TFD_TIMER_CANCEL_ON_SET, a setting of the clock makes the next read fail with
        // ECANCELED, which onReadable turns into clockStepped().
        if (::timerfd_settime(m_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &deadline,
                              nullptr) == 0)
            return true;
        qCWarning(lcClock) << "timerfd_settime failed:" << std::strerror(errno);
        return false;
    }

    void onReadable()
    {
        quint64 expirations = 0;
        // A successful read yields the 8-byte expiration count. Because the descriptor is
        // non-blocking, a spurious wake-up fails with EAGAIN and is ignored.
        const ssize_t n = ::read(m_fd, &expirations, sizeof expirations);
        if (n == sizeof expirations) {
            if (!m_at.isValid())
                return; // disarmed while the wake-up was on its way
            // m_at is cleared before emitting, so slots see isArmed() false and may arm again.
            m_at = QDateTime();
            emit expired();
            return;
        }
        if (n < 0 && errno == ECANCELED) {
            // The clock was set. Wait on for the same moment when it is still ahead.
            const QDateTime at = m_at;
            // After a step past the deadline, arm() refuses the moment, so the timer ends disarmed
            // and only clockStepped() is emitted, never expired().
            if (!at.isValid() || !arm(at))
                disarm();
            qCDebug(lcClock) << "the wall clock was set";
            emit clockStepped();
        }
    }

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QDateTime m_at;
};

} // namespace

std::unique_ptr<WallClockTimer> LinuxClock::createTimer() const
{
    return std::make_unique<TimerFdWallClockTimer>();
}

} // namespace belvox
