#pragma once

#include <QString>

#include <memory>

namespace belvox {

class EventHub;
class ManualPlayer;
class Playback;
class Scheduler;
struct Programme;

// Something that sounds and that the priority lane stops for an announcement and lets go on
// after it.
class InterruptibleSound
{
public:
    virtual ~InterruptibleSound() = default;
    // Stops the sound so that it can go on from where it was; false when nothing sounded.
    virtual bool interrupt() = 0;
    // Goes on from where it stopped, or says why it cannot.
    virtual void resume() = 0;
};

// Programme playback: the scheduler's programme on air (a file, a folder, a song list or a
// broadcast address), or what the operator plays on the track player. A programme goes on
// only while its window is open; one that the scheduler ended meanwhile is logged as cut
// short.
class PlaybackSound final : public InterruptibleSound
{
public:
    PlaybackSound(Playback &playback, Scheduler &scheduler, EventHub &events);
    ~PlaybackSound() override;
    bool interrupt() override;
    void resume() override;

private:
    enum class What { Nothing, Tracks, Stream };
    Playback &m_playback;
    Scheduler &m_scheduler;
    EventHub &m_events;
    What m_what = What::Nothing;
    // The scheduler's programme that was interrupted; none for the operator's own playing.
    std::unique_ptr<Programme> m_programme;
};

// The manual player: paused, and played on from the same place.
class ManualPlayerSound final : public InterruptibleSound
{
public:
    explicit ManualPlayerSound(ManualPlayer &player) : m_player(player) {}
    bool interrupt() override;
    void resume() override;

private:
    ManualPlayer &m_player;
    bool m_paused = false;
};

} // namespace belvox
