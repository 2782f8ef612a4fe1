#include "Scheduler.h"

#include "DayBuilder.h"
#include "TodayHeader.h"
#include "WallMoment.h"
#include "common/TimeOfDayText.h"
#include "common/VolumeScale.h"
#include "events/EventHub.h"
#include "ports/Clock.h"
#include "ports/ProgrammePlayer.h"
#include "ports/Supervisor.h"
#include "store/Settings.h"
#include "store/SqlTime.h"
#include "store/TodaySchedule.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcScheduler, "belvox.scheduler")

namespace belvox {

namespace {

// The monotonic end waits this much longer than the rest of the window, so that it does not
// come before the wall clock's end second when nobody set the clock.
constexpr qint64 kMonotonicSlackMs = 1000;
constexpr qint64 kWriteRetryMs = 1000;
// How long the end of the program waits for the writer to take the last marks.
constexpr int kLastWritesMs = 3000;
// A source is made ready once more this long before its start: a search done longer ago is
// not trusted at the start (files come and go), and a search of a big folder takes seconds.
constexpr int kPrepareLeadSeconds = 60;

// A programme's sound from `start` to its end: the end time by the wall clock, or the rest of
// its window as the timetable counts it, whichever comes first (as the end tick ends it).
SoundWindow soundWindowOf(const Programme &p, const QDateTime &start)
{
    QDateTime end = start.addMSecs(std::max<qint64>(0, start.time().msecsTo(p.end)));
    const QDateTime onTheWall = wallMomentOf(start.date(), p.end, start);
    if (onTheWall.isValid() && onTheWall > start && onTheWall < end)
        end = onTheWall;
    return {start, end};
}

} // namespace

Scheduler::Scheduler(Deps deps, QObject *parent)
    : QObject(parent), m_d(deps), m_startMoment(m_d.clock.createTimer()),
      m_endMoment(m_d.clock.createTimer()), m_prepareMoment(m_d.clock.createTimer()),
      m_cueMoment(m_d.clock.createTimer())
{
    m_tbf.setObjectName(QStringLiteral("tbf"));
    m_tjs.setObjectName(QStringLiteral("tjs"));
    m_tdr.setObjectName(QStringLiteral("tdr"));
    m_tbf.setInterval(1500);
    m_tjs.setInterval(500);
    m_tdr.setInterval(6000);
    connect(&m_tbf, &QTimer::timeout, this, &Scheduler::startTick);
    connect(&m_tjs, &QTimer::timeout, this, &Scheduler::endTick);
    connect(&m_tdr, &QTimer::timeout, this, &Scheduler::dayTick);
    connect(m_startMoment.get(), &WallClockTimer::expired, this, [this] {
        if (m_tbf.isActive())
            startTick();
    });
    connect(m_endMoment.get(), &WallClockTimer::expired, this, [this] {
        if (m_tjs.isActive())
            endTick();
    });
    connect(m_prepareMoment.get(), &WallClockTimer::expired, this,
            [this] { m_d.player.prepareProgramme(m_preparedKind, m_preparedSource); });
    connect(m_cueMoment.get(), &WallClockTimer::expired, this, &Scheduler::armMoments);
    for (WallClockTimer *moment : {m_startMoment.get(), m_endMoment.get()})
        connect(moment, &WallClockTimer::clockStepped, this, &Scheduler::clockWasSet);
    // A rebuild or another program's change may bring a new next start.
    connect(&m_d.today, &TodaySchedule::changed, this, &Scheduler::armMoments);
    connect(&m_d.today, &TodaySchedule::written, this, [this](const ScheduleWrite &write) {
        m_lastWriteError.clear();
        m_writeWaitTold.reset();
        logEnd(write);
    });
    connect(&m_d.today, &TodaySchedule::writesWait, this, &Scheduler::writesWait);
    connect(&m_d.today, &TodaySchedule::writeDropped, this,
            [this](const ScheduleWrite &write, const QString &error) { logEnd(write, error); });
}

Scheduler::~Scheduler()
{
    m_shutdown = nullptr;
    if (m_endsToLog.isEmpty())
        return;
    if (m_d.today.writesInBackground()) {
        // The writer has a little while to take what is left.
        if (m_d.today.finishWrites(kLastWritesMs))
            return;
        const bool journaled = m_d.today.waitsForServer();
        for (const ScheduleWrite &write : m_d.today.pendingWrites()) {
            if (journaled)
                logEnd(write, {}, EndMark::Journaled);
            else
                logEnd(write, m_lastWriteError.isEmpty()
                                  ? QStringLiteral("数据库没有及时记下播放状态")
                                  : m_lastWriteError);
        }
        return;
    }
    if (const Result<void> written = m_d.today.writePending(); !written) {
        const bool journaled = m_d.today.waitsForServer();
        for (const ScheduleWrite &write : m_d.today.pendingWrites()) {
            if (journaled)
                logEnd(write, {}, EndMark::Journaled);
            else
                logEnd(write, written.error());
        }
    }
}

QTime Scheduler::now() const
{
    return m_d.clock.timeOfDay();
}

void Scheduler::start()
{
    m_tbf.start();
    m_tdr.start();
    armMoments();
}

bool Scheduler::timersActive() const
{
    return m_tbf.isActive() && m_tdr.isActive();
}

void Scheduler::logFailureOnce(const Programme &programme, const EventCause &cause)
{
    if (m_lastFailedIid == programme.iid)
        return;
    m_lastFailedIid = programme.iid;
    Event failure = Event::about(EventKind::Failure, programme);
    failure.cause = cause;
    if (cause.kind == EventCause::Kind::NothingToPlay)
        failure.detail = nothingToPlayText(programme.kind);
    else if (programme.kind == SourceKind::SongList)
        failure.detail = QStringLiteral("无法读取歌曲列表");
    else
        failure.detail = QStringLiteral("无法播放");
    m_d.events.publish(failure);
}

void Scheduler::publishFailure(const QString &detail, const QString &error)
{
    m_d.events.publish(
        Event::plain(EventKind::Failure, detail, {EventCause::Kind::DatabaseFailed, error}));
}

void Scheduler::startTick()
{
    m_tbf.stop();
    startDueProgramme();
    // After the start: what another program changed meanwhile.
    if (m_d.today.reloadIfChangedElsewhere())
        startDueProgramme();
    m_tbf.start();
    finishTick();
}

void Scheduler::startDueProgramme()
{
    if (m_running)
        return;
    const std::optional<Programme> due = m_d.today.dueAt(now());
    if (!due)
        return;
    if (m_hold == Hold::None) {
        startProgramme(*due);
        return;
    }
    if (m_hold == Hold::Emergency && !m_heldIids.contains(due->iid)) {
        m_heldIids.insert(due->iid);
        afterwards([this, p = *due] {
            Event held = Event::about(EventKind::Held, p);
            held.detail = QStringLiteral("紧急状态中，节目没有开始播放");
            m_d.events.publish(held);
        });
    }
}

void Scheduler::setHold(Hold hold)
{
    if (hold == m_hold)
        return;
    if (hold == Hold::Emergency && m_hold == Hold::None)
        m_heldIids.clear();
    m_hold = hold;
    if (hold == Hold::None && m_tbf.isActive()) {
        startTick();
        return;
    }
    // Whatever is due is held (and logged) now, not at the next tick.
    if (hold == Hold::Emergency && m_tbf.isActive()) {
        startDueProgramme();
        finishTick();
        return;
    }
    armMoments();
}

void Scheduler::startProgramme(const Programme &p)
{
    m_d.player.setPlayOrder(p.playMode == PlayMode::Random,
                            p.playMode != PlayMode::Random && p.playMode != PlayMode::Sequential);
    m_d.player.setVolumePosition(VolumeScale::positionForPercent(p.volume));
    // Cued, it sounds from its moment (already, when the tick comes late); otherwise at once.
    // Either way its sound stops at its end.
    const QDateTime now = m_d.clock.now();
    const bool cued = m_cue && m_cueIid == p.iid && m_cue->window.start <= now;
    m_d.player.setSoundWindow(cued ? m_cue->window : soundWindowOf(p, now));
    m_cue.reset();
    m_cueIid = -1;
    // A source that cannot be read leaves the scheduler idle: the next tick tries again.
    if (const Result<void> imported = m_d.player.importProgramme(p.kind, p.source); !imported) {
        afterwards([this, p, error = imported.error()] {
            logFailureOnce(p, {EventCause::Kind::SourceUnreadable, error});
        });
        return;
    }

    const QDateTime startedAt = m_d.clock.now();
    m_running = p;
    m_runningDay = startedAt.date();
    // The rest of its window as the timetable counts it, in times of day: the hour that a
    // change of daylight saving time repeats or leaves out in the night adds nothing to it
    // and takes nothing from it (the wall clock's end comes first where the hour is left out).
    const qint64 restMs = std::max<qint64>(0, startedAt.time().msecsTo(p.end));
    m_runningEndMonotonicMs = m_d.clock.monotonicMs() + restMs + kMonotonicSlackMs;
    m_tjs.start();
    const bool sounding = p.kind == SourceKind::Broadcast || m_d.player.play();

    afterwards([this, p, sounding, startedAt] {
        emit runningChanged();
        emit programmeStarted(p);
        Event start = Event::about(EventKind::Start, p);
        start.day = startedAt.date();
        start.at = startedAt;
        start.detail =
            QStringLiteral("%1-%2").arg(SqlTime::timeText(p.start), SqlTime::timeText(p.end));
        m_d.events.publish(start);
        // Otherwise it occupies its window in silence and is marked played at its end like
        // any other.
        if (!sounding)
            logFailureOnce(p, {EventCause::Kind::NothingToPlay, {}});
        else
            m_d.header.showScheduledPlay(p.name);
    });
}

bool Scheduler::runningHasEnded() const
{
    const QDateTime t = m_d.clock.now();
    const LocalMoment nowOnTheWall{t.date(), SqlTime::wholeSeconds(t.time())};
    return nowOnTheWall >= LocalMoment{m_runningDay, m_running->end} ||
           m_d.clock.monotonicMs() >= m_runningEndMonotonicMs;
}

void Scheduler::endTick()
{
    m_tjs.stop();
    if (m_running) {
        if (runningHasEnded())
            endRunning();
        else
            m_tjs.start();
    }
    finishTick();
}

void Scheduler::endRunning()
{
    const Programme ended = *m_running;
    m_running.reset();
    m_d.player.stop();
    if (ended.kind == SourceKind::Broadcast)
        m_d.player.stopUrlPlayer();

    const QDateTime t = m_d.clock.now();
    EndToLog end{ended, {}, t, m_runningDay};
    const LocalMoment nowOnTheWall{t.date(), SqlTime::wholeSeconds(t.time())};
    const LocalMoment endOnTheWall{m_runningDay, ended.end};
    end.inItsSecond = nowOnTheWall == endOnTheWall;
    end.byItsWindow = nowOnTheWall < endOnTheWall;
    const Result<MarkOutcome> marked = m_d.today.markPlayed(ended.iid, TodaySchedule::Write::Later);
    if (marked)
        end.skipped = marked->skipped;
    m_endsToLog.insert(ended.iid, end);
    afterwards([this] {
        emit runningChanged();
        m_d.header.showIdle();
    });
    // The next programme may start in this very second.
    if (m_tbf.isActive())
        startDueProgramme();
}

void Scheduler::finishTick()
{
    writePending();
    const auto work = std::exchange(m_afterwards, {});
    for (const std::function<void()> &w : work)
        w();
    armMoments();
    if (m_supervisor) {
        m_supervisor->alive();
        m_supervisor->setStatus(statusLine());
    }
}

QString Scheduler::statusLine() const
{
    auto programme = [](const Programme &p) {
        return QStringLiteral("%1 %2（%3）").arg(timeOfDayText(p.start), p.name, p.timetable);
    };
    if (m_running)
        return QStringLiteral("正在播放：%1，到 %2 结束")
            .arg(programme(*m_running), timeOfDayText(m_running->end));
    if (m_hold == Hold::Emergency)
        return QStringLiteral("紧急状态：节目暂停播放，等待解除");
    if (!m_tbf.isActive())
        return QStringLiteral("自动播放已停止");
    const QTime wholeSecond = SqlTime::wholeSeconds(now());
    if (const std::optional<Programme> due = m_d.today.dueAt(wholeSecond))
        return QStringLiteral("即将播放：%1").arg(programme(*due));
    if (const std::optional<Programme> next = m_d.today.nextProgrammeAfter(wholeSecond))
        return QStringLiteral("下一个节目：%1").arg(programme(*next));
    if (!m_d.header.holidayNotice().isEmpty())
        return QStringLiteral("今天是节假日，不播放");
    return QStringLiteral("今天没有要播放的节目了");
}

void Scheduler::writePending()
{
    // Refused writes are tried again once a second at most (the writer of a running program
    // tries them again by itself).
    const qint64 monotonic = m_d.clock.monotonicMs();
    if (!m_d.today.writesInBackground() && !m_d.today.pendingWrites().isEmpty() &&
        monotonic < m_nextWriteTryMs)
        return;
    if (const Result<void> written = m_d.today.writePending();
        written && !m_d.today.writesInBackground()) {
        m_lastWriteError.clear();
        m_writeWaitTold.reset();
    }
}

void Scheduler::writesWait(const Failure &failure)
{
    m_nextWriteTryMs = m_d.clock.monotonicMs() + kWriteRetryMs;
    for (const ScheduleWrite &write : m_d.today.pendingWrites()) {
        if (m_endsToLog.contains(write.iid))
            m_endsToLog[write.iid].waited = true;
    }
    // The server cannot be reached: the marks are safe in the journal, and the log says now
    // that the programmes ended, whenever the server takes them.
    if (m_d.today.waitsForServer()) {
        for (const ScheduleWrite &write : m_d.today.pendingWrites()) {
            if (m_endsToLog.contains(write.iid)) {
                logEnd(write, {}, EndMark::Journaled);
                m_journaledEnds.insert(write.iid);
            }
        }
    }
    // Said once while it lasts (the writer tries again every second), and again when it
    // changes kind (a lock, then a server gone): not by its text, which may change from try to
    // try, as a statement prepared anew on a server names itself in the server's error.
    m_lastWriteError = failure.message;
    if (m_writeWaitTold != failure.kind) {
        m_writeWaitTold = failure.kind;
        publishFailure(QStringLiteral("今日时间表的播放标记等待数据库写入"), failure.message);
    }
}

void Scheduler::logEnd(const ScheduleWrite &write, const QString &notMarked, EndMark mark)
{
    const auto found = m_endsToLog.constFind(write.iid);
    if (found == m_endsToLog.constEnd()) {
        // An end logged while the server was away, whose mark the server has now taken.
        if (m_journaledEnds.remove(write.iid) && notMarked.isEmpty() && !m_running)
            shutDownIfTheDayIsDone();
        return;
    }
    const EndToLog end = *found;
    m_endsToLog.erase(found);
    const Programme &p = end.programme;
    for (const Programme &s : end.skipped) {
        Event skip = Event::about(EventKind::Skip, s);
        skip.day = end.day;
        skip.overlappedBy = p.name;
        skip.detail = QStringLiteral("「%1」结束时被标为已播放").arg(p.name);
        m_d.events.publish(skip);
    }
    Event ended = Event::about(EventKind::End, p);
    ended.day = end.day;
    ended.at = end.endedAt;
    QStringList detail;
    if (end.byItsWindow)
        detail << QStringLiteral("播完整个播放时间后结束；时钟被调回，显示 %1，还没到结束时间 %2")
                      .arg(timeOfDayText(end.endedAt), SqlTime::timeText(p.end));
    else if (!end.inItsSecond)
        detail << QStringLiteral("迟了结束：错过了结束时间 %1（%2 结束）")
                      .arg(SqlTime::timeText(p.end), timeOfDayText(end.endedAt));
    if (!notMarked.isEmpty()) {
        detail << QStringLiteral("%1 结束；没有标为已播放").arg(timeOfDayText(end.endedAt));
        ended.cause = {EventCause::Kind::DatabaseFailed, notMarked};
    } else if (mark == EndMark::Journaled) {
        detail << QStringLiteral(
            "已在本机标为已播放；服务器无法连接，标记存入待写记录，服务器恢复后写入");
    } else if (end.waited) {
        detail << QStringLiteral("%1 结束；数据库允许后标为已播放").arg(timeOfDayText(end.endedAt));
    }
    ended.detail = detail.join(QStringLiteral("；"));
    m_d.events.publish(ended);
    if (notMarked.isEmpty() && mark == EndMark::Written && !m_running)
        shutDownIfTheDayIsDone();
}

void Scheduler::shutDownIfTheDayIsDone()
{
    if (!m_d.settings.shutdownAfterDay)
        return;
    // The rows in memory hold every mark, written or queued.
    const Result<int> left = m_d.today.writesInBackground() ? Result<int>(m_d.today.leftInMemory())
                                                            : m_d.today.countLeft();
    if (!left) {
        publishFailure(QStringLiteral("无法统计今天剩下的节目"), left.error());
        return;
    }
    if (*left == 0 && m_shutdown)
        m_shutdown();
}

void Scheduler::dayTick()
{
    m_tdr.stop();
    (void)m_d.days.beginDayIfNeeded();
    m_tdr.start();
    finishTick();
}

void Scheduler::setAutoPlay(bool on)
{
    if (on)
        m_tbf.start();
    else
        m_tbf.stop();
    armMoments();
}

bool Scheduler::autoPlay() const
{
    return m_tbf.isActive();
}

void Scheduler::clockWasSet()
{
    qCInfo(lcScheduler).noquote() << "the wall clock was set; it shows"
                                  << m_d.clock.now().toString(Qt::ISODate);
    // A cue set going by the clock as it read before is made anew.
    if (m_cue)
        m_d.player.dropCue();
    m_cue.reset();
    if (m_tjs.isActive())
        endTick();
    if (m_tbf.isActive())
        startTick();
    armMoments();
}

void Scheduler::armMoments()
{
    const QDateTime t = m_d.clock.now();
    auto armFor = [](WallClockTimer &moment, const QDateTime &at) {
        if (!at.isValid())
            moment.disarm();
        else if (!moment.isArmed() || moment.armedFor() != at)
            moment.arm(at);
    };

    QDateTime endAt;
    if (m_running) {
        endAt = wallMomentOf(m_runningDay, m_running->end, t);
        const QDateTime byMonotonic = t.addMSecs(m_runningEndMonotonicMs - m_d.clock.monotonicMs());
        if (!endAt.isValid() || byMonotonic < endAt)
            endAt = byMonotonic;
    }
    armFor(*m_endMoment, endAt);

    QDateTime startAt, prepareAt, cueAt;
    std::optional<ProgrammeCue> cue;
    int cueIid = -1;
    const QTime wholeSecond = SqlTime::wholeSeconds(t.time());
    const std::optional<Programme> next =
        m_tbf.isActive() ? m_d.today.nextProgrammeAfter(wholeSecond) : std::nullopt;
    // The cue: what will start at the next moment a start can come (the running programme's
    // end, or else the next start), set to sound then.
    auto dueThen = [&](const QDateTime &at) -> std::optional<Programme> {
        if (!at.isValid() || at <= t)
            return std::nullopt;
        std::optional<Programme> due = m_d.today.dueAt(at.time());
        // What starts earlier than the running programme is marked played at its end.
        if (due && m_running && (due->iid == m_running->iid || due->start < m_running->start))
            return std::nullopt;
        return due;
    };
    std::optional<Programme> coming;
    QDateTime comingAt;
    if (m_tbf.isActive() && m_running) {
        coming = dueThen(endAt);
        comingAt = endAt;
    }
    if (!coming && next) {
        const QDateTime nextAt = wallMomentOf(t.date(), next->start, t);
        if (!m_running || (endAt.isValid() && endAt <= nextAt)) {
            coming = dueThen(nextAt);
            comingAt = nextAt;
        }
    }
    if (m_hold != Hold::None)
        coming.reset();
    if (coming) {
        if (t.msecsTo(comingAt) <= CueLeadMs) {
            const bool random = coming->playMode == PlayMode::Random;
            cue = ProgrammeCue{coming->kind,
                               coming->source,
                               soundWindowOf(*coming, comingAt),
                               VolumeScale::positionForPercent(coming->volume),
                               random,
                               !random && coming->playMode != PlayMode::Sequential};
            cueIid = coming->iid;
        } else {
            cueAt = comingAt.addMSecs(-CueLeadMs);
        }
    }
    if (cue) {
        m_d.player.cueProgramme(*cue);
    } else if (m_cue) {
        m_d.player.dropCue();
    }
    m_cue = cue;
    m_cueIid = cueIid;
    armFor(*m_cueMoment, cueAt);

    if (next && !m_running) {
        startAt = wallMomentOf(t.date(), next->start, t);
        // The source is made ready ahead, so that its start costs no search, and once more
        // shortly before the start.
        if (next->iid != m_preparedIid || next->kind != m_preparedKind ||
            next->source != m_preparedSource) {
            m_preparedIid = next->iid;
            m_preparedKind = next->kind;
            m_preparedSource = next->source;
            m_d.player.prepareProgramme(next->kind, next->source);
        }
        if (startAt.isValid() && startAt.addSecs(-kPrepareLeadSeconds) > t)
            prepareAt = startAt.addSecs(-kPrepareLeadSeconds);
    }
    armFor(*m_startMoment, startAt);
    armFor(*m_prepareMoment, prepareAt);
}

} // namespace belvox
