/*
 * Builds the texts of the on-air display: what is on air or what failed, the time left, the next
 * programme and its countdown, and the state of automatic play. refresh rebuilds every text from
 * the scheduler, manual control, today's rows, the programme states and the clock. It stores them
 * and emits changed only when one of them differs, and it runs on each of those sources' change
 * signals. m_stoppedAt holds when automatic play was turned off and is cleared when it is turned
 * on again.
 */
#include "OnAirStatus.h"

#include "ProgrammeStates.h"
#include "common/TimeOfDayText.h"
#include "ports/Clock.h"
#include "scheduler/ManualControl.h"
#include "scheduler/Scheduler.h"
#include "scheduler/TodayHeader.h"
#include "store/TodaySchedule.h"

namespace belvox {

OnAirStatus::OnAirStatus(Deps deps, QObject *parent) : QObject(parent), m_d(deps)
{
    connect(&m_d.header, &TodayHeader::changed, this, &OnAirStatus::refresh);
    connect(&m_d.scheduler, &Scheduler::runningChanged, this, &OnAirStatus::refresh);
    connect(&m_d.today, &TodaySchedule::changed, this, &OnAirStatus::refresh);
    // states may be null, and then no programme ever reads as failed.
    if (m_d.states)
        connect(m_d.states, &ProgrammeStates::changed, this, &OnAirStatus::refresh);
    connect(&m_d.manual, &ManualControl::stateChanged, this, [this] {
        // Only the first state change with automatic play off sets m_stoppedAt, so later changes
        // while it stays off do not move the stop time.
        if (m_d.manual.autoPlayOff() && !m_stoppedAt.isValid())
            m_stoppedAt = m_d.clock.now();
        else if (!m_d.manual.autoPlayOff())
            m_stoppedAt = {};
        refresh();
    });
    refresh();
}

// Negative seconds show as 00:00:00, and hours are not wrapped at 24; 3725 gives "01:02:05".
QString OnAirStatus::clockText(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Returns the first row, in the order of today's rows, that is still to play, has a window, starts
// after now and is not the running programme.
std::optional<Programme> OnAirStatus::nextProgramme() const
{
    const QTime now = m_d.clock.timeOfDay();
    const std::optional<Programme> &running = m_d.scheduler.running();
    for (const Programme &p : m_d.today.rows()) {
        if (p.stillToPlay() && p.hasWindow() && p.start > now &&
            (!running || running->iid != p.iid))
            return p;
    }
    return std::nullopt;
}

// Counts the running programme plus every other row still to play whose window ends after now,
// including one under way that is not running.
int OnAirStatus::programmesLeft() const
{
    const QTime now = m_d.clock.timeOfDay();
    const std::optional<Programme> &running = m_d.scheduler.running();
    int left = running ? 1 : 0;
    for (const Programme &p : m_d.today.rows()) {
        if (p.stillToPlay() && p.hasWindow() && now < p.end && (!running || running->iid != p.iid))
            ++left;
    }
    return left;
}

// The on-air line is added only when a failure is shown, and the automatic-play line only when
// autoPlayStopped says so.
QString OnAirStatus::trayToolTip() const
{
    QString tip = QStringLiteral("Belvox");
    if (!m_failure.isEmpty())
        tip += QStringLiteral("\n") + m_onAir;
    if (autoPlayStopped())
        tip += QStringLiteral("\n") + m_autoPlay;
    return tip;
}

void OnAirStatus::refresh()
{
    const QDateTime now = m_d.clock.now();
    const QTime time = m_d.clock.timeOfDay();
    QString onAir, failure, remaining, next, countdown, autoPlay;
    const bool stopped = m_stoppedAt.isValid();
    // A programme whose source failed, on air or tried again while its window is open.
    const auto failedNow = [&](const Programme &p) {
        if (!m_d.states)
            return false;
        const RowStatus status = m_d.states->statusOf(p.iid);
        if (status.state != RowState::Failed)
            return false;
        onAir = QStringLiteral("播放失败：%1（%2–%3）")
                    .arg(p.name, timeOfDayText(p.start), timeOfDayText(p.end));
        failure = status.reason;
        if (failure.startsWith(ProgrammeStates::stateName(RowState::Failed)))
            failure = failure.mid(ProgrammeStates::stateName(RowState::Failed).size() + 1);
        return true;
    };
    // Reached only when nothing is running or played by hand and automatic play is on; the first
    // failed row whose window is open fills the texts.
    const auto failedInItsWindow = [&] {
        for (const Programme &p : m_d.today.rows()) {
            if (p.stillToPlay() && p.windowOpenAt(time) && failedNow(p))
                return true;
        }
        return false;
    };
    // The branch order sets precedence: a stop outranks a failure, and a failure outranks normal
    // playing, so a stopped programme reads as interrupted even when it also failed.
    if (const std::optional<Programme> &running = m_d.scheduler.running(); running && stopped) {
        // Stopping automatic play silenced it; its window is still open.
        onAir = QStringLiteral("已中断：%1（%2–%3）")
                    .arg(running->name, timeOfDayText(running->start), timeOfDayText(running->end));
    } else if (running && failedNow(*running)) {
        // Silent, whatever the player shows: the failure and what comes of it.
    } else if (running) {
        onAir = QStringLiteral("正在播放：%1（%2–%3）")
                    .arg(running->name, timeOfDayText(running->start), timeOfDayText(running->end));
        // The time left is counted from the clock's time of day to the programme's end.
        remaining = QStringLiteral("还剩 ") + clockText(time.secsTo(running->end));
    } else if (const std::optional<Programme> manual = m_d.manual.manualProgramme()) {
        onAir = QStringLiteral("手动播放：") + manual->name;
    } else if (!stopped && failedInItsWindow()) {
        // A programme that could not be started is tried again while its window is open.
    } else {
        onAir = QStringLiteral("当前没有节目播放");
    }
    // An emergency hold outranks a stop of automatic play, both in the next-programme line and in
    // the automatic-play line.
    const bool held = m_d.scheduler.hold() == Scheduler::Hold::Emergency;
    if (const std::optional<Programme> p = nextProgramme()) {
        next =
            held ? QStringLiteral("下一个节目：%1（%2，紧急状态中不会播放）")
                       .arg(p->name, timeOfDayText(p->start))
            : stopped
                ? QStringLiteral("下一个节目：%1（%2，不会自动播放）")
                      .arg(p->name, timeOfDayText(p->start))
                : QStringLiteral("下一个节目：%1（%2 开始）").arg(p->name, timeOfDayText(p->start));
        countdown = QStringLiteral("还有 ") + clockText(time.secsTo(p->start));
    } else {
        next = QStringLiteral("今天没有更多节目");
    }
    if (held) {
        autoPlay = QStringLiteral("紧急状态：节目暂停播放");
    } else if (m_stoppedAt.isValid()) {
        // A stop made today shows only its time, one from an earlier day its full date and time.
        autoPlay = QStringLiteral("自动播放已停止（%1 停止）")
                       .arg(m_stoppedAt.date() == now.date()
                                ? timeOfDayText(m_stoppedAt.time())
                                : m_stoppedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    } else {
        autoPlay = QStringLiteral("自动播放：开启");
    }
    // Nothing is emitted when every text is unchanged, so the many change signals that lead here
    // cause no redraw on their own.
    if (onAir == m_onAir && failure == m_failure && remaining == m_remaining && next == m_next &&
        countdown == m_countdown && autoPlay == m_autoPlay)
        return;
    m_onAir = onAir;
    m_failure = failure;
    m_remaining = remaining;
    m_next = next;
    m_countdown = countdown;
    m_autoPlay = autoPlay;
    emit changed();
}

} // namespace belvox
