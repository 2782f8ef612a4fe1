/*
 * Turns the players' failure reports into Failure and Recover events for the programme on air.
 * m_logged holds the keys of causes already told, and m_sourceFailed says whether the programme's
 * own source was lost. Both are reset when the scheduler's running programme or the manual state
 * changes, and when a stream recovers. report tells each cause once, reportNothingToPlay adds a
 * failure unless the programme's source was already reported, and streamPlaysAgain publishes the
 * recovery of a failed stream.
 */
#include "OnAirFailures.h"

#include "events/EventHub.h"
#include "scheduler/ManualControl.h"
#include "scheduler/Scheduler.h"

namespace belvox {

namespace {
// Any source containing "://" counts as a stream, everything else as a file.
bool isStream(const QString &source)
{
    return source.contains(QLatin1String("://"));
}
} // namespace

OnAirFailures::OnAirFailures(Scheduler &scheduler, ManualControl &manual, EventHub &events,
                             QObject *parent)
    : QObject(parent), m_scheduler(scheduler), m_manual(manual), m_events(events)
{
    // A new programme on air (or none) starts a new count of causes.
    connect(&m_scheduler, &Scheduler::runningChanged, this, &OnAirFailures::forgetOnAir);
    connect(&m_manual, &ManualControl::stateChanged, this, &OnAirFailures::forgetOnAir);
}

void OnAirFailures::forgetOnAir()
{
    m_logged.clear();
    m_sourceFailed = false;
}

// The scheduler's running programme wins over the one played by hand.
std::optional<Programme> OnAirFailures::onAir() const
{
    if (m_scheduler.running())
        return m_scheduler.running();
    return m_manual.manualProgramme();
}

QString OnAirFailures::causeOf(const QString &source)
{
    if (isStream(source))
        return QStringLiteral("网络广播连接失败或中断");
    return QStringLiteral("文件无法播放");
}

void OnAirFailures::report(const QString &source, const QString &detail)
{
    // For programme iid 7 and a failing file, the key is "7", U+001F, "文件无法播放" and the file's
    // path. For a stream the source is left out, so every retry maps to one key. With nothing on
    // air the iid part is empty.
    const QString cause = causeOf(source);
    const std::optional<Programme> p = onAir();
    // A stream has one cause whatever each attempt says; a file, one per file.
    const QString key = (p ? QString::number(p->iid) : QString()) + QChar(0x1F) + cause +
                        (isStream(source) ? QString() : source);
    if (m_logged.contains(key))
        return;
    m_logged.insert(key);
    const bool stream = isStream(source);
    Event failure = p ? Event::about(EventKind::Failure, *p) : Event::plain(EventKind::Failure, {});
    failure.cause = {stream ? EventCause::Kind::StreamFailed : EventCause::Kind::PlaybackFailed,
                     detail};
    failure.detail = cause;
    // With nothing on air the failure carries only the source and leaves m_sourceFailed alone.
    if (!p) {
        failure.source = source;
        m_events.publish(failure);
        return;
    }
    // One file of a folder or a list: the failure names that file, and the next one plays.
    const bool ownSource = stream || p->source == source || p->kind == SourceKind::File;
    if (!ownSource) {
        failure.source = source;
        failure.detail = cause + QStringLiteral("（") + source + QStringLiteral("）");
        m_events.publish(failure);
        return;
    }
    m_sourceFailed = true;
    m_events.publish(failure);
}

void OnAirFailures::reportNothingToPlay(const QString &source, bool everyFileFailed)
{
    std::optional<Programme> p = onAir();
    // A programme on air counts only when this source is its own; otherwise the failure is told
    // without a programme.
    if (p && p->source != source)
        p.reset();
    // Once its own source was reported nothing more is told for that programme; with no programme
    // there is no such guard, so each call publishes.
    if (p && m_sourceFailed)
        return;
    Event failure = p ? Event::about(EventKind::Failure, *p) : Event::plain(EventKind::Failure, {});
    if (!p)
        failure.source = source;
    // With no programme the folder wording is used.
    const SourceKind kind = p ? p->kind : SourceKind::Folder;
    if (everyFileFailed) {
        failure.cause.kind = EventCause::Kind::PlaybackFailed;
        failure.detail = kind == SourceKind::SongList ? QStringLiteral("歌曲列表中的歌曲都无法播放")
                                                      : QStringLiteral("文件夹中的文件都无法播放");
    } else {
        failure.cause.kind = EventCause::Kind::NothingToPlay;
        failure.detail = nothingToPlayText(kind);
    }
    if (p)
        m_sourceFailed = true;
    m_events.publish(failure);
}

void OnAirFailures::streamPlaysAgain(const QString &url)
{
    const std::optional<Programme> p = onAir();
    // Only a stream that is the programme's own source and that failed is told as recovered; any
    // other call is ignored.
    if (!p || !m_sourceFailed || p->source != url)
        return;
    m_sourceFailed = false;
    // A later break is a new failure, told again.
    m_logged.clear();
    Event recovered = Event::about(EventKind::Recover, *p);
    recovered.detail = QStringLiteral("网络广播恢复播放");
    m_events.publish(recovered);
}

} // namespace belvox
