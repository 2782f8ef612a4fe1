#include "ProgrammeStates.h"

#include "common/TimeOfDayText.h"
#include "ports/Clock.h"
#include "scheduler/Scheduler.h"
#include "scheduler/WallMoment.h"
#include "store/SqlTime.h"
#include "store/TodaySchedule.h"

#include <QRegularExpression>

namespace belvox {

namespace {

// A time that does not read.
const QString kNoTime = QStringLiteral("--:--:--");

bool sameProgramme(const AsRunEntry &e, const Programme &p)
{
    return e.programme == p.name && e.timetable == p.timetable && e.source == p.source;
}

// The programme whose end made a skipped one count as played, from the scheduler's line.
QString overlappedBy(const QString &detail)
{
    static const QRegularExpression re(QStringLiteral("marked played when (.*) ended$"));
    const QRegularExpressionMatch m = re.match(detail);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

ProgrammeStates::ProgrammeStates(Deps deps, QObject *parent)
    : QObject(parent), m_d(deps), m_boundary(m_d.clock.createTimer())
{
    connect(m_boundary.get(), &WallClockTimer::expired, this, &ProgrammeStates::refresh);
    connect(m_boundary.get(), &WallClockTimer::clockStepped, this, &ProgrammeStates::refresh);
    connect(&m_d.log, &AsRunLog::written, this, [this](const AsRunEntry &entry) {
        if (entry.time.date() != m_day)
            readDay();
        else
            m_entries.append(entry);
        refresh();
    });
    connect(&m_d.today, &TodaySchedule::changed, this, &ProgrammeStates::refresh);
    connect(&m_d.scheduler, &Scheduler::runningChanged, this, &ProgrammeStates::refresh);
    readDay();
    refresh();
}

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
    return {};
}

void ProgrammeStates::readDay()
{
    m_day = m_d.clock.today();
    m_entries = m_d.log.readDay(m_day);
}

QString ProgrammeStates::failureCause(const AsRunEntry &entry, const Programme &p)
{
    // The player's own debugging text (its source file, element path and reason code), which
    // the log keeps, says nothing to the operator.
    QString detail = entry.detail;
    if (const qsizetype debug = detail.indexOf(QLatin1String(" (../")); debug > 0)
        detail.truncate(debug);
    // Lines written for the window already say it in Chinese.
    if (!detail.isEmpty() && detail.at(0).unicode() >= 0x2E80)
        return detail;
    if (detail.contains(QLatin1String("nothing to play"))) {
        if (p.kind == SourceKind::Folder)
            return QStringLiteral("文件夹中没有可播放的文件");
        if (p.kind == SourceKind::SongList)
            return QStringLiteral("歌曲列表是空的，或其中的歌曲都不存在");
        return QStringLiteral("文件不存在或无法读取");
    }
    if (p.kind == SourceKind::SongList)
        return QStringLiteral("无法读取歌曲列表：") + detail;
    return QStringLiteral("无法播放：") + detail;
}

QHash<int, ProgrammeStates::History> ProgrammeStates::assign() const
{
    const QList<Programme> &rows = m_d.today.rows();
    QHash<int, History> history;
    QList<const Programme *> candidates;
    for (int i = 0; i < m_entries.size(); ++i) {
        const AsRunEntry &e = m_entries.at(i);
        if (e.programme.isEmpty())
            continue;
        const bool check = e.event == QLatin1String("check");
        const bool stop = e.event == QLatin1String("manual-stop");
        if (!check && !stop && e.event != QLatin1String("start") &&
            e.event != QLatin1String("end") && e.event != QLatin1String("failure") &&
            e.event != QLatin1String("skip"))
            continue;
        candidates.clear();
        for (const Programme &p : rows) {
            if (sameProgramme(e, p))
                candidates.append(&p);
        }
        if (candidates.isEmpty())
            continue;
        if (check) {
            // The same source checks the same for every programme that plays it.
            for (const Programme *p : std::as_const(candidates))
                history[p->iid].lastCheck = i;
            continue;
        }
        const QTime t = e.time.time();
        auto started = [&](const Programme *p) {
            const History &h = history[p->iid];
            return !h.starts.isEmpty() && (h.ends.isEmpty() || h.ends.last() < h.starts.last());
        };
        const Programme *chosen = nullptr;
        auto firstWhere = [&](auto predicate) {
            for (const Programme *p : std::as_const(candidates)) {
                if (!chosen && predicate(p))
                    chosen = p;
            }
        };
        auto latestStartAtOrBefore = [&] {
            for (const Programme *p : std::as_const(candidates)) {
                if (p->start.isValid() && p->start <= t && (!chosen || chosen->start < p->start))
                    chosen = p;
            }
        };
        if (e.event == QLatin1String("start")) {
            firstWhere([&](const Programme *p) { return p->windowOpenAt(t); });
            if (!chosen)
                latestStartAtOrBefore();
        } else if (e.event == QLatin1String("end") || stop) {
            firstWhere(started);
            if (!chosen)
                latestStartAtOrBefore();
        } else if (e.event == QLatin1String("failure")) {
            firstWhere(started);
            if (!chosen)
                firstWhere([&](const Programme *p) { return p->windowOpenAt(t); });
            if (!chosen)
                latestStartAtOrBefore();
        } else { // skip
            firstWhere([&](const Programme *p) {
                return history[p->iid].skips.isEmpty() && p->start.isValid() && p->start <= t;
            });
        }
        if (!chosen)
            chosen = candidates.first();
        History &h = history[chosen->iid];
        if (e.event == QLatin1String("start"))
            h.starts.append(i);
        else if (e.event == QLatin1String("end"))
            h.ends.append(i);
        else if (e.event == QLatin1String("failure"))
            h.failures.append(i);
        else if (stop)
            h.stops.append(i);
        else
            h.skips.append(i);
    }
    return history;
}

QList<ProgrammeStates::OnAirSpan> ProgrammeStates::spans() const
{
    QList<OnAirSpan> out;
    for (const AsRunEntry &e : m_entries) {
        if (e.programme.isEmpty())
            continue;
        if (e.event == QLatin1String("start")) {
            out.append({e.time.time(), QTime(), e.programme});
        } else if (e.event == QLatin1String("end")) {
            for (qsizetype i = out.size() - 1; i >= 0; --i) {
                if (out[i].programme == e.programme && !out[i].to.isValid()) {
                    out[i].to = e.time.time();
                    break;
                }
            }
        }
    }
    return out;
}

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

RowStatus ProgrammeStates::statusFor(const Programme &p, const History &h,
                                     const QList<OnAirSpan> &spans) const
{
    const QTime now = m_d.clock.timeOfDay();
    const int lastStart = h.starts.isEmpty() ? -1 : h.starts.last();
    const int lastFailure = h.failures.isEmpty() ? -1 : h.failures.last();
    // Cut short by "停止自动播放": neither on air any more nor played, whatever its end line says.
    if (lastStart >= 0 && !h.stops.isEmpty() && h.stops.last() > lastStart) {
        return {RowState::Skipped,
                QStringLiteral("已中断：%1 停止自动播放，没有播完")
                    .arg(timeOfDayText(m_entries.at(h.stops.last()).time.time(), kNoTime))};
    }
    const std::optional<Programme> &running = m_d.scheduler.running();
    if (running && running->iid == p.iid) {
        QString reason = QStringLiteral("正在播放，%1 结束").arg(timeOfDayText(p.end, kNoTime));
        if (lastFailure > lastStart && lastStart >= 0)
            reason += QStringLiteral("；故障：") + failureCause(m_entries.at(lastFailure), p);
        return {RowState::OnAir, reason};
    }
    // A failure after its last start (or with no start at all): it did not play.
    if (lastFailure >= 0 && lastFailure > lastStart)
        return {RowState::Failed,
                QStringLiteral("播放失败：") + failureCause(m_entries.at(lastFailure), p)};
    if (!h.ends.isEmpty() && lastStart >= 0) {
        QString reason = QStringLiteral("已播放 %1–%2")
                             .arg(timeOfDayText(m_entries.at(lastStart).time.time(), kNoTime),
                                  timeOfDayText(m_entries.at(h.ends.last()).time.time(), kNoTime));
        if (m_entries.at(h.ends.last()).detail.contains(QLatin1String("late")))
            reason += QStringLiteral("（结束时间被错过，迟了结束）");
        return {RowState::Played, reason};
    }
    const QString during = onAirDuring(p, spans);
    if (!h.skips.isEmpty()) {
        if (!during.isEmpty())
            return {RowState::Skipped,
                    QStringLiteral("未播放：它的播放时间内「%1」正在播放").arg(during)};
        const QString by = overlappedBy(m_entries.at(h.skips.last()).detail);
        if (!by.isEmpty())
            return {RowState::Skipped, QStringLiteral("未播放：「%1」结束时被标为已播放").arg(by)};
        return {RowState::Skipped, QStringLiteral("未播放：导入今日时间表时播放时间已过")};
    }
    if (lastStart >= 0 && !p.stillToPlay())
        return {RowState::Played,
                QStringLiteral("已播放，%1 开始（没有结束的记录）")
                    .arg(timeOfDayText(m_entries.at(lastStart).time.time(), kNoTime))};
    if (h.lastCheck >= 0 && p.stillToPlay()) {
        const QString detail = m_entries.at(h.lastCheck).detail;
        if (detail.startsWith(checkFailedPrefix()) && (!p.end.isValid() || now < p.end))
            return {RowState::CheckFailed,
                    QStringLiteral("检查未通过：") + detail.mid(checkFailedPrefix().size())};
    }
    if (!p.stillToPlay())
        return {RowState::Skipped, QStringLiteral("已标为已播放，但今天的记录中没有它的播放")};
    if (!p.hasWindow())
        return {RowState::Skipped, QStringLiteral("开始时间不早于结束时间，不会播放")};
    if (p.end <= now) {
        if (!during.isEmpty())
            return {RowState::Skipped,
                    QStringLiteral("未播放：它的播放时间内「%1」正在播放").arg(during)};
        return {RowState::Skipped, QStringLiteral("播放时间已过，未播放")};
    }
    if (p.start <= now)
        return {RowState::Waiting, QStringLiteral("播放时间已到，等待开始")};
    return {RowState::Waiting, QStringLiteral("等待 %1 开始").arg(timeOfDayText(p.start, kNoTime))};
}

void ProgrammeStates::refresh()
{
    if (m_d.clock.today() != m_day)
        readDay();
    const QHash<int, History> history = assign();
    const QList<OnAirSpan> onAir = spans();
    QHash<int, RowStatus> status;
    for (const Programme &p : m_d.today.rows())
        status.insert(p.iid, statusFor(p, history.value(p.iid), onAir));
    bool differs = status.size() != m_status.size();
    for (auto it = status.constBegin(); !differs && it != status.constEnd(); ++it) {
        const auto old = m_status.constFind(it.key());
        differs =
            old == m_status.constEnd() || old->state != it->state || old->reason != it->reason;
    }
    m_status = std::move(status);
    armBoundaryTimer();
    if (differs)
        emit changed();
}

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
    QDateTime at = boundary.isValid() && boundary > now ? boundary.addMSecs(20) : now.addSecs(1);
    if (!m_boundary->isArmed() || m_boundary->armedFor() != at)
        m_boundary->arm(at);
}

} // namespace belvox
