#include "Scheduler.h"

#include "AsRunLog.h"
#include "DayBuilder.h"
#include "TodayHeader.h"
#include "common/VolumeScale.h"
#include "ports/Clock.h"
#include "ports/ProgrammePlayer.h"
#include "store/Settings.h"
#include "store/SqlTime.h"
#include "store/TodaySchedule.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcScheduler, "belvox.scheduler")

namespace belvox {

namespace {
// Margin added to a precise timer so that it fires after the clock has entered its second.
constexpr int kPreciseMarginMs = 3;
} // namespace

Scheduler::Scheduler(Deps deps, QObject *parent) : QObject(parent), m_d(deps)
{
    m_tbf.setObjectName(QStringLiteral("tbf"));
    m_tjs.setObjectName(QStringLiteral("tjs"));
    m_tdr.setObjectName(QStringLiteral("tdr"));
    m_tbf.setInterval(1500);
    m_tjs.setInterval(500);
    m_tdr.setInterval(6000);
    for (QTimer *t : {&m_preciseStart, &m_preciseEnd}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_tbf, &QTimer::timeout, this, &Scheduler::startTick);
    connect(&m_tjs, &QTimer::timeout, this, &Scheduler::endTick);
    connect(&m_tdr, &QTimer::timeout, this, &Scheduler::dayTick);
    connect(&m_preciseStart, &QTimer::timeout, this, [this] {
        if (m_tbf.isActive())
            startTick();
    });
    connect(&m_preciseEnd, &QTimer::timeout, this, [this] {
        if (m_tjs.isActive())
            endTick();
    });
    // A rebuild or another program's change may bring a new next start.
    connect(&m_d.today, &TodaySchedule::changed, this, &Scheduler::armPreciseTimers);
}

Scheduler::~Scheduler() = default;

QTime Scheduler::now() const
{
    return m_d.clock.timeOfDay();
}

void Scheduler::start()
{
    m_tbf.start();
    m_tdr.start();
    armPreciseTimers();
}

bool Scheduler::timersActive() const
{
    return m_tbf.isActive() && m_tdr.isActive();
}

void Scheduler::logFailureOnce(const Programme &programme, const QString &detail)
{
    if (m_lastFailedIid == programme.iid)
        return;
    m_lastFailedIid = programme.iid;
    m_d.log.write(QStringLiteral("failure"), programme.sjmc, programme.jmmc, programme.wjpath,
                  detail);
}

void Scheduler::startTick()
{
    m_tbf.stop();
    m_d.today.reloadIfChangedElsewhere();
    if (!m_running) {
        if (const std::optional<Programme> due = m_d.today.dueAt(now()))
            startProgramme(*due);
    }
    m_tbf.start();
    armPreciseTimers();
}

void Scheduler::startProgramme(const Programme &p)
{
    m_d.player.setPlayOrder(p.bffs == PlayMode::Random,
                            p.bffs != PlayMode::Random && p.bffs != PlayMode::Sequential);
    m_d.player.setVolumePosition(VolumeScale::positionForPercent(p.yldx));
    // A source that cannot be read leaves the scheduler idle: the next tick tries again.
    if (const Result<void> imported = m_d.player.importProgramme(p.wjbz, p.wjpath); !imported) {
        logFailureOnce(p, imported.error());
        return;
    }

    m_running = p;
    const QDate today = m_d.clock.today();
    m_runningStartAt = QDateTime(today, p.kssj);
    m_runningEndAt = QDateTime(today, p.jssj);
    m_tjs.start();
    emit runningChanged();
    emit programmeStarted(p);
    m_d.log.write(
        QStringLiteral("start"), p.sjmc, p.jmmc, p.wjpath,
        QStringLiteral("%1-%2").arg(SqlTime::timeText(p.kssj), SqlTime::timeText(p.jssj)));
    if (p.wjbz != SourceKind::Broadcast && !m_d.player.play()) {
        // It occupies its window in silence and is marked played at its end like any other.
        logFailureOnce(p, QStringLiteral("the source gave nothing to play"));
        return;
    }
    m_d.header.showScheduledPlay(p.jmmc);
}

void Scheduler::endTick()
{
    m_tjs.stop();
    if (!m_running)
        return;
    const QDateTime t = m_d.clock.now();
    const QDateTime wholeSecond(t.date(), SqlTime::wholeSeconds(t.time()));
    // Ends in its end second, and also at the first tick after a missed end second or a
    // clock stepped back before its start.
    if (wholeSecond < m_runningEndAt && wholeSecond >= m_runningStartAt) {
        m_tjs.start();
        armPreciseTimers();
        return;
    }
    endRunning();
}

void Scheduler::endRunning()
{
    const Programme ended = *m_running;
    m_running.reset();
    emit runningChanged();
    m_d.player.stop();
    if (ended.wjbz == SourceKind::Broadcast)
        m_d.player.stopUrlPlayer();

    const QDateTime t = m_d.clock.now();
    const bool late = QDateTime(t.date(), SqlTime::wholeSeconds(t.time())) != m_runningEndAt;
    const Result<MarkOutcome> marked = m_d.today.markPlayed(ended.iid);
    if (!marked) {
        m_d.log.write(QStringLiteral("failure"), ended.sjmc, ended.jmmc, ended.wjpath,
                      QStringLiteral("ending: %1").arg(marked.error()));
        return;
    }
    for (const Programme &p : marked->skipped) {
        m_d.log.write(QStringLiteral("skip"), p.sjmc, p.jmmc, p.wjpath,
                      QStringLiteral("never played; marked played when %1 ended").arg(ended.jmmc));
    }
    m_d.log.write(QStringLiteral("end"), ended.sjmc, ended.jmmc, ended.wjpath,
                  late ? QStringLiteral("ended late: its end second %1 was missed")
                             .arg(SqlTime::timeText(ended.jssj))
                       : QString());
    m_d.header.showIdle();

    if (m_d.settings.shutdownAfterDay) {
        const Result<int> left = m_d.today.countLeft();
        if (!left) {
            m_d.log.write(QStringLiteral("failure"), ended.sjmc, ended.jmmc, ended.wjpath,
                          QStringLiteral("ending: %1").arg(left.error()));
            return;
        }
        if (*left == 0) {
            if (m_shutdown)
                m_shutdown();
            return;
        }
    }
    // The next programme may start in this very second.
    if (m_tbf.isActive())
        startTick();
}

void Scheduler::dayTick()
{
    m_tdr.stop();
    (void)m_d.days.beginDayIfNeeded();
    m_tdr.start();
}

void Scheduler::setAutoPlay(bool on)
{
    if (on) {
        m_tbf.start();
        armPreciseTimers();
    } else {
        m_tbf.stop();
        m_preciseStart.stop();
    }
}

bool Scheduler::autoPlay() const
{
    return m_tbf.isActive();
}

void Scheduler::armPreciseTimers()
{
    const QDateTime t = m_d.clock.now();
    if (m_running && m_runningEndAt.isValid()) {
        const qint64 ms = t.msecsTo(m_runningEndAt);
        m_preciseEnd.start(static_cast<int>(std::clamp<qint64>(ms, 0, 3600000) + kPreciseMarginMs));
    } else {
        m_preciseEnd.stop();
    }
    const std::optional<QTime> next =
        m_tbf.isActive() && !m_running ? m_d.today.nextStartAfter(SqlTime::wholeSeconds(t.time()))
                                       : std::nullopt;
    if (!next) {
        m_preciseStart.stop();
        return;
    }
    const qint64 ms = t.msecsTo(QDateTime(t.date(), *next));
    m_preciseStart.start(static_cast<int>(std::clamp<qint64>(ms, 0, 3600000) + kPreciseMarginMs));
}

} // namespace belvox
