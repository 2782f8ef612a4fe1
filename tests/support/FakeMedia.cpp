/*
 * Implements the scripted fakes of the media ports: an MP3 engine, a media device that plays and
 * records, a URL stream player, an output volume and a length probe. Most methods append a text
 * record to calls, check the scripted failures, then change fields the test reads back. A cue is
 * held by path and taken only by a matching startCued or playCued, which clears it. Queued tracks
 * become current only when the test calls playQueuedTrack. The device's mode goes from NotOpen to
 * Stopped on open, on to Playing, Paused or Recording, and back to NotOpen on close or when a
 * recording ends.
 */
#include "FakeMedia.h"

#include <QFile>

namespace belvox::test {

void FakeMp3Engine::prepare()
{
    // Resets current and paused but leaves any cue and queue as they were.
    calls << QStringLiteral("prepare");
    current.clear();
    paused = false;
}

bool FakeMp3Engine::start(const QString &path)
{
    calls << QStringLiteral("start ") + path;
    // The attempt is recorded even when refused; on refusal current keeps the earlier track.
    if (failAll || failing.contains(path))
        return false;
    current = path;
    paused = false;
    return true;
}

void FakeMp3Engine::pause()
{
    calls << QStringLiteral("pause");
    paused = true;
}

void FakeMp3Engine::resume()
{
    calls << QStringLiteral("resume");
    paused = false;
}

void FakeMp3Engine::stop()
{
    calls << QStringLiteral("stop");
    current.clear();
    paused = false;
}

int FakeMp3Engine::lengthSeconds(const QString &path)
{
    calls << QStringLiteral("length ") + path;
    // Paths not in lengths get defaultLength, which is 0 unless the test sets it.
    return lengths.value(path, defaultLength);
}

void FakeMp3Engine::cue(const QString &path, const QStringList &next, const SoundWindow &window,
                        quint32 levelWord)
{
    // For example, cue("/a.mp3", {"/b.mp3", "/c.mp3"}) records "cue /a.mp3 then /b.mp3 /c.mp3".
    calls << QStringLiteral("cue ") + path +
                 (next.isEmpty() ? QString() : QStringLiteral(" then ") + next.join(' '));
    cueNext = next;
    // A failing cue also clears any earlier cue, so a later startCued of either path returns
    // false.
    if (failingCue.contains(path)) {
        cuedPath.clear();
        emit cueFailed(path, QStringLiteral("cannot be made ready"));
        return;
    }
    cuedPath = path;
    cueWindow = window;
    cueLevel = levelWord;
}

void FakeMp3Engine::dropCue()
{
    cuedPath.clear();
}

bool FakeMp3Engine::startCued(const QString &path)
{
    // An absent or mismatched cue is refused without a record, so calls lists only starts that
    // took the cue.
    if (cuedPath.isEmpty() || cuedPath != path)
        return false;
    calls << QStringLiteral("startCued ") + path;
    current = path;
    // The tracks given with the cue become the queue that playQueuedTrack draws from.
    queued = cueNext;
    paused = false;
    cuedPath.clear();
    return true;
}

bool FakeMp3Engine::queueNext(const QStringList &paths)
{
    // Without gapless the refusal records nothing and leaves queued untouched.
    if (!gapless)
        return false;
    calls << QStringLiteral("queue ") + paths.join(' ');
    queued = paths;
    return true;
}

void FakeMp3Engine::playQueuedTrack()
{
    if (queued.isEmpty())
        return;
    current = queued.takeFirst();
    emit nextStarted(current);
}

void FakeMediaDevice::setFileName(const QString &path)
{
    calls << QStringLiteral("fileName ") + path;
    m_fileName = path;
}

bool FakeMediaDevice::open()
{
    calls << QStringLiteral("open");
    openedFile.clear();
    m_mode = Mode::NotOpen;
    // A failed open leaves the device closed, because openedFile and the mode were reset above. An
    // empty file name fails like a scripted one.
    if (failAll || failingOpen.contains(m_fileName) || m_fileName.isEmpty()) {
        m_error = QStringLiteral("cannot open ") + m_fileName;
        return false;
    }
    m_error.clear();
    openedFile = m_fileName;
    m_mode = Mode::Stopped;
    // Each successful open rewinds the position to 0.
    position = 0;
    return true;
}

void FakeMediaDevice::cue(const QString &path, const QStringList &, const SoundWindow &, quint32)
{
    calls << QStringLiteral("cue ") + path;
    cuedPath = path;
}

bool FakeMediaDevice::playCued(const QString &path)
{
    if (cuedPath.isEmpty() || cuedPath != path)
        return false;
    calls << QStringLiteral("playCued ") + path;
    // Taking the cue also sets the file name, so lengthMs afterwards reads the cued path's length.
    m_fileName = openedFile = path;
    m_mode = Mode::Playing;
    cuedPath.clear();
    return true;
}

bool FakeMediaDevice::queueNext(const QStringList &paths)
{
    if (!gapless)
        return false;
    calls << QStringLiteral("queue ") + paths.join(' ');
    queued = paths;
    return true;
}

void FakeMediaDevice::playQueuedTrack()
{
    if (queued.isEmpty())
        return;
    m_fileName = openedFile = queued.takeFirst();
    emit nextStarted(openedFile);
}

bool FakeMediaDevice::play()
{
    calls << QStringLiteral("play");
    // A closed device refuses. From Stopped, Paused or Playing the mode becomes Playing.
    if (m_mode == Mode::NotOpen || failingPlay.contains(openedFile)) {
        m_error = QStringLiteral("cannot play ") + openedFile;
        return false;
    }
    m_mode = Mode::Playing;
    return true;
}

void FakeMediaDevice::appendRecordedSound(qint64 bytes)
{
    QFile file(m_fileName);
    if (bytes > 0 && file.open(QIODevice::Append))
        file.write(QByteArray(bytes, '\x11'));
}

void FakeMediaDevice::breakOffRecording(qint64 bytesBefore, const QString &error)
{
    // Only a recording in progress can break off; in any other mode nothing is written and no
    // signal is sent.
    if (m_mode != Mode::Recording)
        return;
    appendRecordedSound(bytesBefore);
    m_mode = Mode::NotOpen;
    m_error = error;
    emit failed(error);
}

void FakeMediaDevice::stop()
{
    calls << QStringLiteral("stop");
    if (m_mode == Mode::Recording) {
        // A stopped recording is complete, as on the real device.
        appendRecordedSound(recordedBytes);
        m_mode = Mode::NotOpen;
    } else if (m_mode != Mode::NotOpen)
        m_mode = Mode::Stopped;
}

void FakeMediaDevice::pause()
{
    calls << QStringLiteral("pause");
    // Pause toggles: a second call resumes playing, and other modes are left alone.
    if (m_mode == Mode::Playing)
        m_mode = Mode::Paused;
    else if (m_mode == Mode::Paused)
        m_mode = Mode::Playing;
}

void FakeMediaDevice::close()
{
    calls << QStringLiteral("close");
    openedFile.clear();
    m_mode = Mode::NotOpen;
}

quint32 FakeMediaDevice::lengthMs()
{
    calls << QStringLiteral("length");
    // A closed device reports 0, whatever lengths holds.
    if (m_mode == Mode::NotOpen)
        return 0;
    return lengths.value(openedFile, defaultLength);
}

quint32 FakeMediaDevice::positionMs()
{
    return position;
}

void FakeMediaDevice::setPositionMs(quint32 ms)
{
    calls << QStringLiteral("seek %1").arg(ms);
    position = ms;
}

bool FakeMediaDevice::startRecording(const RecordFormat &format)
{
    calls << QStringLiteral("record");
    // Recording needs a file name, not an open file, and enters Recording from any mode.
    if (failRecording || m_fileName.isEmpty()) {
        m_error = QStringLiteral("cannot record into ") + m_fileName;
        return false;
    }
    recordFormat = format;
    m_mode = Mode::Recording;
    return true;
}

bool FakeMediaDevice::save()
{
    calls << QStringLiteral("save ") + m_fileName;
    // Save ends a recording as stop does, writing recordedBytes even when failSave then reports
    // failure.
    if (m_mode == Mode::Recording) {
        appendRecordedSound(recordedBytes);
        m_mode = Mode::NotOpen;
    }
    if (failSave) {
        m_error = QStringLiteral("cannot save ") + m_fileName;
        return false;
    }
    return true;
}

void FakeUrlPlayer::setUrl(const QString &url)
{
    calls << QStringLiteral("url ") + url;
    m_url = url;
}

void FakeUrlPlayer::play()
{
    calls << QStringLiteral("play");
    // Without a URL the player reports Stopped, with one Connecting; the test moves it on through
    // simulate.
    m_playing = !m_url.isEmpty();
    simulate(m_playing ? State::Connecting : State::Stopped);
}

void FakeUrlPlayer::stop()
{
    calls << QStringLiteral("stop");
    m_playing = false;
    simulate(State::Stopped);
}

void FakeUrlPlayer::simulate(State state, int failedAttempts)
{
    m_state = state;
    // Both fields are set before the notification, so listeners read a matching state and count;
    // the count is 0 unless given.
    m_attempts = failedAttempts;
    notifyStateChanged();
}

bool FakeOutputVolume::setLevelWord(quint32 word)
{
    // A failing set neither records the word nor changes levelWord.
    if (fail)
        return false;
    words << word;
    m_word = word;
    return true;
}

std::optional<qint64> FakeMediaLengthProbe::lengthMs(const QString &path)
{
    calls << path;
    // The contains check keeps an unknown path from reading as length 0.
    if (!lengths.contains(path))
        return std::nullopt;
    return lengths.value(path);
}

} // namespace belvox::test

namespace belvox::test {

void FakeUrlPlayer::cue(const QString &url, const SoundWindow &, quint32)
{
    calls << QStringLiteral("cue ") + url;
    cuedUrl = url;
}

bool FakeUrlPlayer::playCued()
{
    // The cue counts only while the current URL is the one cued; setting another URL after cue
    // makes this refuse.
    if (cuedUrl.isEmpty() || cuedUrl != url())
        return false;
    calls << QStringLiteral("playCued ") + cuedUrl;
    cuedUrl.clear();
    m_playing = true;
    // Playing is reported at once, without passing through Connecting.
    simulate(State::Playing);
    return true;
}

void FakeUrlPlayer::failCue(const QString &detail)
{
    // The cue is cleared before the notification, so a handler calling playCued gets false.
    cuedUrl.clear();
    notifyCueFailed(detail);
}

} // namespace belvox::test
