#include "Playback.h"

#include "PlayList.h"
#include "PlayOrder.h"
#include "SourceLoader.h"
#include "TrackPlayer.h"
#include "VolumeControl.h"
#include "ports/Media.h"

#include <utility>

namespace belvox {

Playback::Playback(const QString &programFolder, SongLists &songLists, Settings &settings,
                   Prompts &prompts, Mp3Engine &mp3, MediaDevice &device, UrlPlayer &urlPlayer,
                   OutputVolume &output, QObject *parent)
    : QObject(parent), m_urlPlayer(urlPlayer),
      m_playList(new PlayList(PlayList::defaultFilePath(programFolder), this)),
      m_order(new PlayOrder(this)),
      m_loader(new SourceLoader(programFolder, *m_playList, songLists, urlPlayer, prompts, this)),
      m_tracks(new TrackPlayer(*m_playList, *m_order, mp3, device, this)),
      m_volume(new VolumeControl(output, prompts, settings, this))
{
    connect(m_loader, &SourceLoader::folderLoaded, this, &Playback::playLoadedFolder);
    connect(m_tracks, &TrackPlayer::everyTrackFailed, this,
            [this] { emit nothingToPlay(m_loadingSource, true); });
    m_urlPlayer.setStateListener([this] { emit streamStateChanged(); });
}

Playback::~Playback()
{
    m_urlPlayer.setStateListener({});
}

Result<void> Playback::importProgramme(SourceKind kind, const QString &source)
{
    m_playWhenLoaded = false;
    m_loadingSource = source;
    // A track left paused would otherwise be resumed by the "播放" that follows, and the
    // programme's own first item would never be heard.
    if (m_tracks->state() == TrackPlayer::State::Paused)
        m_tracks->stop();
    return m_loader->importSource(kind, source);
}

void Playback::prepareProgramme(SourceKind kind, const QString &source)
{
    m_loader->prepareSource(kind, source);
}

bool Playback::play()
{
    if (m_loader->isLoading()) {
        m_playWhenLoaded = true;
        return true;
    }
    return m_tracks->playOrResume();
}

void Playback::playLoadedFolder()
{
    if (!std::exchange(m_playWhenLoaded, false))
        return;
    if (!m_tracks->playOrResume())
        emit nothingToPlay(m_loadingSource, false);
}

void Playback::stop()
{
    m_playWhenLoaded = false;
    m_loader->cancelLoading();
    m_tracks->stop();
}

void Playback::stopUrlPlayer()
{
    m_urlPlayer.stop();
    // Nothing plays on the URL player's panel any more: the play list and its controls come
    // back.
    m_loader->showTransportPanel();
}

void Playback::playUrlPlayer()
{
    m_urlPlayer.play();
}

void Playback::clearPlayList()
{
    m_playWhenLoaded = false;
    m_loader->cancelLoading();
    m_playList->clearAndSave();
}

void Playback::setVolumePosition(int position)
{
    m_volume->moveAndApply(position);
}

void Playback::setPlayOrder(bool randomPlay, bool loopPlay)
{
    m_order->setRandomPlay(randomPlay);
    m_order->setLoopPlay(loopPlay);
}

} // namespace belvox
