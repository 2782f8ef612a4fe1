/*
 * Ties the play list, play order, loader, track player and volume together, and adds the cue: the
 * next programme's first item, made ready in advance. cueProgramme builds it through the loader
 * and hands it to the MP3 engine, the media device or the URL player. importProgramme decides
 * whether the import matches the cue, and play() then starts from the cue or the ordinary way,
 * dropping the cue in both cases. Engine failure reports mark the cue Failed. A play asked for
 * while a folder still loads waits for folderLoaded.
 */
#include "Playback.h"

#include "PathCase.h"
#include "PlayList.h"
#include "PlayOrder.h"
#include "SourceLoader.h"
#include "TrackPlayer.h"
#include "VolumeControl.h"
#include "common/AudioKind.h"
#include "ports/Media.h"

#include <QLoggingCategory>

#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcPlayback)

namespace belvox {

Playback::Playback(const QString &programFolder, SongLists &songLists, Settings &settings,
                   Prompts &prompts, Mp3Engine &mp3, MediaDevice &device, UrlPlayer &urlPlayer,
                   OutputVolume &output, QObject *parent)
    : QObject(parent), m_urlPlayer(urlPlayer),
      m_playList(new PlayList(PlayList::defaultFilePath(programFolder), this)),
      m_order(new PlayOrder(this)),
      m_loader(new SourceLoader(programFolder, *m_playList, songLists, urlPlayer, prompts, this)),
      m_tracks(new TrackPlayer(*m_playList, *m_order, mp3, device, this)),
      m_volume(new VolumeControl(output, prompts, settings, this)), m_mp3(mp3), m_device(device)
{
    // playLoadedFolder acts only when play() was asked for during the load.
    connect(m_loader, &SourceLoader::folderLoaded, this, &Playback::playLoadedFolder);
    connect(m_tracks, &TrackPlayer::everyTrackFailed, this,
            [this] { emit nothingToPlay(m_loadingSource, true); });
    // Both URL player listeners capture this; the destructor clears them.
    m_urlPlayer.setStateListener([this] { emit streamStateChanged(); });
    // A cue whose folder was still being searched is made once the search is done.
    connect(m_loader, &SourceLoader::searched, this, [this] {
        if (m_cue && m_cue->state == Cue::State::Searching)
            buildCue();
    });
    // Reports are matched on the cued file, so a late report for an older cue, or one arriving
    // while the cue is searching or already failed, is ignored. Broadcast cues have no path, so
    // the URL player's report is matched on the kind instead.
    auto failed = [this](const QString &path, const QString &detail) {
        if (m_cue && m_cue->state == Cue::State::Cued && m_cue->path == path)
            cueItemFailed(detail);
    };
    connect(&m_mp3, &Mp3Engine::cueFailed, this, failed);
    connect(&m_device, &MediaDevice::cueFailed, this, failed);
    m_urlPlayer.setCueFailureListener([this](const QString &detail) {
        if (m_cue && m_cue->state == Cue::State::Cued &&
            m_cue->programme.kind == SourceKind::Broadcast)
            cueItemFailed(detail);
    });
}

Playback::~Playback()
{
    m_urlPlayer.setStateListener({});
    m_urlPlayer.setCueFailureListener({});
}

void Playback::cueProgramme(const ProgrammeCue &cue)
{
    // Asking for the same cue again does nothing unless it failed at least CueRetryMs ago. For
    // example, a failure 400 ms ago is ignored, while one 1200 ms ago is rebuilt from scratch.
    if (m_cue && m_cue->programme == cue) {
        if (m_cue->state != Cue::State::Failed || m_cue->failedAt.elapsed() < CueRetryMs)
            return;
    }
    dropCue();
    m_cue = Cue{cue, Cue::State::Cued};
    buildCue();
}

void Playback::buildCue()
{
    Cue &cue = *m_cue;
    const ProgrammeCue &p = cue.programme;
    // buildCue is also reached from the searched handler, so the state leaves Searching before the
    // items are asked for again.
    cue.state = Cue::State::Cued;
    const quint32 level = m_volume->levelWordFor(p.volumePosition);
    if (p.kind == SourceKind::Broadcast) {
        cue.item = p.source.trimmed();
        m_urlPlayer.cue(cue.item, p.window, level);
        return;
    }
    bool searching = false;
    // While a folder is still being searched, the cue waits as Searching until the loader's
    // searched signal calls buildCue again.
    const QStringList items = m_loader->itemsOf(p.kind, p.source, &searching);
    if (searching) {
        cue.state = Cue::State::Searching;
        return;
    }
    if (items.isEmpty()) {
        cueItemFailed(QStringLiteral("the source gives nothing to play"));
        return;
    }
    cue.item = items.first();
    cue.path = existingPathIgnoringCase(cue.item);
    // What follows the first item by the programme's play order, queued on the cue as far as
    // the same engine plays it (a random order is drawn now).
    const AudioKind kind = audioKindOf(cue.item);
    QStringList next;
    cue.followers.clear();
    cue.followerItems.clear();
    // The loop stops at FollowersAhead followers. For example, with 5 items, no random play and no
    // loop, the indexes run 1, 2, 3, 4 and stop after 4 (n-1); with loop on, 0 follows 4. The
    // followers keep their play-list indexes and spellings so that importProgramme can check them;
    // the engine gets the paths with case resolved.
    for (int i = 0, n = int(items.size()); next.size() < TrackPlayer::FollowersAhead;) {
        if (p.randomPlay)
            i = m_tracks->randomOtherOf(n, i);
        else if (i == n - 1 && !p.loopPlay)
            break;
        else
            i = (i + 1) % n;
        const AudioKind follower = audioKindOf(items.at(i));
        // A follower is queued only if the engine that plays the first item also plays it; the
        // first one that does not ends the queue.
        if (!(playsOnMp3Engine(kind) ? playsOnMp3Engine(follower) : playsOnMediaDevice(follower)))
            break;
        cue.followers.append(i);
        cue.followerItems.append(items.at(i));
        next.append(existingPathIgnoringCase(items.at(i)));
    }
    if (playsOnMp3Engine(kind)) {
        m_mp3.cue(cue.path, next, p.window, level);
    } else if (playsOnMediaDevice(kind)) {
        m_device.cue(cue.path, next, p.window, level);
    } else {
        cueItemFailed(QStringLiteral("no engine plays %1").arg(cue.item));
    }
}

void Playback::cueItemFailed(const QString &detail)
{
    qCInfo(lcPlayback).noquote() << "the next programme's first item could not be made ready"
                                 << "(" + m_cue->programme.source + "):" << detail;
    // failedAt starts the clock that cueProgramme reads for a retry; every engine's cue is
    // dropped, whichever one held it.
    m_cue->state = Cue::State::Failed;
    m_cue->failedAt.start();
    m_mp3.dropCue();
    m_device.dropCue();
    m_urlPlayer.dropCue();
    emit cueFailed(m_cue->programme.source, detail);
}

void Playback::dropCue()
{
    // The flag is cleared even without a cue, so play() cannot act on a stale one.
    m_playFromCue = false;
    if (!m_cue)
        return;
    m_cue.reset();
    m_mp3.dropCue();
    m_device.dropCue();
    m_urlPlayer.dropCue();
}

bool Playback::holdsCue() const
{
    return m_cue && m_cue->state != Cue::State::Failed;
}

void Playback::setSoundWindow(const SoundWindow &window)
{
    m_nextWindow = window;
}

void Playback::setStopMoments(const QDateTime &at)
{
    m_mp3.setStopMoment(at);
    m_device.setStopMoment(at);
    m_urlPlayer.setStopMoment(at);
}

Result<void> Playback::importProgramme(SourceKind kind, const QString &source)
{
    // The window serves one import only: an import without a fresh setSoundWindow gets a default
    // window whose start is invalid, so it cannot take the cue.
    const SoundWindow window = std::exchange(m_nextWindow, {});
    m_playWhenLoaded = false;
    m_loadingSource = source;
    // A track left paused would otherwise be resumed by the "播放" that follows, and the
    // programme's own first item would never be heard.
    if (m_tracks->state() == TrackPlayer::State::Paused)
        m_tracks->stop();
    // The cue is taken only while it is still Cued and matches the kind, the source and the start
    // moment.
    const bool fromCue = m_cue && m_cue->state == Cue::State::Cued &&
                         m_cue->programme.kind == kind && m_cue->programme.source == source &&
                         window.start.isValid() && m_cue->programme.window.start == window.start;
    if (!fromCue)
        dropCue();
    // Whatever engine the programme plays on, its sound stops at its end.
    setStopMoments(window.end);
    const Result<void> imported = m_loader->importSource(kind, source, fromCue);
    // For a broadcast, the URL player has used its cue or started anew, so Playback holds no cue
    // afterwards.
    if (kind == SourceKind::Broadcast) {
        // The URL player has taken its cue, or started anew.
        m_cue.reset();
        return imported;
    }
    // Even when it matches, the cue is used only if loading finished at once and the list's
    // current item and the followers at their recorded indexes still equal what was cued; if the
    // folder changed since then, the cue is logged and dropped.
    m_playFromCue = fromCue && !m_loader->isLoading() && m_playList->currentItem() == m_cue->item;
    for (qsizetype i = 0; m_playFromCue && i < m_cue->followers.size(); ++i)
        m_playFromCue = m_playList->at(m_cue->followers.at(i)) == m_cue->followerItems.at(i);
    if (fromCue && !m_playFromCue) {
        qCInfo(lcPlayback).noquote() << "the cue of" << source << "is not the first item now";
        dropCue();
    }
    return imported;
}

void Playback::prepareProgramme(SourceKind kind, const QString &source)
{
    m_loader->prepareSource(kind, source);
}

bool Playback::play()
{
    // The list is not known yet, so the cue is dropped and the play is deferred; true means the
    // request was accepted.
    if (m_loader->isLoading()) {
        dropCue();
        m_playWhenLoaded = true;
        return true;
    }
    // The exchange clears the flag, so a second play() without a new import goes the ordinary way.
    const bool fromCue = std::exchange(m_playFromCue, false) && m_cue;
    const bool played = fromCue
                            ? m_tracks->playOrResume(TrackPlayer::Start::FromCue, m_cue->followers)
                            : m_tracks->playOrResume();
    // Taken by the engine, or not held there any more: either way it is gone.
    if (fromCue)
        dropCue();
    return played;
}

void Playback::playLoadedFolder()
{
    // The exchange makes each deferred request play only once.
    if (!std::exchange(m_playWhenLoaded, false))
        return;
    if (!m_tracks->playOrResume())
        emit nothingToPlay(m_loadingSource, false);
}

void Playback::stop()
{
    m_playWhenLoaded = false;
    m_playFromCue = false;
    m_loader->cancelLoading();
    m_tracks->stop();
    // The URL player's stop moment is left; stopUrlPlayer() clears that one.
    m_mp3.setStopMoment({});
    m_device.setStopMoment({});
}

void Playback::stopUrlPlayer()
{
    m_urlPlayer.stop();
    m_urlPlayer.setStopMoment({});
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
    // With the deferred play cancelled, a search that ends later starts nothing.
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
