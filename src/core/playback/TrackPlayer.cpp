/*
 * Plays the play list's items one at a time on one of two engines, the MP3 engine or the media
 * device, chosen by each item's audio kind. A one-second timer counts elapsed seconds against the
 * track's length and, when they meet, moves on by the play order; the engines' finished and failed
 * signals move on too, but only from the engine in use. While a track plays, up to FollowersAhead
 * following items for the same engine are handed over so it can go on without a gap, and
 * nextTrackStarted() then brings the current index and the count in line. m_fileName, m_mp3Engine,
 * m_queued and the timer are the state every path reads; openAndPlay() sets m_opening so a file
 * not yet in the list is measured at once.
 */
#include "TrackPlayer.h"

#include "PathCase.h"
#include "PlayList.h"
#include "PlayOrder.h"
#include "common/AudioKind.h"
#include "media/LengthService.h"
#include "ports/Media.h"

#include <QLoggingCategory>
#include <QScopedValueRollback>

Q_DECLARE_LOGGING_CATEGORY(lcPlayback)

namespace belvox {

TrackPlayer::TrackPlayer(PlayList &playList, PlayOrder &order, Mp3Engine &mp3, MediaDevice &device,
                         QObject *parent)
    : QObject(parent), m_playList(playList), m_order(order), m_mp3(mp3), m_device(device),
      m_random(QRandomGenerator::securelySeeded())
{
    m_timer.setObjectName(QStringLiteral("Timer1"));
    // Each tick is one elapsed second of the track.
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &TrackPlayer::tickSecond);
    // Each engine's signals carry which engine sent them, so the handlers can drop a late signal
    // from the engine not in use.
    connect(&m_mp3, &Mp3Engine::finished, this, [this] { engineFinished(true); });
    connect(&m_mp3, &Mp3Engine::failed, this,
            [this](const QString &detail) { engineFailed(true, detail); });
    connect(&m_device, &MediaDevice::finished, this, [this] { engineFinished(false); });
    connect(&m_device, &MediaDevice::failed, this,
            [this](const QString &detail) { engineFailed(false, detail); });
    connect(&m_mp3, &Mp3Engine::nextStarted, this,
            [this](const QString &path) { nextTrackStarted(true, path); });
    connect(&m_device, &MediaDevice::nextStarted, this,
            [this](const QString &path) { nextTrackStarted(false, path); });
    // What follows the current track depends on the list, its current item and the order.
    auto follow = [this] {
        // m_advancing is set while the player moves the index itself, which must not replace the
        // queue the engine already holds.
        if (m_playing && m_timer.isActive() && !m_fileName.isEmpty() && !m_advancing)
            queueFollowing();
    };
    connect(&m_playList, &PlayList::itemsChanged, this, follow);
    connect(&m_playList, &PlayList::currentIndexChanged, this, follow);
    connect(&m_order, &PlayOrder::changed, this, follow);
}

TrackPlayer::~TrackPlayer() = default;

TrackPlayer::State TrackPlayer::state() const
{
    // A running timer alone means Playing.
    if (m_timer.isActive())
        return State::Playing;
    if (m_pauseDown && !m_fileName.isEmpty())
        return State::Paused;
    return State::Idle;
}

void TrackPlayer::failStart(bool closeDevice)
{
    // After a refused start nothing is queued or playing and the timer is off, so no tick
    // advances.
    m_lengthJob.reset();
    m_queued.clear();
    m_fileName.clear();
    // closeDevice is true when the media device failed, which closes it; after an MP3 failure only
    // the length is zeroed.
    if (closeDevice)
        m_device.close();
    else
        m_totalSecs = 0;
    m_timer.stop();
    m_elapsedSecs = 0;
    emit changed();
}

