/*
 * Plays tracks on gst::Playbin pipelines: one that plays (m_playbin) and an optional cue prerolled
 * beside it (m_cue). Each pipeline gets an id from m_serial, and its bus callback sends a message
 * to onMessage or onCueMessage only while that id still equals m_currentId or m_cueId. Clearing an
 * id to 0 therefore silences a pipeline that is stopped, dropped or replaced. Teardown and the
 * signals that follow bus messages are deferred through zero-delay QTimer shots, and m_generation
 * lets a deferred stop see that a later stop or start has already taken over. startCued() moves
 * the cue and its id into the playing slot, so its messages then reach onMessage.
 */
#include "GstMp3Engine.h"

#include "GstPlaybin.h"
#include "GstSupport.h"

#include <QFileInfo>
#include <QTimer>

#include <gst/gst.h>

namespace belvox {

namespace {

bool isReadableFile(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isReadable();
}

} // namespace

GstMp3Engine::GstMp3Engine(GstOutputVolume *volume, MediaFailureHandler onFailure,
                           GstSoundOutput *output, QObject *parent)
    : Mp3Engine(parent), m_volume(volume), m_onFailure(std::move(onFailure)), m_output(output)
{
    // Done here so that GStreamer is set up before makePlaybin builds any pipeline.
    gst::ensureInitialized();
}

GstMp3Engine::~GstMp3Engine()
{
    // Clearing the id before the reset keeps any message delivered during the cue's teardown away
    // from onCueMessage.
    m_cueId = 0;
    m_cue.reset();
}

std::unique_ptr<gst::Playbin> GstMp3Engine::makePlaybin(const QString &path, quint64 id,
                                                        const SoundWindow *cueWindow,
                                                        quint32 levelWord)
{
    // A non-null cueWindow makes a cue playbin that keeps levelWord as its own level until
    // takeOver().
    gst::Playbin::Options options;
    if (cueWindow) {
        options.cue = true;
        options.heldLevel = levelWord;
    }
    auto playbin = std::make_unique<gst::Playbin>(
        gst::fileUri(path), m_volume,
        [this, id](GstMessage *message) {
            if (id == m_cueId)
                onCueMessage(message);
            else if (id == m_currentId)
                onMessage(message);
        },
        m_output, options);
    // An invalid moment becomes 0, which setStopAt takes as no stop at all.
    const QDateTime stop = cueWindow ? cueWindow->end : m_stopMoment;
    playbin->setStopAt(stop.isValid() ? gst::wallNsOf(stop) : 0);
    return playbin;
}

void GstMp3Engine::prepare()
{
    stop();
}

bool GstMp3Engine::start(const QString &path)
{
    // Stopping first also bumps m_generation, so a deferred finish or failure of the previous
    // track does nothing.
    stop();
    if (!isReadableFile(path)) {
        qCDebug(lcGst) << "mp3 engine: cannot read" << path;
        return false;
    }
    m_path = path;
    m_ended = false;
    ++m_generation;
    m_currentId = ++m_serial;
    m_playbin = makePlaybin(path, m_currentId, nullptr, 0);
    // On failure the id is cleared and false is returned; no failed() signal follows.
    if (!m_playbin->isValid() || !m_playbin->play()) {
        qCWarning(lcGst) << "mp3 engine: cannot start" << path << m_playbin->error();
        m_currentId = 0;
        m_playbin.reset();
        return false;
    }
    return true;
}

void GstMp3Engine::pause()
{
    // m_paused changes only when the pipeline accepted the new state.
    if (m_playbin && !m_paused && m_playbin->pause())
        m_paused = true;
}

void GstMp3Engine::resume()
{
    if (m_playbin && m_paused && m_playbin->play())
        m_paused = false;
}

void GstMp3Engine::stop()
{
    // The cue is left untouched; only the playing pipeline is dropped.
    ++m_generation;
    m_currentId = 0;
    m_playbin.reset();
    m_paused = false;
}

int GstMp3Engine::lengthSeconds(const QString &path)
{
    // Truncates: 2999 ms gives 2 seconds, and an unknown length gives 0.
    const std::optional<qint64> ms = m_probe.lengthMs(path);
    return ms ? int(*ms / 1000) : 0;
}

void GstMp3Engine::cue(const QString &path, const QStringList &next, const SoundWindow &window,
                       quint32 levelWord)
{
    dropCue();
    if (!isReadableFile(path)) {
        // Deferred, so the caller sees cueFailed only after cue() has returned.
        cueFailedLater(path, QStringLiteral("the file cannot be read"));
        return;
    }
    m_cuePath = path;
    m_cueWindow = window;
    m_cueId = ++m_serial;
    m_cue = makePlaybin(path, m_cueId, &m_cueWindow, levelWord);
    // filesToFollow stops at the first unreadable path, so later paths are not queued either.
    m_cue->setNext(gst::Playbin::filesToFollow(next));
    if (!m_cue->isValid() || !m_cue->prerollAsync()) {
        // Worked out before dropCue() destroys m_cue: a valid pipeline that would not preroll
        // reports "cannot be opened", and otherwise the playbin's own error is used.
        const QString why =
            m_cue->isValid() ? QStringLiteral("the file cannot be opened") : m_cue->error();
        dropCue();
        cueFailedLater(path, why);
    }
}

void GstMp3Engine::cueFailedLater(const QString &path, const QString &detail)
{
    qCDebug(lcGst) << "mp3 engine: the cue failed:" << path << detail;
    QTimer::singleShot(0, this, [this, path, detail] { emit cueFailed(path, detail); });
}

void GstMp3Engine::onCueMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
        // Only the first ASYNC_DONE posted by the cue's top element counts as prerolled.
        if (!m_cueReady && GST_MESSAGE_SRC(message) == GST_OBJECT(m_cue->element())) {
            m_cueReady = true;
            // Set to sound at its moment by the sink's clock; a moment already passed waits
            // for startCued(), which plays it at once.
            if (m_cueWindow.start.isValid())
                m_cue->playAt(gst::wallNsOf(m_cueWindow.start));
        }
        break;
    case GST_MESSAGE_ERROR: {
        const QString path = m_cuePath;
        const QString detail = gst::messageText(message);
        // Torn down outside the bus call that reported it.
        m_cueId = 0;
        // The deferred drop checks both values, so a new cue made in the meantime is not dropped.
        QTimer::singleShot(0, this, [this, path] {
            if (m_cuePath == path && m_cueId == 0)
                dropCue();
        });
        cueFailedLater(path, detail);
        break;
    }
    default:
        break;
    }
}

