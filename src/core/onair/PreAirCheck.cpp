#include "PreAirCheck.h"

#include "SourceCheck.h"
#include "events/EventHub.h"
#include "playback/SourceLoader.h"
#include "ports/Clock.h"
#include "scheduler/WallMoment.h"
#include "store/SongLists.h"
#include "store/TodaySchedule.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCheck, "belvox.check")

namespace belvox {

PreAirCheck::PreAirCheck(Deps deps, QObject *parent)
    : QObject(parent), m_d(deps), m_timer(m_d.clock.createTimer())
{
    m_pool.setMaxThreadCount(2);
    connect(m_timer.get(), &WallClockTimer::expired, this, &PreAirCheck::checkDue);
    connect(m_timer.get(), &WallClockTimer::clockStepped, this, &PreAirCheck::checkDue);
    connect(&m_d.today, &TodaySchedule::changed, this, &PreAirCheck::scheduleChanged);
}

PreAirCheck::~PreAirCheck()
{
    // A stream's answer is waited for at most StreamTimeoutMs.
    m_pool.waitForDone();
}

QString PreAirCheck::keyOf(const Programme &p)
{
    return p.timetable + QChar(0x1F) + p.name + QChar(0x1F) + p.source;
}

QString PreAirCheck::problemOf(const Programme &programme) const
{
    return m_problems.value(keyOf(programme));
}

void PreAirCheck::scheduleChanged()
{
    // New rows (a rebuild, or the first reading of the day) are all checked; a reload that
    // only marked programmes played needs no check.
    QSet<int> rows;
    for (const Programme &p : m_d.today.rows())
        rows.insert(p.iid);
    if (rows != m_rowsSeen) {
        m_rowsSeen = rows;
        m_checkedAhead.clear();
        checkAll();
        return;
    }
    armTimer();
}

void PreAirCheck::checkAll()
{
    const QTime now = m_d.clock.timeOfDay();
    const QTime lead = now.addSecs(LeadMinutes * 60);
    QList<Programme> toCheck;
    for (const Programme &p : m_d.today.rows()) {
        if (!p.stillToPlay() || !p.hasWindow() || p.end <= now)
            continue;
        toCheck.append(p);
        // One that is due within the lead time has just had its check before air.
        if (p.start <= lead || lead < now)
            m_checkedAhead.insert(p.iid);
    }
    check(toCheck);
    armTimer();
}

void PreAirCheck::checkDue()
{
    const QTime now = m_d.clock.timeOfDay();
    QList<Programme> toCheck;
    for (const Programme &p : m_d.today.rows()) {
        if (!p.stillToPlay() || !p.hasWindow() || p.end <= now || m_checkedAhead.contains(p.iid))
            continue;
        const QTime checkAt = p.start.addSecs(-LeadMinutes * 60);
        if (checkAt <= now || checkAt > p.start) {
            toCheck.append(p);
            m_checkedAhead.insert(p.iid);
        }
    }
    check(toCheck);
    armTimer();
}

void PreAirCheck::armTimer()
{
    const QDateTime now = m_d.clock.now();
    std::optional<QTime> next;
    for (const Programme &p : m_d.today.rows()) {
        if (!p.stillToPlay() || !p.hasWindow() || m_checkedAhead.contains(p.iid))
            continue;
        const QTime checkAt = p.start.addSecs(-LeadMinutes * 60);
        if (checkAt > p.start) // before midnight: checked with the day
            continue;
        if (!next || checkAt < *next)
            next = checkAt;
    }
    if (!next) {
        m_timer->disarm();
        return;
    }
    // A time in the hour the change to summer time leaves out comes with the first second
    // after it: waiting for a moment the clock never shows would wake this at once, and again.
    QDateTime at = wallMomentOf(now.date(), *next, now);
    if (!at.isValid() || at <= now)
        at = now.addSecs(1);
    if (!m_timer->isArmed() || m_timer->armedFor() != at)
        m_timer->arm(at);
}

void PreAirCheck::check(const QList<Programme> &programmes)
{
    // A source that several programmes play is checked once.
    QHash<QString, QList<Programme>> bySource;
    QList<QString> order;
    for (const Programme &p : programmes) {
        const QString source =
            QString::number(int(p.kind)) + p.asStored.kind.toString() + QChar(0x1F) + p.source;
        if (!bySource.contains(source))
            order.append(source);
        bySource[source].append(p);
    }
    for (const QString &source : std::as_const(order)) {
        const QList<Programme> group = bySource.value(source);
        const Programme &p = group.first();
        SourceToCheck s{p.kind, p.source, {}, {}, {}, p.asStored.kind.toString()};
        if (p.kind == SourceKind::Broadcast) {
            s.resolved = p.source.trimmed();
        } else if (p.kind == SourceKind::SongList) {
            // The database is read here, on its own thread; the files are looked at later.
            const Result<QList<Song>> songs = m_d.songLists.songsOf(p.source);
            if (!songs) {
                s.listError = songs.error();
            } else {
                for (const Song &song : *songs)
                    s.songs << m_d.paths.resolvePath(song.wjpath);
            }
        } else {
            s.resolved = m_d.paths.resolvePath(p.source);
        }
        ++m_pending;
        StreamProbe *probe = m_d.probe;
        m_pool.start([this, s, group, probe] {
            const Result<void> outcome = checkSource(s, probe, StreamTimeoutMs);
            const QString problem = outcome ? QString() : outcome.error();
            QMetaObject::invokeMethod(
                this, [this, group, problem] { report(group, problem); }, Qt::QueuedConnection);
        });
    }
    if (m_pending == 0 && !programmes.isEmpty())
        emit checked();
}

void PreAirCheck::report(const QList<Programme> &programmes, const QString &problem)
{
    --m_pending;
    QSet<QString> logged;
    for (const Programme &p : programmes) {
        const QString key = keyOf(p);
        if (logged.contains(key))
            continue;
        logged.insert(key);
        const QString before = m_problems.value(key);
        m_problems.insert(key, problem);
        if (!problem.isEmpty()) {
            qCInfo(lcCheck).noquote() << p.name << problem;
            Event check = Event::about(EventKind::Check, p);
            check.detail = checkFailedPrefix().chopped(1);
            check.cause = {EventCause::Kind::CheckFailed, problem};
            m_d.events.publish(check);
        } else if (!before.isEmpty()) {
            Event check = Event::about(EventKind::Check, p);
            check.detail = checkPassedText();
            m_d.events.publish(check);
        }
    }
    if (m_pending == 0)
        emit checked();
}

} // namespace belvox
