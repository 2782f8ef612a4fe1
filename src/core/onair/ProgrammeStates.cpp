/*
 * Works out, for each row of today's schedule, a state, a reason and a short status text from the
 * day's events, the scheduler's running programme and the clock. Each refresh() reloads today's
 * events, uses assign() to attach each one to the row it concerns by its index in m_events, and
 * pairs starts with ends into on-air spans. recordedStatus() then reads each row's history in a
 * fixed order of precedence. refresh() runs on any event, schedule change, change of the running
 * programme, clock step, or the start or end of a programme's window. It emits changed() only when
 * some row's state, reason or status text differs.
 */
#include "ProgrammeStates.h"

#include "common/TimeOfDayText.h"
#include "events/EventHub.h"
#include "ports/Clock.h"
#include "scheduler/AsRunLog.h"
#include "scheduler/Scheduler.h"
#include "scheduler/WallMoment.h"
#include "store/SqlTime.h"
#include "store/TodaySchedule.h"

#include <QRegularExpression>

namespace belvox {

namespace {

// A time that does not read.
const QString kNoTime = QStringLiteral("--:--:--");

// A failure of one file of a folder or of a list names that file as its source.
bool failureOfOneFile(const Event &e, const Programme &p)
{
    // Only a Failure can match this way, and only for a folder or a song list. Name and timetable
    // are not compared here; sameProgramme() and assign() compare them first.
    return e.kind == EventKind::Failure && e.source != p.source &&
           (p.kind == SourceKind::Folder || p.kind == SourceKind::SongList);
}

// Timetable and name must match exactly. The source must be the row's own, unless the event is a
// failure of one file of the row's folder or list.
bool sameProgramme(const Event &e, const Programme &p)
{
    if (e.programme != p.name || e.timetable != p.timetable)
        return false;
    return e.source == p.source || failureOfOneFile(e, p);
}

// A failure of the programme's own source (its file, its stream, a folder or a list that gave
// nothing to play): it has no sound until a recovery says otherwise. A failure of one file of
// a folder or a list is not: the next file plays.
bool ofOwnSource(const Event &e, const Programme &p)
{
    // A failure of one file carries that file as its source, so it fails this test and does not
    // silence the programme.
    return e.source == p.source;
}

// The programme whose end made a skipped one count as played, from a line of the older format.
QString overlappedBy(const QString &detail)
{
    // The pattern is compiled once and anchored at the end; the capture is greedy. For example, "x
    // marked played when 早操 ended" gives "早操". No match gives an empty string.
    static const QRegularExpression re(QStringLiteral("marked played when (.*) ended$"));
    const QRegularExpressionMatch m = re.match(detail);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The player's own debugging text, which the log keeps, says nothing to the operator.
QString withoutDebuggingText(QString text)
{
    // The text is cut at the first " (../" only when that is not at its very start, so a text that
    // begins with it is kept whole.
    if (const qsizetype debug = text.indexOf(QLatin1String(" (../")); debug > 0)
        text.truncate(debug);
    return text;
}

bool followsRows(EventKind kind)
{
    // Only these kinds are attached to rows by assign(); every other event is ignored there. Skip
    // is the only one of these without its own case in assign()'s switch.
    switch (kind) {
    case EventKind::Start:
    case EventKind::End:
    case EventKind::Failure:
    case EventKind::Recover:
    case EventKind::Skip:
    case EventKind::Check:
    case EventKind::ManualStop:
    case EventKind::Held:
    case EventKind::CutShort:
        return true;
    default:
        return false;
    }
}

} // namespace

// The timer is created before refresh() runs, because refresh() arms it.
ProgrammeStates::ProgrammeStates(Deps deps, QObject *parent)
    : QObject(parent), m_d(deps), m_boundary(m_d.clock.createTimer())
{
    connect(m_boundary.get(), &WallClockTimer::expired, this, &ProgrammeStates::refresh);
    connect(m_boundary.get(), &WallClockTimer::clockStepped, this, &ProgrammeStates::refresh);
    connect(&m_d.events, &EventHub::published, this, &ProgrammeStates::refresh);
    connect(&m_d.today, &TodaySchedule::changed, this, &ProgrammeStates::refresh);
    connect(&m_d.scheduler, &Scheduler::runningChanged, this, &ProgrammeStates::refresh);
    // This runs at once so that m_status holds every row before anything reads it.
    refresh();
}

ProgrammeStates::~ProgrammeStates() = default;

QString ProgrammeStates::stateName(RowState state)
{
    switch (state) {
    case RowState::Waiting:
        return QStringLiteral("等待");
    case RowState::OnAir:
        return QStringLiteral("正在播放");
    case RowState::Played:
        return QStringLiteral("已播放");
    case RowState::Failed:
        return QStringLiteral("播放失败");
    case RowState::Skipped:
        return QStringLiteral("未播放");
    case RowState::CheckFailed:
        return QStringLiteral("检查未通过");
    }
    // This is reached only by a value outside the listed states.
    return {};
}

QString ProgrammeStates::failureText(const Event &failure)
{
    return withoutDebuggingText(failure.text());
}

// Gives Chinese text for an as-run line's detail, which older lines wrote in English. Only
// entry.detail is read.
QString ProgrammeStates::failureCause(const AsRunEntry &entry, const Programme &p)
{
    const QString detail = withoutDebuggingText(entry.detail);
    // Lines written for the window already say it in Chinese.
    if (!detail.isEmpty() && detail.at(0).unicode() >= 0x2E80)
        return detail;
    // This detail means every file failed; the wording depends on whether the row is a song list
    // or a folder.
    if (detail.contains(QLatin1String("files could be played"))) {
        if (p.kind == SourceKind::SongList)
            return QStringLiteral("歌曲列表中的歌曲都无法播放");
        return QStringLiteral("文件夹中的文件都无法播放");
    }
    if (detail.contains(QLatin1String("nothing to play")))
        return nothingToPlayText(p.kind);
    if (p.kind == SourceKind::SongList)
        return QStringLiteral("无法读取歌曲列表：") + detail;
    return QStringLiteral("无法播放：") + detail;
}

// Turns a line of the older format into one that reads like a new event. It takes the chosen row's
// iid, and its day comes from its own timestamp. Failure, Skip and End details are translated; any
// other kind is returned with only these two fields changed.
Event ProgrammeStates::fromOldLine(const Event &event, const Programme &row)
{
    Event e = event;
    e.iid = row.iid;
    e.day = event.at.date();
    switch (e.kind) {
    case EventKind::Failure: {
        AsRunEntry entry;
        entry.detail = event.detail;
        e.detail = failureCause(entry, row);
        break;
    }
    case EventKind::Skip:
        e.overlappedBy = overlappedBy(event.detail);
        e.detail = e.overlappedBy.isEmpty()
                       ? QStringLiteral("导入今日时间表时播放时间已过")
                       : QStringLiteral("「%1」结束时被标为已播放").arg(e.overlappedBy);
        break;
    case EventKind::End:
        e.detail = event.detail.contains(QLatin1String("late"))
                       ? QStringLiteral("结束时间被错过，迟了结束")
                       : QString();
        break;
    default:
        break;
    }
    return e;
}

// Guesses the row that a line without an iid means. The history passed in holds only the events
// before this one, because assign() builds it in order. Among rows that match by sameProgramme(),
// each kind has its own order of tests, and the first candidate is the fallback. For example, take
// two rows with the same name at 07:00 and 12:00. A Start at 12:00:02 goes to the 12:00 row, whose
// window is open. The End that follows goes to the row whose last start is later than its last
// end.
const Programme *ProgrammeStates::oldLineRow(const Event &e,
                                             const QHash<int, History> &history) const
{
    QList<const Programme *> candidates;
    for (const Programme &p : m_d.today.rows()) {
        if (sameProgramme(e, p))
            candidates.append(&p);
    }
    if (candidates.isEmpty())
        return nullptr;
    const QTime t = e.at.time();
    // Compares event indices, not times: the row started and has not ended since.
    auto started = [&](const Programme *p) {
        const History h = history.value(p->iid);
        return !h.starts.isEmpty() && (h.ends.isEmpty() || h.ends.last() < h.starts.last());
    };
    const Programme *chosen = nullptr;
    auto firstWhere = [&](auto predicate) {
        for (const Programme *p : std::as_const(candidates)) {
            if (!chosen && predicate(p))
                chosen = p;
        }
    };
    // This is called only while nothing is chosen. It keeps the candidate with the latest valid
    // start not after t; on a tie, the earlier candidate stays.
    auto latestStartAtOrBefore = [&] {
        for (const Programme *p : std::as_const(candidates)) {
            if (p->start.isValid() && p->start <= t && (!chosen || chosen->start < p->start))
                chosen = p;
        }
    };
    switch (e.kind) {
    case EventKind::Start:
        firstWhere([&](const Programme *p) { return p->windowOpenAt(t); });
        if (!chosen)
            latestStartAtOrBefore();
        break;
    case EventKind::End:
    case EventKind::ManualStop:
        firstWhere(started);
        if (!chosen)
            latestStartAtOrBefore();
        break;
    case EventKind::Failure:
    case EventKind::Recover:
        firstWhere(started);
        if (!chosen)
            firstWhere([&](const Programme *p) { return p->windowOpenAt(t); });
        if (!chosen)
            latestStartAtOrBefore();
        break;
    // Only Skip reaches here. A row that already has a skip is passed over, so repeated skip lines
    // go to successive rows.
    default: // skip
        firstWhere([&](const Programme *p) {
            return history.value(p->iid).skips.isEmpty() && p->start.isValid() && p->start <= t;
        });
        break;
    }
    return chosen ? chosen : candidates.first();
}

// Walks m_events in order and returns, by iid, the indices of each row's events. Each list is in
// the order of events, and later code relies on last() being the newest.
QHash<int, ProgrammeStates::History> ProgrammeStates::assign()
{
    const QList<Programme> &rows = m_d.today.rows();
    QHash<int, const Programme *> byIid;
    for (const Programme &p : rows)
        byIid.insert(p.iid, &p);
    const QDate today = m_d.clock.today();
    QHash<int, History> history;
    for (int i = 0; i < m_events.size(); ++i) {
        const Event &e = m_events.at(i);
        if (!e.isOfProgramme() || !followsRows(e.kind))
            continue;
        // lastCheck ends up as the newest check of each matching row.
        if (e.kind == EventKind::Check) {
            // The same source checks the same for every programme that plays it.
            for (const Programme &p : rows) {
                if (sameProgramme(e, p))
                    history[p.iid].lastCheck = i;
            }
            continue;
        }
        const Programme *row = nullptr;
        if (e.legacyLine) {
            row = oldLineRow(e, history);
            // The line is rewritten in m_events, so recordedStatus() later reads the translated
            // detail and the row's iid.
            if (row)
                m_events[i] = fromOldLine(e, *row);
        } else if (e.iid > 0 && e.day == today) {
            // A rebuild since gives the iid to another row: that is not the row meant.
            const Programme *p = byIid.value(e.iid);
            if (p && p->name == e.programme && (p->source == e.source || failureOfOneFile(e, *p)))
                row = p;
        }
        if (!row)
            continue;
        History &h = history[row->iid];
        switch (m_events.at(i).kind) {
        case EventKind::Start:
            h.starts.append(i);
            break;
        case EventKind::End:
            h.ends.append(i);
            break;
        case EventKind::Failure:
            h.failures.append(i);
            break;
        case EventKind::ManualStop:
            h.stops.append(i);
            break;
        case EventKind::Recover:
            h.recoveries.append(i);
            break;
        case EventKind::Held:
            h.held.append(i);
            break;
        case EventKind::CutShort:
            h.cutShort.append(i);
            break;
        // Only Skip gets here: Check left the loop earlier, and every other kind that
        // followsRows() admits has its own case.
        default:
            h.skips.append(i);
            break;
        }
    }
    return history;
}

// Pairs each End with the latest still-open Start of the same name, whichever row either belongs
// to. A Start with no End leaves an open span with an invalid end. All of the day's programme
// events are used, not only those assign() attached.
QList<ProgrammeStates::OnAirSpan> ProgrammeStates::spans() const
{
    QList<OnAirSpan> out;
    for (const Event &e : m_events) {
        if (!e.isOfProgramme())
            continue;
        if (e.kind == EventKind::Start) {
            out.append({e.at.time(), QTime(), e.programme});
        } else if (e.kind == EventKind::End) {
            for (qsizetype i = out.size() - 1; i >= 0; --i) {
                if (out[i].programme == e.programme && !out[i].to.isValid()) {
                    out[i].to = e.at.time();
                    break;
                }
            }
        }
    }
    return out;
}

// Returns the first other programme whose span overlaps p's window. An open span counts as running
// on. For example, with p at 12:00–12:30, a span 11:50–12:05 overlaps, and one 11:30–12:00 does
// not. A row without a valid window never matches.
QString ProgrammeStates::onAirDuring(const Programme &p, const QList<OnAirSpan> &spans)
{
    for (const OnAirSpan &s : spans) {
        if (s.programme == p.name || !p.hasWindow())
            continue;
        if (s.from < p.end && (!s.to.isValid() || s.to > p.start))
            return s.programme;
    }
    return {};
}

// The text depends on whether the programme had started and on whether its source is a broadcast.
QString ProgrammeStates::afterFailure(const Programme &p, bool started)
{
    if (!started)
        return QStringLiteral("到 %1 为止会再试").arg(timeOfDayText(p.end, kNoTime));
    if (p.kind == SourceKind::Broadcast)
        return QStringLiteral("正在重新连接，直到 %1").arg(timeOfDayText(p.end, kNoTime));
    return QStringLiteral("本节目到 %1 结束前没有声音，之后按时间表继续")
        .arg(timeOfDayText(p.end, kNoTime));
}

// Where recordedStatus() gave no status text, OnAir, Played and Failed get their state's name.
// Waiting and CheckFailed stay without one, and Skipped keeps only what recordedStatus() set.
RowStatus ProgrammeStates::statusFor(const Programme &p, const History &h,
                                     const QList<OnAirSpan> &spans) const
{
    RowStatus status = recordedStatus(p, h, spans);
    if (status.statusText.isEmpty()) {
        switch (status.state) {
        case RowState::OnAir:
        case RowState::Played:
        case RowState::Failed:
            status.statusText = stateName(status.state);
            break;
        case RowState::Skipped:
        case RowState::Waiting:
        case RowState::CheckFailed:
            break;
        }
    }
    return status;
}

// The order of the tests is their precedence. An interruption by stopping automatic play wins over
// a failure, and a failure over being on air. After those come played, skipped, a played mark
// without an end, a failed check, and then the waiting cases.
RowStatus ProgrammeStates::recordedStatus(const Programme &p, const History &h,
                                          const QList<OnAirSpan> &spans) const
{
    const QTime now = m_d.clock.timeOfDay();
    const int lastStart = h.starts.isEmpty() ? -1 : h.starts.last();
    const int lastRecovery = h.recoveries.isEmpty() ? -1 : h.recoveries.last();
    // The last failure since its last start, and the last one of its own source that no
    // recovery followed: after that it had no sound.
    int lastFailure = -1;
    int silencedBy = -1;
    // Failures up to the last start belong to an earlier run and are ignored. With no start,
    // lastStart is -1, so every failure counts: a source that failed before it could start.
    for (const int f : h.failures) {
        if (f <= lastStart)
            continue;
        lastFailure = f;
        if (ofOwnSource(m_events.at(f), p) && f > lastRecovery)
            silencedBy = f;
    }
    // Cut short by "停止自动播放": neither on air any more nor played, whatever its end says.
    if (lastStart >= 0 && !h.stops.isEmpty() && h.stops.last() > lastStart) {
        return {RowState::Skipped,
                QStringLiteral("已中断：%1 停止自动播放，没有播完")
                    .arg(timeOfDayText(m_events.at(h.stops.last()).at.time(), kNoTime)),
                QStringLiteral("已中断")};
    }
    // On air means the scheduler's running programme has this row's iid, not anything in the
    // events.
    const std::optional<Programme> &running = m_d.scheduler.running();
    const bool onAir = running && running->iid == p.iid;
    // Its source failed (or it never started for it): said at once, with what happens next
    // while its window is open, and it stays failed after its end.
    if (silencedBy >= 0) {
        QString reason = QStringLiteral("播放失败：") + failureText(m_events.at(silencedBy));
        // The next step is told only while the window is open and the programme is on air or still
        // to play; a failed row keeps its bare reason after its end.
        const bool windowOpen = p.windowOpenAt(now) && (onAir || p.stillToPlay());
        if (windowOpen)
            reason += QStringLiteral("；") + afterFailure(p, lastStart >= 0);
        return {RowState::Failed, reason};
    }
    if (onAir) {
        QString reason = QStringLiteral("正在播放，%1 结束").arg(timeOfDayText(p.end, kNoTime));
        if (lastFailure >= 0)
            reason += QStringLiteral("；故障：") + failureText(m_events.at(lastFailure));
        return {RowState::OnAir, reason};
    }
    // Played needs both a start and an end; without a start, an end alone does not count.
    if (!h.ends.isEmpty() && lastStart >= 0) {
        const Event &end = m_events.at(h.ends.last());
        QString reason = QStringLiteral("已播放 %1–%2")
                             .arg(timeOfDayText(m_events.at(lastStart).at.time(), kNoTime),
                                  timeOfDayText(end.at.time(), kNoTime));
        // How it ended, where that was not simply at its end second.
        if (const QString how = end.text(); !how.isEmpty())
            reason += QStringLiteral("；") + how;
        if (lastFailure >= 0)
            reason += QStringLiteral("；其间的故障：") + failureText(m_events.at(lastFailure));
        if (!h.cutShort.isEmpty())
            reason += QStringLiteral("；") + m_events.at(h.cutShort.last()).text();
        return {RowState::Played, reason};
    }
    const QString during = onAirDuring(p, spans);
    const QString notPlayed = stateName(RowState::Skipped);
    if (!h.skips.isEmpty()) {
        if (!during.isEmpty())
            return {RowState::Skipped,
                    QStringLiteral("未播放：它的播放时间内「%1」正在播放").arg(during), notPlayed};
        return {RowState::Skipped, QStringLiteral("未播放：") + m_events.at(h.skips.last()).text(),
                notPlayed};
    }
    // Marked played by the schedule but with no end line, as after the program closed during it.
    if (lastStart >= 0 && !p.stillToPlay())
        return {RowState::Played,
                QStringLiteral("已播放，%1 开始（没有结束的记录）")
                    .arg(timeOfDayText(m_events.at(lastStart).at.time(), kNoTime))};
    if (h.lastCheck >= 0 && p.stillToPlay()) {
        const Event &check = m_events.at(h.lastCheck);
        // A failed check shows only until the programme's end; with no valid end, it shows for as
        // long as the row is still to play.
        if (!check.checkPassed() && (!p.end.isValid() || now < p.end)) {
            const QString problem = check.cause.text.isEmpty() ? check.text() : check.cause.text;
            return {RowState::CheckFailed, QStringLiteral("检查未通过：") + problem};
        }
    }
    if (!p.stillToPlay())
        return {RowState::Skipped, QStringLiteral("已标为已播放，但今天的记录中没有它的播放")};
    if (!p.hasWindow())
        return {RowState::Skipped, QStringLiteral("开始时间不早于结束时间，不会播放")};
    if (p.end <= now) {
        if (!during.isEmpty())
            return {RowState::Skipped,
                    QStringLiteral("未播放：它的播放时间内「%1」正在播放").arg(during), notPlayed};
        return {RowState::Skipped, QStringLiteral("播放时间已过，未播放")};
    }
    // This is told only while the scheduler's hold is still an emergency; once it is lifted, the
    // next case applies.
    if (p.start <= now && !h.held.isEmpty() && m_d.scheduler.hold() == Scheduler::Hold::Emergency)
        return {RowState::Waiting, QStringLiteral("紧急状态中暂停：解除后仍在播放时间内即开始")};
    if (p.start <= now)
        return {RowState::Waiting, QStringLiteral("播放时间已到，等待开始")};
    return {RowState::Waiting, QStringLiteral("等待 %1 开始").arg(timeOfDayText(p.start, kNoTime))};
}

void ProgrammeStates::refresh()
{
    m_events = m_d.events.eventsOf(m_d.clock.today());
    const QHash<int, History> history = assign();
    const QList<OnAirSpan> onAir = spans();
    QHash<int, RowStatus> status;
    for (const Programme &p : m_d.today.rows())
        status.insert(p.iid, statusFor(p, history.value(p.iid), onAir));
    // Comparing sizes and then looking up each new key catches added, removed and changed rows.
    bool differs = status.size() != m_status.size();
    for (auto it = status.constBegin(); !differs && it != status.constEnd(); ++it) {
        const auto old = m_status.constFind(it.key());
        differs = old == m_status.constEnd() || old->state != it->state ||
                  old->reason != it->reason || old->statusText != it->statusText;
    }
    m_status = std::move(status);
    // This re-arms on every refresh, so a changed schedule or clock moves the next wake-up.
    armBoundaryTimer();
    if (differs)
        emit changed();
}

// Wakes at the nearest start or end later than now's time of day among the rows still to play.
// Times already passed today are not looked at.
void ProgrammeStates::armBoundaryTimer()
{
    // The next start or end of a programme still to play changes its state without any line.
    const QDateTime now = m_d.clock.now();
    std::optional<QTime> next;
    for (const Programme &p : m_d.today.rows()) {
        if (!p.stillToPlay() || !p.hasWindow())
            continue;
        for (const QTime &t : {p.start, p.end}) {
            if (t > now.time() && (!next || t < *next))
                next = t;
        }
    }
    if (!next) {
        m_boundary->disarm();
        return;
    }
    // Just after the boundary, so that the state has changed when it is looked at. A time in
    // the hour the change to summer time leaves out comes with the first second after it.
    const QDateTime boundary = wallMomentOf(now.date(), *next, now);
    // For example, an end at 09:05:30 arms 09:05:30.020. When the moment is invalid or not after
    // now, the timer is armed for one second after now.
    QDateTime at = boundary.isValid() && boundary > now ? boundary.addMSecs(20) : now.addSecs(1);
    // Re-arming only for a different moment keeps frequent refreshes from restarting the same
    // wait.
    if (!m_boundary->isArmed() || m_boundary->armedFor() != at)
        m_boundary->arm(at);
}

} // namespace belvox
