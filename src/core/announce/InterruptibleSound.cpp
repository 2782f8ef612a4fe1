/*
 * Adapts the programme playback and the manual player to the interrupt and resume pair that the
 * priority lane calls around an announcement. Each adapter remembers, in one field, what it
 * stopped, and resume clears that memory so a second resume does nothing.
 */
#include "InterruptibleSound.h"

#include "events/EventHub.h"
#include "manual_player/ManualPlayer.h"
#include "playback/Playback.h"
#include "playback/TrackPlayer.h"
#include "ports/Media.h"
#include "scheduler/Scheduler.h"
#include "store/Programme.h"

namespace belvox {

PlaybackSound::PlaybackSound(Playback &playback, Scheduler &scheduler, EventHub &events)
    : m_playback(playback), m_scheduler(scheduler), m_events(events)
{
}

PlaybackSound::~PlaybackSound() = default;

bool PlaybackSound::interrupt()
{
    // Asked again while it is held (something was played meanwhile), what it holds stays.
    What what = What::Nothing;
    // Track playback is paused so it can continue, while a stream is stopped and started again
    // later.
    if (m_playback.trackPlayer().state() == TrackPlayer::State::Playing) {
        m_playback.trackPlayer().pause();
        what = What::Tracks;
    } else if (m_playback.urlPlayer().isPlaying()) {
        m_playback.stopUrlPlayer();
        what = What::Stream;
    }
    // Returning here leaves m_what and m_programme as they were, so a second interrupt while
    // paused keeps the first hold.
    if (what == What::Nothing)
        return false;
    m_what = what;
    const std::optional<Programme> &running = m_scheduler.running();
    if (running)
        m_programme = std::make_unique<Programme>(*running);
    else
        m_programme.reset();
    return true;
}

void PlaybackSound::resume()
{
    const What what = std::exchange(m_what, What::Nothing);
    const std::unique_ptr<Programme> programme = std::move(m_programme);
    if (programme) {
        const std::optional<Programme> &running = m_scheduler.running();
        // When the scheduler's programme changed or ended meanwhile, nothing is resumed and the
        // programme is logged as cut short.
        if (!running || running->iid != programme->iid) {
            Event cut = Event::about(EventKind::CutShort, *programme);
            cut.detail = QStringLiteral("插播期间播放时间已过，节目没有播完");
            m_events.publish(cut);
            return;
        }
    }
    // Tracks go on only if still paused, since the operator may have changed the track player in
    // the meantime.
    if (what == What::Tracks && m_playback.trackPlayer().state() == TrackPlayer::State::Paused)
        m_playback.trackPlayer().playOrResume();
    else if (what == What::Stream)
        m_playback.playUrlPlayer();
}

bool ManualPlayerSound::interrupt()
{
    // Only a playing player whose pause succeeded counts as interrupted.
    if (m_player.state() != ManualPlayer::State::Playing || !m_player.pause())
        return false;
    m_paused = true;
    return true;
}

void ManualPlayerSound::resume()
{
    if (std::exchange(m_paused, false) && m_player.state() == ManualPlayer::State::Paused)
        m_player.play();
}

} // namespace belvox
