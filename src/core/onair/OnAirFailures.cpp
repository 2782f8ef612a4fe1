#include "OnAirFailures.h"

#include "events/EventHub.h"
#include "scheduler/ManualControl.h"
#include "scheduler/Scheduler.h"

namespace belvox {

OnAirFailures::OnAirFailures(Scheduler &scheduler, ManualControl &manual, EventHub &events,
                             QObject *parent)
    : QObject(parent), m_scheduler(scheduler), m_manual(manual), m_events(events)
{
    // A new programme on air (or none) starts a new count of causes.
    connect(&m_scheduler, &Scheduler::runningChanged, this, [this] { m_logged.clear(); });
    connect(&m_manual, &ManualControl::stateChanged, this, [this] { m_logged.clear(); });
}

std::optional<Programme> OnAirFailures::onAir() const
{
    if (m_scheduler.running())
        return m_scheduler.running();
    return m_manual.manualProgramme();
}

QString OnAirFailures::causeOf(const QString &source)
{
    if (source.contains(QLatin1String("://")))
        return QStringLiteral("网络广播连接失败或中断");
    return QStringLiteral("文件无法播放");
}

void OnAirFailures::report(const QString &source, const QString &detail)
{
    const QString cause = causeOf(source);
    const std::optional<Programme> p = onAir();
    // A stream has one cause whatever each attempt says; a file, one per file.
    const QString key = (p ? QString::number(p->iid) : QString()) + QChar(0x1F) + cause +
                        (source.contains(QLatin1String("://")) ? QString() : source);
    if (m_logged.contains(key))
        return;
    m_logged.insert(key);
    const bool stream = source.contains(QLatin1String("://"));
    Event failure = p ? Event::about(EventKind::Failure, *p) : Event::plain(EventKind::Failure, {});
    if (!p)
        failure.source = source;
    failure.cause = {stream ? EventCause::Kind::StreamFailed : EventCause::Kind::PlaybackFailed,
                     detail};
    failure.detail = cause;
    // A file of a folder or a song list is named.
    if (!stream && p && p->source != source)
        failure.detail = cause + QStringLiteral("（") + source + QStringLiteral("）");
    m_events.publish(failure);
}

void OnAirFailures::reportNothingToPlay(const QString &source)
{
    std::optional<Programme> p = onAir();
    if (p && p->source != source)
        p.reset();
    Event failure = p ? Event::about(EventKind::Failure, *p) : Event::plain(EventKind::Failure, {});
    if (!p)
        failure.source = source;
    failure.cause.kind = EventCause::Kind::NothingToPlay;
    failure.detail = nothingToPlayText(SourceKind::Folder);
    m_events.publish(failure);
}

} // namespace belvox