void GstMp3Engine::dropCue()
{
    m_cueId = 0;
    m_cue.reset();
    m_cuePath.clear();
    m_cueWindow = {};
    m_cueReady = false;
}

bool GstMp3Engine::cueWaitsForItsMoment() const
{
    return m_cue && m_cue->isStartedAtAMoment();
}

bool GstMp3Engine::startCued(const QString &path)
{
    // Only the cue named by path can be started; an empty path or a cue whose id was cleared by an
    // error is refused.
    if (!m_cue || m_cueId == 0 || path.isEmpty() || path != m_cuePath)
        return false;
    stop();
    m_playbin = std::move(m_cue);
    m_currentId = std::exchange(m_cueId, 0);
    m_path = path;
    m_ended = false;
    // Copied because dropCue() resets m_cueWindow.
    const QDateTime cueEnd = m_cueWindow.end;
    dropCue();
    // takeOver() attaches a held volume filter to the output level and restarts at once if the
    // clock moved while the cue waited.
    m_playbin->takeOver();
    // The programme's stop, when one is set; the cue's own otherwise, which stays the stop.
    if (!m_stopMoment.isValid())
        m_stopMoment = cueEnd;
    m_playbin->setStopAt(m_stopMoment.isValid() ? gst::wallNsOf(m_stopMoment) : 0);
    // Past its moment (or not yet prerolled when the moment came): it plays at once.
    if (!m_playbin->isStartedAtAMoment() && !m_playbin->play()) {
        qCWarning(lcGst) << "mp3 engine: cannot start the cued" << path;
        stop();
        return false;
    }
    return true;
}

void GstMp3Engine::setStopMoment(const QDateTime &at)
{
    // Kept so that a cue started later picks it up in startCued().
    m_stopMoment = at;
    if (m_playbin)
        m_playbin->setStopAt(at.isValid() ? gst::wallNsOf(at) : 0);
}

bool GstMp3Engine::queueNext(const QStringList &paths)
{
    if (!m_playbin)
        return false;
    // Those taken up already follow as they are.
    const QStringList taken = m_playbin->takenUp();
    // For example, with taken [a, b] and paths [a, b, c], kept is 2 and only [c] is queued; with
    // paths [a, x], kept is 1 and [x] is queued.
    qsizetype kept = 0;
    while (kept < taken.size() && kept < paths.size() && paths.at(kept) == taken.at(kept))
        ++kept;
    m_playbin->setNext(gst::Playbin::filesToFollow(paths.mid(kept)));
    return true;
}

void GstMp3Engine::onMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_STREAM_START:
        // takeNextStarted() pops the oldest taken-up path; it is empty for the first stream, so no
        // nextStarted() is emitted for it.
        if (const QString started = m_playbin->takeNextStarted(); !started.isEmpty()) {
            m_path = started;
            qCDebug(lcGst) << "mp3 engine: the next track follows" << m_path;
            emit nextStarted(m_path);
        }
        break;
    case GST_MESSAGE_ERROR:
        if (const QString opening = m_playbin->takeNextStarted(); !opening.isEmpty()) {
            // A queued track took over and could not be played: the failure is its own.
            m_path = opening;
            emit nextStarted(m_path);
        }
        // An error from the sink of a playbin with a sound output goes to that output, not to the
        // failure handler.
        fail(gst::messageText(message), !m_playbin->isOutputError(message));
        break;
    case GST_MESSAGE_EOS: {
        m_ended = true;
        // Release the sink once the track is out; the bus watch must not be torn down from
        // inside its own call.
        const quint64 generation = m_generation;
        // A stop or start after the EOS changes m_generation and cancels this finish.
        QTimer::singleShot(0, this, [this, generation] {
            if (generation != m_generation)
                return;
            stop();
            emit finished();
        });
        break;
    }
    default:
        break;
    }
}

void GstMp3Engine::fail(const QString &detail, bool ownFailure)
{
    // Captured before anything changes, for both the log and the handler.
    const QString path = m_path;
    qCWarning(lcGst) << "mp3 engine:" << path << detail;
    // Later messages of the failed pipeline are of no interest.
    m_currentId = 0;
    // The bump cancels any pending EOS finish, and the captured value lets a later stop or start
    // cancel this deferred failure.
    const quint64 generation = ++m_generation;
    QTimer::singleShot(0, this, [this, generation, detail] {
        if (generation != m_generation)
            return;
        stop();
        emit failed(detail);
    });
    // The handler runs synchronously, before failed() is emitted.
    if (ownFailure && m_onFailure)
        m_onFailure(path, detail);
}

} // namespace belvox
