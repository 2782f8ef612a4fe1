/*
 * Carries out the operator's menu actions on today's schedule through the player, the header and
 * the event hub. It keeps its own record of the programme played by hand and of the menu items'
 * enabled and checked states. playNow() disables the interrupt and automatic-play items until
 * stopManualPlay() enables them again, and each change of those states is announced by
 * stateChanged(). The scheduler is only asked for its hold and its running programme, and told to
 * switch automatic play.
 */
#include "ManualControl.h"

#include "Scheduler.h"
#include "TodayHeader.h"
#include "events/EventHub.h"
#include "ports/ProgrammePlayer.h"
#include "ports/System.h"

#include <QLoggingCategory>

// Declared here and defined in Scheduler.cpp, so both files log under the same category.
Q_DECLARE_LOGGING_CATEGORY(lcScheduler)

namespace belvox {

ManualControl::ManualControl(Scheduler &scheduler, TodayHeader &header, ProgrammePlayer &player,
                             System &system, EventHub &events, QObject *parent)
    : QObject(parent), m_scheduler(scheduler), m_header(header), m_player(player), m_system(system),
      m_events(events)
{
}

void ManualControl::stopSound()
{
    // Both players are stopped, because a broadcast sounds through the URL player and any other
    // kind through the player itself.
    m_player.stop();
    m_player.stopUrlPlayer();
}

void ManualControl::enableItems(bool enabled)
{
    // Both items share one state: they are disabled together while a programme plays by hand.
    m_interruptEnabled = enabled;
    m_autoPlaySwitchEnabled = enabled;
    emit stateChanged();
}

Result<void> ManualControl::playNow(const std::optional<Programme> &selected)
{
    // No selection (an empty grid) is not a failure.
    if (!selected)
        return {};
    // Nothing but the emergency's messages sounds until the all-clear.
    if (m_scheduler.hold() == Scheduler::Hold::Emergency)
        return Failure{QStringLiteral("紧急状态中不能播放节目，请先解除紧急状态")};
    const Programme &p = *selected;
    // These steps come before the import, so a failed import returns with the sound stopped, the
    // items disabled and the programme recorded as played by hand.
    stopSound();
    m_manualProgramme = p;
    enableItems(false);
    if (const Result<void> imported = m_player.importProgramme(p.kind, p.source); !imported)
        return imported;
    if (p.kind != SourceKind::Broadcast) {
        // When nothing can be played, a failure event is published and success is returned, with
        // no ManualStart event and no change to the header.
        if (!m_player.play()) {
            Event failure = Event::about(EventKind::Failure, p);
            failure.cause.kind = EventCause::Kind::NothingToPlay;
            failure.detail = QStringLiteral("手动播放：") + nothingToPlayText(p.kind);
            m_events.publish(failure);
            return {};
        }
    } else {
        // A broadcast's start is not checked.
        m_player.playUrlPlayer();
    }
    m_events.publish(Event::about(EventKind::ManualStart, p));
    m_header.showManualPlay(p.name);
    return {};
}

void ManualControl::stopManualPlay()
{
    stopSound();
    m_manualProgramme.reset();
    enableItems(true);
    m_player.clearPlayList();
    m_header.showIdle();
    // The event names no programme; it carries the header's current timetable.
    Event stop = Event::plain(EventKind::ManualStop, {});
    stop.timetable = m_header.timetable();
    m_events.publish(stop);
}

void ManualControl::interruptForManualPlayer()
{
    stopSound();
    m_manualProgramme.reset();
    // Unlike stopManualPlay(), this leaves the items' enabled state as it was.
    m_player.clearPlayList();
    m_header.showIdle();
    Event stop = Event::plain(EventKind::ManualStop, QStringLiteral("为人工插播音乐中断"));
    stop.timetable = m_header.timetable();
    m_events.publish(stop);
    // Emitted last, so the window opens the manual player only after the sound has stopped and the
    // stop has been published.
    emit manualPlayerRequested();
}

void ManualControl::toggleAutoPlay()
{
    if (m_autoPlayOff) {
        m_scheduler.setAutoPlay(true);
        m_autoPlayOff = false;
    } else {
        // The programme on air is cut short: the record says so, so that its row does not read
        // as played when its end second comes.
        if (const std::optional<Programme> &running = m_scheduler.running()) {
            Event stop = Event::about(EventKind::ManualStop, *running);
            stop.timetable = m_header.timetable();
            stop.detail = QStringLiteral("停止自动播放");
            m_events.publish(stop);
        }
        stopSound();
        m_player.clearPlayList();
        // With automatic play off, the scheduler starts no programme until it is switched back on.
        m_scheduler.setAutoPlay(false);
        m_autoPlayOff = true;
    }
    emit stateChanged();
}

bool ManualControl::openSource(const std::optional<Programme> &selected)
{
    // Having nothing selected counts as opened.
    if (!selected)
        return true;
    QString target = selected->source;
    // Only file and folder sources go through the resolver; every other kind is opened as stored.
    if (m_resolve && (selected->kind == SourceKind::File || selected->kind == SourceKind::Folder))
        target = m_resolve(target);
    if (m_system.openInFileManager(target))
        return true;
    qCWarning(lcScheduler) << "the file manager did not open" << target;
    return false;
}

} // namespace belvox
