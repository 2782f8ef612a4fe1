/*
 * Keeps today's unacknowledged failure notices, built from the day's event record. The constructor
 * first replays today's events through take with m_replaying set. After that it handles each newly
 * published event and emits changed when take reports a change. An Acknowledged event clears the
 * list whether it comes from the replay or from acknowledgeAll, so after a restart only what
 * followed the last acknowledgement is shown.
 */
#include "FailureNotices.h"

#include "ProgrammeStates.h"
#include "common/TimeOfDayText.h"
#include "events/EventHub.h"
#include "ports/Clock.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

namespace belvox {

FailureNotices::FailureNotices(EventHub &events, TodaySchedule &today, const Clock &clock,
                               QObject *parent)
    : QObject(parent), m_events(events), m_today(today)
{
    // The day's rows may not be loaded yet: a build read back from the record says nothing of
    // whether that day was empty.
    m_replaying = true;
    // No changed is emitted for the replay; whoever built this reads notices() afterwards.
    for (const Event &e : m_events.eventsOf(clock.today()))
        take(e);
    m_replaying = false;
    connect(&m_events, &EventHub::published, this, [this](const Event &e) {
        if (take(e))
            emit changed();
    });
}

QString FailureNotices::emptyDayText(const QString &timetable)
{
    return QStringLiteral("今天的时间表「%1」没有节目：今天不会播放任何节目。").arg(timetable);
}

// Returns whether the list changed, found by comparing its size around the removal. Every notice
// without a programme is removed, and that is how the empty-day warning is stored.
bool FailureNotices::takeRebuild(const Event &event)
{
    // The warning of an earlier build of the day goes with a new one.
    const qsizetype before = m_notices.size();
    m_notices.removeIf([](const Notice &n) { return n.programme.isEmpty(); });
    bool changedNow = m_notices.size() != before;
    // A holiday or "无" builds an empty day on purpose; a timetable named without programmes
    // leaves the day silent by mistake.
    if (!m_replaying && !event.timetable.isEmpty() && event.timetable != WeekPlan::noBroadcast() &&
        m_today.rows().isEmpty()) {
        // Stored with an empty programme, so stripLines shows it without a programme name and the
        // next rebuild removes it.
        m_notices.append({event.at, QString(), emptyDayText(event.timetable)});
        changedNow = true;
    }
    return changedNow;
}

bool FailureNotices::take(const Event &event)
{
    if (event.kind == EventKind::Rebuild)
        return takeRebuild(event);
    // Clears every notice, the empty-day warning included; returns true only when there was
    // something to clear.
    if (event.kind == EventKind::Acknowledged) {
        const bool had = !m_notices.isEmpty();
        m_notices.clear();
        return had;
    }
    if (!event.isOfProgramme())
        return false;
    QString text;
    if (event.kind == EventKind::Failure) {
        Event failure = event;
        // An old-style line is rebuilt from the row of today's schedule with the same name and
        // source, the last one if several match; when none matches, a Programme carrying only the
        // event's source is used.
        if (event.legacyLine) {
            Programme programme;
            programme.source = event.source;
            for (const Programme &p : m_today.rows()) {
                if (p.name == event.programme && p.source == event.source)
                    programme = p;
            }
            failure = ProgrammeStates::fromOldLine(event, programme);
        }
        text = QStringLiteral("播放失败：") + ProgrammeStates::failureText(failure);
    } else if (event.kind == EventKind::Check && !event.checkPassed()) {
        text = QStringLiteral("检查未通过：") +
               (event.cause.text.isEmpty() ? event.text() : event.cause.text);
    } else {
        return false;
    }
    // The same programme with the same text already listed is not added again, so a repeated
    // failure does not grow the list until it is acknowledged.
    for (const Notice &n : std::as_const(m_notices)) {
        if (n.programme == event.programme && n.text == text)
            return false;
    }
    m_notices.append({event.at, event.programme, text});
    return true;
}

QStringList FailureNotices::stripLines(int shown) const
{
    QStringList lines;
    // Walks from newest to oldest. With 5 notices and shown = 3 the lines are notices 4, 3 and 2,
    // then "另有 2 条更早的警告"; with shown = 0 only the count line is given.
    for (qsizetype i = m_notices.size() - 1; i >= 0 && lines.size() < shown; --i) {
        const Notice &n = m_notices.at(i);
        // A notice of the whole day names no programme.
        lines << (n.programme.isEmpty() ? QStringLiteral("%1 %2").arg(timeOfDayText(n.time), n.text)
                                        : QStringLiteral("%1 节目「%2」%3")
                                              .arg(timeOfDayText(n.time), n.programme, n.text));
    }
    if (m_notices.size() > shown)
        lines << QStringLiteral("另有 %1 条更早的警告").arg(m_notices.size() - shown);
    return lines;
}

// Nothing is cleared here: the list empties when take receives the Acknowledged event through the
// published connection, and the event stays in the record for a later replay.
void FailureNotices::acknowledgeAll()
{
    if (m_notices.isEmpty())
        return;
    m_events.publish(
        Event::plain(EventKind::Acknowledged,
                     QStringLiteral("操作员已确认 %1 条故障提示").arg(m_notices.size())));
}

} // namespace belvox