bool TrackPlayer::startOnEngine(bool fromCue, const QList<int> &cuedFollowers)
{
    // The list's text may differ in case from the file on disk: the engines get the path found on
    // disk, while m_fileName keeps the list's text.
    const QString path = existingPathIgnoringCase(m_fileName);
    const AudioKind kind = audioKindOf(m_fileName);
    m_queued.clear();
    if (playsOnMp3Engine(kind)) {
        const bool cued = fromCue && m_mp3.startCued(path);
        if (!cued)
            m_mp3.prepare();
        // Switching from the media device releases it first; between two MP3 tracks the engine is
        // kept.
        if (!m_mp3Engine && m_playing) {
            m_device.stop();
            m_device.close();
        }
        // A cued start is already playing, so start() is tried only without a cue.
        if (!cued && !m_mp3.start(path)) {
            qCDebug(lcPlayback) << "the MP3 engine cannot start" << path;
            failStart(false);
            return false;
        }
        m_playing = true;
        m_mp3Engine = true;
        readTrackLength();
        // A cue came with its followers queued: it read ahead long before this.
        if (cued) {
            // The given indices are used as they are, with the items read from the list now.
            for (const int i : cuedFollowers)
                m_queued.append({i, m_playList.at(i)});
        } else {
            queueFollowing();
        }
        return true;
    }
    if (playsOnMediaDevice(kind)) {
        // Switching from MP3 stops that engine before the device takes over.
        if (m_mp3Engine && m_playing)
            m_mp3.stop();
        const bool cued = fromCue && m_device.playCued(path);
        if (!cued) {
            m_device.setFileName(path);
            if (!m_device.open() || !m_device.play()) {
                qCDebug(lcPlayback)
                    << "the media device cannot play" << path << m_device.errorString();
                failStart(true);
                return false;
            }
        }
        m_mp3Engine = false;
        m_playing = true;
        readTrackLength();
        if (cued) {
            for (const int i : cuedFollowers)
                m_queued.append({i, m_playList.at(i)});
        } else {
            queueFollowing();
        }
        return true;
    }
    // An item that neither engine plays returns false without touching the timer, and the caller
    // decides what follows.
    return false;
}

QList<int> TrackPlayer::followersOf(int current, int count)
{
    QList<int> followers;
    // Example: count 3, current 1, no loop, no random: 2 is added, then 2 is the last index and
    // the loop stops, giving [2]; with loop it runs 2, 0, 1, 2 and so on up to FollowersAhead. A
    // current of -1 starts the linear order at 0. In random order each pick differs only from the
    // one before it.
    for (int i = current; count > 0 && followers.size() < FollowersAhead;) {
        if (m_order.randomPlay())
            i = randomOtherOf(count, i);
        else if (i == count - 1 && !m_order.loopPlay())
            break;
        else
            i = (i + 1) % count;
        followers.append(i);
    }
    return followers;
}

void TrackPlayer::queueFollowing()
{
    m_queued.clear();
    // Each entry keeps the item text next to its index, so nextTrackStarted() can tell whether the
    // list moved under it.
    for (const int i : followersOf(m_playList.currentIndex(), m_playList.count()))
        m_queued.append({i, m_playList.at(i)});
    sendQueue();
}

void TrackPlayer::sendQueue()
{
    // Only what the same engine plays can follow in the same stream.
    QStringList paths;
    // Example: when the second queued item plays on the other engine, only the first is handed
    // over; the later ones would break the stream.
    for (const Queued &q : std::as_const(m_queued)) {
        const AudioKind kind = audioKindOf(q.item);
        if (!(m_mp3Engine ? playsOnMp3Engine(kind) : playsOnMediaDevice(kind)))
            break;
        paths.append(existingPathIgnoringCase(q.item));
    }
    // m_queued is cut to what was handed over, so it mirrors the engine's queue.
    m_queued = m_queued.mid(0, paths.size());
    const bool queued = m_mp3Engine ? m_mp3.queueNext(paths) : m_device.queueNext(paths);
    // An engine that refuses keeps nothing, and the tick then advances the usual way.
    if (!queued)
        m_queued.clear();
}

