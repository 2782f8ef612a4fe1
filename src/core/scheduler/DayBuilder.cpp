/*
 * Builds today's schedule from the weekly plan once a day, either at once or on the schedule's
 * writer thread, finishing then in rebuildFinished(). beginDayIfNeeded() decides whether a build
 * is due: a new day or a requested rebuild, outside a small clock set-back and outside the
 * back-off after failures. It also collects the rows the previous day left unplayed and hands the
 * result to dayBuilt(). dayBuilt() backs off on failure and saves lastBuilt on success. rebuilt()
 * serves every path: it stops playback on a working day, updates the header, empties the play list
 * and publishes the skip, failure and rebuild events. m_underWay carries a request across the wait
 * for the writer thread.
 */
#include "DayBuilder.h"

#include "TodayHeader.h"
#include "common/AppTitle.h"
#include "events/EventHub.h"
#include "ports/Clock.h"
#include "ports/ProgrammePlayer.h"
#include "ports/Prompts.h"
#include "store/Holidays.h"
#include "store/Settings.h"
#include "store/SqlTime.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcScheduler)

namespace belvox {

namespace {
// A day is not built again for a clock set back over midnight by less than this.
constexpr qint64 kClockSetBackSecs = 60 * 60;
// Example: waits of 6, 12, 24, 48, 96 and 192 s after the first six failures, then 300 s from the
// seventh on.
constexpr qint64 kFirstRetryMs = 6000;
constexpr qint64 kLongestRetryMs = 5 * 60 * 1000;

// A stored time as the operator typed it: the text kept when it does not read, NULL as such.
QString storedText(const QVariant &stored)
{
    return stored.isNull() ? QStringLiteral("NULL") : stored.toString();
}
} // namespace

DayBuilder::DayBuilder(Deps deps, QObject *parent) : QObject(parent), m_d(deps)
{
    connect(&m_d.today, &TodaySchedule::rebuildFinished, this, &DayBuilder::rebuildFinished);
}

void DayBuilder::readToday()
{
    // Shows the day's holiday state and timetable without building anything. When a read fails,
    // its part is shown as no holiday or no timetable, and the failure is logged and published.
    const QDate today = m_d.clock.today();
    const Result<bool> holiday = m_d.holidays.contains(today);
    const Result<WeekPlan> plan = m_d.plan.read();
    m_d.header.showHoliday(holiday.valueOr(false));
    m_d.header.showTimetable(plan ? plan->forDay(today) : QString(), today);
    for (const QString &error : {holiday.error(), plan.error()}) {
        if (error.isEmpty())
            continue;
        qCWarning(lcScheduler).noquote() << "reading the plan failed:" << error;
        m_d.events.publish(Event::plain(EventKind::Failure, QStringLiteral("无法读取每周计划"),
                                        {EventCause::Kind::DatabaseFailed, error}));
    }
}

Result<void> DayBuilder::beginDayIfNeeded(OnFailure onFailure)
{
    const QDateTime now = m_d.clock.now();
    const QDate today = now.date();
    Settings &settings = m_d.settings;
    // Taken once, before the next lines can overwrite lastBuilt in memory.
    if (!m_rowsDayKnown) {
        // The rows in the database are of the day last built.
        m_rowsDayKnown = true;
        m_rowsDay = settings.lastBuilt;
    }
    // A first run counts as built today, so it starts with no rebuild.
    if (settings.neverBuilt())
        settings.lastBuilt = today; // in memory; the file gets it at the next save
    // Built already and nothing asked: the back-off is reset as well.
    if (settings.lastBuilt == today && !m_rebuildRequested) {
        m_failures = 0;
        m_lastFailure.clear();
        return {};
    }
    // Example: lastBuilt is the 11th and the clock is set back to 23:30 on the 10th, 1800 s before
    // the 11th, so nothing is built. Set back to 22:00 it is 7200 s, and the 10th is built again.
    if (!m_rebuildRequested && settings.lastBuilt.isValid() && today < settings.lastBuilt &&
        now.secsTo(settings.lastBuilt.startOfDay()) <= kClockSetBackSecs)
        return {};
    // Inside the back-off, the last error is returned without a new try.
    if (m_failures > 0 && m_d.clock.monotonicMs() < m_nextTryMonotonicMs)
        return Failure{m_lastFailure};

    if (m_d.today.rebuildUnderWay())
        return {};

    // Still to play when their day ended: never played (the rows go with the rebuild).
    QList<Programme> leftOver;
    // Copied before rebuilt() can move m_rowsDay to today.
    const QDate rowsDay = m_rowsDay;
    // Only rows of an earlier day are left over, and only those whose times read.
    if (rowsDay.isValid() && rowsDay < today) {
        for (const Programme &p : m_d.today.rows()) {
            if (p.stillToPlay() && p.timesReadable())
                leftOver.append(p);
        }
    }
    m_d.header.showDay(today);
    if (m_d.today.writesInBackground()) {
        // Built on the writer's thread; the day before plays on until the new one has
        // committed (rebuildFinished()).
        m_underWay = UnderWay{today, rowsDay, leftOver, onFailure, false};
        m_d.today.requestRebuild(today, now.time());
        return {};
    }
    return dayBuilt(rebuild(), UnderWay{today, rowsDay, leftOver, onFailure, false});
}

Result<void> DayBuilder::dayBuilt(const Result<void> &rebuilt, const UnderWay &asked)
{
    Settings &settings = m_d.settings;
    if (!rebuilt) {
        // Today's schedule and the sound stay as they were; tried again later, less often.
        ++m_failures;
        const qint64 waitMs =
            std::min<qint64>(kFirstRetryMs << std::min(m_failures - 1, 16), kLongestRetryMs);
        m_nextTryMonotonicMs = m_d.clock.monotonicMs() + waitMs;
        // A failure is published, and told to the operator, only when its text differs from the
        // last one, so the same error repeating is reported once.
        if (rebuilt.error() != m_lastFailure) {
            m_lastFailure = rebuilt.error();
            publishRebuildFailure(rebuilt.error());
            if (asked.onFailure == OnFailure::TellOperator)
                emit failure(QStringLiteral("今日时间表重建失败: %1").arg(rebuilt.error()));
        }
        qCInfo(lcScheduler).noquote() << "today's schedule not built:" << rebuilt.error()
                                      << "- trying again in" << waitMs / 1000 << "s";
        return rebuilt;
    }
    m_failures = 0;
    m_lastFailure.clear();
    // Unplayed rows are reported only once the new day has built, dated to the day they belonged
    // to.
    for (const Programme &p : std::as_const(asked.leftOver)) {
        Event skip = Event::about(EventKind::Skip, p);
        skip.day = asked.rowsDay;
        skip.detail = QStringLiteral("%1 没有播放").arg(Settings::dateText(asked.rowsDay));
        m_d.events.publish(skip);
    }
    settings.lastBuilt = asked.day;
    if (Result<void> saved = settings.save(); !saved)
        qCWarning(lcScheduler).noquote() << "settings not saved:" << saved.error();
    return {};
}

void DayBuilder::rebuildFinished(const Result<RebuildOutcome> &outcome)
{
    // A finish this object did not ask for is ignored.
    if (!m_underWay)
        return;
    // Cleared before it is handled, so a new request can follow at once.
    const UnderWay asked = *std::exchange(m_underWay, std::nullopt);
    const Result<void> applied = rebuilt(outcome, asked.day);
    // A rebuild the operator asked for skips dayBuilt(): no back-off, no unplayed rows, and
    // lastBuilt is not saved.
    if (asked.operatorAsked) {
        if (!applied) {
            publishRebuildFailure(applied.error());
            m_d.prompts.message(applicationTitle(),
                                QStringLiteral("今日时间表重建失败: %1").arg(applied.error()),
                                Prompts::Icon::Error);
        }
        return;
    }
    (void)dayBuilt(applied, asked);
}

Result<void> DayBuilder::rebuild()
{
    const QDate today = m_d.clock.today();
    return rebuilt(m_d.today.rebuild(today, m_d.clock.timeOfDay()), today);
}

Result<void> DayBuilder::rebuilt(const Result<RebuildOutcome> &built, const QDate &today)
{
    // A failure leaves m_rowsDay and m_rebuildRequested as they were, so an asked rebuild is tried
    // again.
    if (!built)
        return built.failure();
    m_rowsDay = today;
    m_rebuildRequested = false;
    // On a holiday, what plays now is left playing.
    if (!built->holiday) {
        m_d.player.stop();
        m_d.player.stopUrlPlayer();
    }

    m_d.header.showHoliday(built->holiday);
    if (!built->holiday)
        m_d.header.showTimetable(built->timetable, today);
    for (const Programme &p : built->passed) {
        Event skip = Event::about(EventKind::Skip, p);
        skip.day = today;
        skip.detail = QStringLiteral("导入今日时间表时播放时间已过");
        m_d.events.publish(skip);
    }
    for (const Programme &p : built->unreadable) {
        Event failure = Event::about(EventKind::Failure, p);
        failure.day = today;
        failure.cause.kind = EventCause::Kind::TimesUnreadable;
        failure.detail =
            QStringLiteral("开始或结束时间无法识别（开始「%1」，结束「%2」），不会播放，按原样保留")
                .arg(storedText(p.startStored()), storedText(p.endStored()));
        m_d.events.publish(failure);
    }
    // The play list is emptied on a holiday and on a working day alike.
    m_d.player.clearPlayList();

    Event rebuilt = Event::plain(EventKind::Rebuild, {});
    rebuilt.day = today;
    if (built->holiday) {
        rebuilt.detail = QStringLiteral("节假日：今天的时间表是空的");
    } else {
        rebuilt.timetable = built->timetable;
        if (built->timetable == WeekPlan::noBroadcast())
            rebuilt.detail = QStringLiteral("今天不广播");
        else
            rebuilt.detail = QStringLiteral("%1的节目 %2 个")
                                 .arg(TodayHeader::weekdayName(today))
                                 .arg(built->copied);
    }
    m_d.events.publish(rebuilt);
    return {};
}

void DayBuilder::publishRebuildFailure(const QString &error)
{
    m_d.events.publish(Event::plain(EventKind::Failure, QStringLiteral("今日时间表重建失败"),
                                    {EventCause::Kind::DatabaseFailed, error}));
}

Result<void> DayBuilder::rebuildAsAsked()
{
    const Result<void> rebuilt = rebuild();
    if (!rebuilt)
        publishRebuildFailure(rebuilt.error());
    return rebuilt;
}

void DayBuilder::askAndRebuild()
{
    if (!m_d.prompts.askYesNo(QStringLiteral("询问"),
                              QStringLiteral("您确定要重新导入播放时间表吗？")))
        return;
    // On the writer thread, a rebuild already under way makes this return without a word. The
    // outcome comes back through rebuildFinished() with operatorAsked set.
    if (m_d.today.writesInBackground()) {
        if (m_d.today.rebuildUnderWay())
            return;
        const QDate today = m_d.clock.today();
        m_underWay = UnderWay{today, m_rowsDay, {}, OnFailure::TellOperator, true};
        m_d.today.requestRebuild(today, m_d.clock.timeOfDay());
        return;
    }
    if (const Result<void> rebuilt = rebuild(); !rebuilt) {
        publishRebuildFailure(rebuilt.error());
        m_d.prompts.message(applicationTitle(),
                            QStringLiteral("今日时间表重建失败: %1").arg(rebuilt.error()),
                            Prompts::Icon::Error);
    }
}

} // namespace belvox
