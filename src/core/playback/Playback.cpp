#include "Playback.h"

#include "PlayList.h"
#include "PlayOrder.h"
#include "SourceLoader.h"
#include "TrackPlayer.h"
#include "VolumeControl.h"
#include "ports/Media.h"

#include <QLoggingCategory>

#include <exception>

Q_DECLARE_LOGGING_CATEGORY(lcPlayback)

namespace belvox {

Playback::Playback(const QString &programFolder, Tdbhouse &db, TGlobal &settings, Prompts &prompts,
                   Mp3Engine &mp3, MediaDevice &device, UrlPlayer &urlPlayer, OutputVolume &output,
                   QObject *parent)
    : QObject(parent), m_urlPlayer(urlPlayer),
      m_playList(new PlayList(PlayList::defaultFilePath(programFolder), this)),
      m_order(new PlayOrder(this)),
      m_loader(new SourceLoader(programFolder, *m_playList, db, urlPlayer, prompts, this)),
      m_tracks(new TrackPlayer(*m_playList, *m_order, mp3, device, this)),
      m_volume(new VolumeControl(output, prompts, settings, this))
{
}

Playback::~Playback() = default;

void Playback::importProgramme(const QString &kind, const QString &source)
{
    m_loader->importSource(kind, source);
}

bool Playback::play()
{
    return m_tracks->BitBtn2Click();
}

void Playback::stop()
{
    try {
        m_tracks->BitBtn4Click();
    } catch (const std::exception &e) {
        qCDebug(lcPlayback) << "stopping failed; ignored:" << e.what();
    } catch (...) {
        qCDebug(lcPlayback) << "stopping failed; ignored";
    }
}

void Playback::stopUrlPlayer()
{
    try {
        m_urlPlayer.stop();
    } catch (const std::exception &e) {
        qCDebug(lcPlayback) << "stopping the URL player failed; ignored:" << e.what();
    } catch (...) {
        qCDebug(lcPlayback) << "stopping the URL player failed; ignored";
    }
}

void Playback::playUrlPlayer()
{
    m_urlPlayer.play();
}

void Playback::clearPlayList()
{
    m_playList->clearAndSave();
}

void Playback::setVolumePosition(int position)
{
    m_volume->setPosition(position);
    m_volume->TrackBar1Change();
}

int Playback::volumePosition() const
{
    return m_volume->position();
}

void Playback::setPlayOrder(bool randomPlay, bool loopPlay)
{
    m_order->setRandomPlay(randomPlay);
    m_order->setLoopPlay(loopPlay);
}

} // namespace belvox