void TrackPlayer::nextTrackStarted(bool mp3Engine, const QString &path)
{
    if (mp3Engine != m_mp3Engine || !m_timer.isActive() || m_fileName.isEmpty())
        return;
    int index = -1;
    QString item;
    // This quick path holds when the engine started the first queued path and that index still
    // shows the same item.
    if (!m_queued.isEmpty() && existingPathIgnoringCase(m_queued.first().item) == path &&
        m_playList.at(m_queued.first().index) == m_queued.first().item) {
        index = m_queued.first().index;
        item = m_queued.takeFirst().item;
    } else {
        // The list changed after the engine took the track up: find it again.
        m_queued.clear();
        for (int i = 0; i < m_playList.count() && index < 0; ++i) {
            if (existingPathIgnoringCase(m_playList.at(i)) == path)
                index = i;
        }
        // If no item matches the path, the index stays -1 and the path itself is shown.
        item = index >= 0 ? m_playList.at(index) : path;
    }
    qCDebug(lcPlayback) << "the next track follows without a gap" << item;
    m_fileName = item;
    {
        // Not a change of what follows: the engine holds that already.
        const QScopedValueRollback advancing(m_advancing, true);
        m_playList.setCurrentIndex(index);
    }
    // Its seconds are counted from its first sample.
    m_timer.start();
    readTrackLength();
    // One more ahead, after the last handed over.
    if (m_queued.isEmpty()) {
        queueFollowing();
    } else {
        // Followers are taken from the last item handed over, so the engine's queue grows by one
        // and keeps its depth.
        const QList<int> more = followersOf(m_queued.last().index, m_playList.count());
        if (!more.isEmpty())
            m_queued.append({more.first(), m_playList.at(more.first())});
        sendQueue();
    }
    emit changed();
}

void TrackPlayer::readTrackLength()
{
    // Resetting the job replaces any measurement still running for the previous track.
    m_elapsedSecs = 0;
    m_lengthJob.reset();
    // With a length service the length is measured asynchronously, and tickSecond() keeps counting
    // while the job lives. While opening, the length is read from the engine at once, so
    // takeTrackLength() decides before the file is added.
    if (m_lengths && !m_opening) {
        m_totalSecs = 0;
        m_lengthJob = m_lengths->measure({existingPathIgnoringCase(m_fileName)});
        connect(m_lengthJob.get(), &LengthJob::fileMeasured, this,
                [this](int, const QString &, qint64 lengthMs) {
                    m_lengthJob.reset();
                    // Milliseconds are truncated, so 215900 ms gives 215 seconds; a non-positive
                    // result gives 0.
                    takeTrackLength(lengthMs > 0 ? int(lengthMs / 1000) : 0);
                });
        emit changed();
        return;
    }
    if (m_mp3Engine)
        takeTrackLength(m_mp3.lengthSeconds(existingPathIgnoringCase(m_fileName)));
    else
        takeTrackLength(int(m_device.lengthMs() / 1000));
}

void TrackPlayer::takeTrackLength(int seconds)
{
    m_totalSecs = std::max(seconds, 0);
    if (m_totalSecs == 0) {
        // Nothing to play: the track leaves the list and ends at the next tick. A file being
        // opened is not in the list yet, so it is simply not added.
        if (m_opening) {
            m_openedZeroLength = true;
        } else {
            // The current index is the item that just started.
            m_playList.removeAt(m_playList.currentIndex());
            m_playList.save();
        }
    }
    emit changed();
}

bool TrackPlayer::startIfPlayable()
{
    // An item of no known kind stops being played but stays in the list.
    if (audioKindOf(m_fileName) == AudioKind::None) {
        m_fileName.clear();
        emit changed();
        return false;
    }
    // A failed start stops the timer here, unlike the linear case of advanceToNextTrack().
    if (!startOnEngine()) {
        m_timer.stop();
        return false;
    }
    m_timer.start();
    return true;
}

void TrackPlayer::tickSecond()
{
    // While the length is being measured the track counts on.
    const bool counting = m_elapsedSecs < m_totalSecs || m_lengthJob;
    // The engine goes on to the queued track by itself, to the sample: the count waits for it.
    if (!counting && !m_queued.isEmpty())
        return;
    if (counting) {
        // Each counted second clears the run of failures, since a track that plays for a second is
        // not broken.
        ++m_elapsedSecs;
        m_brokenInARow = 0;
        emit changed();
        return;
    }
    // Example: with total 180, elapsed 180 and nothing queued, the next item starts; with length 0
    // and no job this happens at the first tick.
    advanceToNextTrack();
}

void TrackPlayer::engineFinished(bool mp3Engine)
{
    // Ignored after stop, pause or a change of engine, and for the engine not in use.
    if (mp3Engine != m_mp3Engine || !m_timer.isActive() || m_fileName.isEmpty())
        return;
    qCDebug(lcPlayback) << "the track has ended" << m_fileName;
    m_brokenInARow = 0;
    advanceToNextTrack();
}

void TrackPlayer::engineFailed(bool mp3Engine, const QString &detail)
{
    if (mp3Engine != m_mp3Engine || !m_timer.isActive() || m_fileName.isEmpty())
        return;
    qCInfo(lcPlayback).noquote() << "the track broke off:" << m_fileName << detail;
    // Go on with the next track, but not round and round a list in which none plays.
    if (++m_brokenInARow >= std::max(1, m_playList.count())) {
        m_brokenInARow = 0;
        stopAtEnd();
        emit everyTrackFailed();
        return;
    }
    advanceToNextTrack();
}

int TrackPlayer::randomOther(int excluded)
{
    return randomOtherOf(m_playList.count(), excluded);
}

int TrackPlayer::randomOtherOf(int n, int excluded)
{
    // Example: with n 5 and excluded 2, r is drawn from 0 to 3 and r of 2 or 3 shifts to 3 or 4,
    // so 0, 1, 3 and 4 are equally likely. An excluded index outside the list, such as -1, draws
    // from all n; a one-item list always gives 0.
    if (n <= 0)
        return -1;
    if (n == 1)
        return 0;
    if (excluded < 0 || excluded >= n)
        return int(m_random.bounded(n));
    const int r = int(m_random.bounded(n - 1));
    return r >= excluded ? r + 1 : r;
}

void TrackPlayer::advanceToNextTrack()
{
    const int count = m_playList.count();
    const int current = m_playList.currentIndex();
    if (count == 0) {
        stopAtEnd();
        return;
    }
    int next;
    // Random and wrap-around stop the timer before starting, so a track that fails to start leaves
    // playback stopped.
    if (m_order.randomPlay()) {
        m_timer.stop();
        next = randomOther(current);
    } else if (current == count - 1) {
        if (!m_order.loopPlay()) {
            stopAtEnd();
            return;
        }
        m_timer.stop();
        next = 0;
    } else {
        // An item no engine plays is passed over at the next tick: the timer stays on.
        next = current + 1;
    }
    m_playList.setCurrentIndex(next);
    m_fileName = m_playList.at(next);
    if (!startOnEngine())
        return;
    // Restarting the timer puts the one-second phase at the new track's start.
    m_timer.start();
}

void TrackPlayer::stopAtEnd()
{
    // Closes whichever engine is in use; m_playing and the button flags keep their values.
    m_lengthJob.reset();
    m_queued.clear();
    m_timer.stop();
    m_elapsedSecs = 0;
    if (m_mp3Engine) {
        m_mp3.stop();
    } else {
        m_device.stop();
        m_device.close();
    }
    m_fileName.clear();
    emit changed();
}

bool TrackPlayer::playOrResume(Start how, const QList<int> &cuedFollowers)
{
    // On resume the MP3 engine resumes, and the media device plays on from where pause() stopped
    // it.
    if (m_pauseDown) {
        if (m_mp3Engine)
            m_mp3.resume();
        else
            m_device.play();
        m_playing = true;
        m_timer.start();
        m_pauseDown = false;
        m_playDown = true;
        emit changed();
        return true;
    }
    if (m_playList.isEmpty())
        return false;
    const int current = m_playList.currentIndex();
    if (current < 0) {
        emit errorReported(QStringLiteral("请先在播放列表中选择要播放的歌曲。"));
        return false;
    }
    m_fileName = m_playList.at(current);
    // cuedFollowers only matter with Start::FromCue.
    if (!startOnEngine(how == Start::FromCue, cuedFollowers))
        return false;
    m_timer.start();
    m_playDown = true;
    emit changed();
    return true;
}

void TrackPlayer::pause()
{
    if (!m_playing || m_fileName.isEmpty())
        return;
    // The engine is chosen from the file's kind here, not from m_mp3Engine.
    if (playsOnMediaDevice(audioKindOf(m_fileName)))
        m_device.stop(); // play() goes on from here
    else
        m_mp3.pause();
    m_timer.stop();
    m_pauseDown = true;
    m_playDown = false;
    emit changed();
}

void TrackPlayer::stop()
{
    if (!m_playing)
        return;
    m_lengthJob.reset();
    m_queued.clear();
    m_playing = false;
    m_elapsedSecs = 0;
    // The MP3 engine is stopped; the media device is closed without a separate stop.
    if (m_mp3Engine)
        m_mp3.stop();
    else
        m_device.close();
    m_playDown = false;
    m_pauseDown = false;
    m_timer.stop();
    m_fileName.clear();
    emit changed();
}

void TrackPlayer::startCurrentItem()
{
    // Shared by playPrevious() and playNext(); m_playing is set only when the start worked.
    m_fileName = m_playList.currentItem();
    if (!startIfPlayable())
        return;
    m_playing = true;
    emit changed();
}

void TrackPlayer::playPrevious()
{
    if (m_playList.isEmpty())
        return;
    const int current = m_playList.currentIndex();
    // With nothing current it starts from the last item; at the first item it restarts that item.
    if (current < 0)
        m_playList.setCurrentIndex(m_playList.count() - 1);
    else if (current > 0)
        m_playList.setCurrentIndex(current - 1);
    startCurrentItem();
}

void TrackPlayer::playNext()
{
    if (m_playList.isEmpty())
        return;
    const int current = m_playList.currentIndex();
    // At the last item it restarts that item; with nothing current (-1) it goes to the first.
    if (current != m_playList.count() - 1)
        m_playList.setCurrentIndex(current + 1);
    startCurrentItem();
}

void TrackPlayer::playCurrentItem()
{
    // m_playing is set by startOnEngine() when the start works.
    const int current = m_playList.currentIndex();
    if (current < 0)
        return;
    m_fileName = m_playList.at(current);
    if (!startOnEngine())
        return;
    m_timer.start();
}

void TrackPlayer::openAndPlay(const QString &path)
{
    if (path.isEmpty())
        return;
    m_fileName = path;
    // m_opening makes readTrackLength() read the length at once, and makes a zero length set
    // m_openedZeroLength instead of removing the current list item.
    m_opening = true;
    m_openedZeroLength = false;
    const bool started = startIfPlayable();
    m_opening = false;
    if (!started)
        return;
    m_playing = true;
    // A zero-length file is not added; any other file is appended at the end and saved, and the
    // current index moves one forward.
    if (!m_openedZeroLength) {
        m_playList.append(path);
        m_playList.save();
        m_playList.setCurrentIndex(m_playList.currentIndex() + 1);
    }
    emit changed();
}

} // namespace belvox
