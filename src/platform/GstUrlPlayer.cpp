/*
 * Keeps one network stream playing through a gst::Playbin, reconnecting after failures and
 * watching for stalls, and can also hold a second, prerolling pipeline as a cue that playCued()
 * adopts later. play() and the retry timer both go through connectStream(), which builds a
 * pipeline whose bus callback carries the generation it was made in. Every teardown bumps
 * m_generation, so messages still coming from an older pipeline are ignored. Failures go through
 * broken(), which parks the pipeline in m_dropped until the next event-loop turn and starts the
 * retry timer while the player is active. The watchdog polls the position and treats a position
 * that stops moving as a break.
 */
#include "GstUrlPlayer.h"

#include "GstPlaybin.h"
#include "GstSupport.h"

#include <gst/gst.h>

namespace belvox {

GstUrlPlayer::GstUrlPlayer(GstOutputVolume *volume, MediaFailureHandler onFailure,
                           GstSoundOutput *output, QObject *parent)
    : QObject(parent), m_volume(volume), m_onFailure(std::move(onFailure)), m_output(output)
{
    // Playbin construction needs GStreamer to be initialised, so this runs before any pipeline can
    // be made.
    gst::ensureInitialized();
    // A single shot per failure: broken() starts it again after each break, so retries never pile
    // up.
    m_retry.setSingleShot(true);
    m_retry.setInterval(3000);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        // Reconnects only while play() is in effect, not after stop() or after a stream has played
        // to its end.
        if (m_active)
            connectStream();
    });
    // Polling every 250 ms means a stall is noticed at most about a quarter second after m_stallMs
    // runs out.
    m_watchdog.setInterval(250);
    connect(&m_watchdog, &QTimer::timeout, this, &GstUrlPlayer::checkProgress);
}

GstUrlPlayer::~GstUrlPlayer()
{
    // The cue pipeline goes first; stop() then drops the current pipeline and reports Stopped.
    dropCue();
    stop();
}

void GstUrlPlayer::setUrl(const QString &url)
{
    m_url = url.trimmed();
}

QString GstUrlPlayer::url() const
{
    return m_url;
}

void GstUrlPlayer::setRetryIntervalMs(int ms)
{
    // A floor of 10 ms keeps a zero or negative value from making retries fire back to back.
    m_retry.setInterval(qMax(10, ms));
}

void GstUrlPlayer::play()
{
    // Clears any earlier pipeline, timers and generation before starting over; the run of failures
    // also starts from zero.
    stop();
    m_active = true;
    m_failedInARow = 0;
    connectStream();
}

void GstUrlPlayer::stop()
{
    m_active = false;
    m_retry.stop();
    m_watchdog.stop();
    // Messages already queued by the old pipeline's callback now fail its generation check.
    ++m_generation;
    m_playbin.reset();
    m_buffering = false;
    setState(State::Stopped);
}

void GstUrlPlayer::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    notifyStateChanged();
}

bool GstUrlPlayer::isPlaying() const
{
    return m_active;
}

void GstUrlPlayer::connectStream()
{
    qCDebug(lcGst) << "url player: connecting to" << m_url;
    ++m_generation;
    m_playbin.reset();
    m_buffering = false;
    m_knownDurationMs = -1;
    setState(State::Connecting);
    // An invalid address counts as a failure, and because m_active is set it is retried like any
    // other.
    if (!gst_uri_is_valid(m_url.toUtf8().constData())) {
        broken(QStringLiteral("not a valid address"));
        return;
    }
    // Captured by value, so that only the pipeline made in this call reaches onMessage; any later
    // bump cuts it off.
    const quint64 generation = m_generation;
    m_playbin = std::make_unique<gst::Playbin>(
        m_url, m_volume,
        [this, generation](GstMessage *message) {
            if (generation == m_generation)
                onMessage(message);
        },
        m_output);
    if (!m_playbin->isValid()) {
        broken(m_playbin->error());
        return;
    }
    // 0 means no stop moment.
    m_playbin->setStopAt(m_stopMoment.isValid() ? gst::wallNsOf(m_stopMoment) : 0);
    if (!m_playbin->play()) {
        broken(QStringLiteral("the stream cannot be started"));
        return;
    }
    streamStarted();
}

void GstUrlPlayer::streamStarted()
{
    m_lastPosition = -1;
    // The stall clock starts here, so a pipeline that never reports a position counts as stalled
    // once m_stallMs has passed.
    m_sinceProgress.start();
    m_watchdog.start();
}

void GstUrlPlayer::cue(const QString &url, const SoundWindow &window, quint32 levelWord)
{
    dropCue();
    const QString address = url.trimmed();
    if (!gst_uri_is_valid(address.toUtf8().constData())) {
        cueFailedLater(QStringLiteral("not a valid address"));
        return;
    }
    m_cueUrl = address;
    m_cueWindow = window;
    // A fresh id for each cue: once dropCue() zeroes m_cueId or a newer cue replaces it, this
    // callback's messages go nowhere. After playCued() the id moves to m_adoptedId, and the same
    // callback then feeds onMessage while the generation stays the same.
    const quint64 id = m_cueId = ++m_serial;
    gst::Playbin::Options options;
    options.cue = true;
    options.heldLevel = levelWord;
    m_cue = std::make_unique<gst::Playbin>(
        address, m_volume,
        [this, id](GstMessage *message) {
            if (id == m_cueId)
                onCueMessage(message);
            else if (id == m_adoptedId && m_adoptedGeneration == m_generation)
                onMessage(message);
        },
        m_output, options);
    m_cue->setStopAt(window.end.isValid() ? gst::wallNsOf(window.end) : 0);
    if (!m_cue->isValid() || !m_cue->prerollAsync()) {
        const QString why =
            m_cue->isValid() ? QStringLiteral("the stream cannot be opened") : m_cue->error();
        dropCue();
        cueFailedLater(why);
    }
}

void GstUrlPlayer::cueFailedLater(const QString &detail)
{
    qCDebug(lcGst) << "url player: the cue failed:" << m_cueUrl << detail;
    // Delivered on a later event-loop turn, so the handler never runs inside cue() or inside a bus
    // callback.
    QTimer::singleShot(0, this, [this, detail] { notifyCueFailed(detail); });
}

void GstUrlPlayer::onCueMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
        // Only the pipeline's own ASYNC_DONE, and only once, marks the end of preroll; with a
        // window start, playback is then scheduled for that wall moment.
        if (!m_cueReady && GST_MESSAGE_SRC(message) == GST_OBJECT(m_cue->element())) {
            m_cueReady = true;
            if (m_cueWindow.start.isValid())
                m_cue->playAt(gst::wallNsOf(m_cueWindow.start));
        }
        break;
    case GST_MESSAGE_ERROR: {
        const QString url = m_cueUrl;
        // Zeroing the id stops further messages at once. The pipeline itself is freed on the next
        // turn, outside this bus callback, and only if no newer cue has taken its place by then.
        m_cueId = 0;
        QTimer::singleShot(0, this, [this, url] {
            if (m_cueUrl == url && m_cueId == 0)
                dropCue();
        });
        cueFailedLater(gst::messageText(message));
        break;
    }
    default:
        break;
    }
}

void GstUrlPlayer::dropCue()
{
    m_cueId = 0;
    m_cue.reset();
    m_cueUrl.clear();
    m_cueWindow = {};
    m_cueReady = false;
}

bool GstUrlPlayer::playCued()
{
    // Adopts the cue only when it is for the address set by setUrl().
    if (!m_cue || m_cueId == 0 || m_cueUrl.isEmpty() || m_cueUrl != m_url)
        return false;
    stop();
    m_active = true;
    m_failedInARow = 0;
    m_buffering = false;
    m_knownDurationMs = -1;
    // m_adoptedId and m_adoptedGeneration let the cue's own callback reach onMessage until the
    // next stop, break or reconnect bumps the generation.
    m_adoptedId = std::exchange(m_cueId, 0);
    m_adoptedGeneration = ++m_generation;
    m_playbin = std::move(m_cue);
    // Copied before dropCue() clears the window.
    const QDateTime cueEnd = m_cueWindow.end;
    dropCue();
    m_playbin->takeOver();
    // The programme's stop, when one is set; the cue's own otherwise, which stays the stop.
    if (!m_stopMoment.isValid())
        m_stopMoment = cueEnd;
    m_playbin->setStopAt(m_stopMoment.isValid() ? gst::wallNsOf(m_stopMoment) : 0);
    // A cue with a start moment is already scheduled to play then; any other cue is started now.
    if (!m_playbin->isStartedAtAMoment() && !m_playbin->play()) {
        broken(QStringLiteral("the stream cannot be started"));
        return true;
    }
    GstState state = GST_STATE_VOID_PENDING;
    // A timeout of 0 reads the current state without waiting. A pipeline that is not yet playing
    // reports Playing later, through STATE_CHANGED.
    gst_element_get_state(m_playbin->element(), &state, nullptr, 0);
    setState(state == GST_STATE_PLAYING ? State::Playing : State::Connecting);
    streamStarted();
    return true;
}

void GstUrlPlayer::setStopMoment(const QDateTime &at)
{
    m_stopMoment = at;
    // Applied to the running pipeline as well; an invalid moment clears the stop as 0.
    if (m_playbin)
        m_playbin->setStopAt(at.isValid() ? gst::wallNsOf(at) : 0);
}

void GstUrlPlayer::checkProgress()
{
    if (!m_playbin) {
        m_watchdog.stop();
        return;
    }
    // Past its stop moment the stream is held at the sink on purpose: no progress is due.
    if (m_stopMoment.isValid() && gst::wallNowNs() >= gst::wallNsOf(m_stopMoment))
        return;
    // -1 when there is no position, so a position that stays unknown counts as no progress.
    const qint64 position = m_playbin->positionMs().value_or(-1);
    // The last positive duration is kept for playedToKnownEnd(), in case the pipeline no longer
    // reports one at EOS.
    if (const std::optional<qint64> duration = m_playbin->durationMs(); duration && *duration > 0)
        m_knownDurationMs = *duration;
    if (position != m_lastPosition) {
        m_lastPosition = position;
        m_sinceProgress.restart();
    } else if (m_sinceProgress.elapsed() > m_stallMs) {
        broken(QStringLiteral("nothing played for %1 s").arg(m_stallMs / 1000.0));
    }
}

void GstUrlPlayer::onMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        // An error from the sound output is not passed to the failure handler, but the stream is
        // still retried.
        broken(gst::messageText(message), !m_playbin->isOutputError(message));
        break;
    case GST_MESSAGE_EOS:
        if (playedToKnownEnd()) {
            // A file over http, not a live stream: it has been played, once.
            qCInfo(lcGst) << "url player: played to its end" << m_url;
            // Unlike broken(), no retry follows. The pipeline is parked instead of destroyed
            // because this runs inside its own bus callback.
            m_active = false;
            m_watchdog.stop();
            ++m_generation;
            m_dropped.push_back(std::move(m_playbin));
            QTimer::singleShot(0, this, [this] { m_dropped.clear(); });
            setState(State::Stopped);
        } else {
            broken(QStringLiteral("the stream ended"));
        }
        break;
    case GST_MESSAGE_STATE_CHANGED:
        // Only the top-level pipeline's state counts, not that of its child elements.
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(m_playbin->element())) {
            GstState state = GST_STATE_VOID_PENDING;
            gst_message_parse_state_changed(message, nullptr, &state, nullptr);
            if (state == GST_STATE_PLAYING) {
                m_failedInARow = 0;
                setState(State::Playing);
            }
        }
        break;
    case GST_MESSAGE_BUFFERING: {
        // Hold playback while the buffer refills, as a network stream needs.
        gint percent = 100;
        gst_message_parse_buffering(message, &percent);
        qCDebug(lcGst) << "url player: buffering" << percent;
        // The flag makes repeated low readings pause only once, and playback resumes only when the
        // buffer reaches 100.
        if (percent < 100 && !m_buffering) {
            m_buffering = true;
            m_playbin->pause();
        } else if (percent >= 100 && m_buffering) {
            m_buffering = false;
            m_playbin->play();
        }
        break;
    }
    case GST_MESSAGE_CLOCK_LOST:
        // The sink's clock went away (device change): pick a new one.
        m_playbin->pause();
        m_playbin->play();
        break;
    default:
        break;
    }
}

bool GstUrlPlayer::playedToKnownEnd() const
{
    // The pipeline's current duration wins; otherwise the duration remembered by the watchdog is
    // used.
    qint64 duration = m_knownDurationMs;
    if (const std::optional<qint64> d = m_playbin->durationMs(); d && *d > 0)
        duration = *d;
    if (duration <= 0)
        return false; // a live stream has no length; its end is a break
    // For example, with a duration of 180000 ms, a position of 179500 is at least 179000 and
    // counts as the end; 170000 does not, and counts as a break.
    const qint64 position = m_playbin->positionMs().value_or(m_lastPosition);
    // Ends early by more than a second: the connection broke off.
    return position >= duration - 1000;
}

void GstUrlPlayer::broken(const QString &detail, bool ownFailure)
{
    // m_failures only grows. m_failedInARow goes back to zero on play(), playCued() or on reaching
    // PLAYING.
    ++m_failures;
    ++m_failedInARow;
    m_watchdog.stop();
    qCWarning(lcGst) << "url player:" << m_url << detail;
    // Drop the broken pipeline outside the bus call that reported it.
    ++m_generation;
    if (m_playbin) {
        m_dropped.push_back(std::move(m_playbin));
        // Freed on the next turn, after the bus callback that may be running on this pipeline has
        // returned.
        QTimer::singleShot(0, this, [this] { m_dropped.clear(); });
    }
    if (m_active) {
        m_retry.start();
        // Told also when it was retrying already: the count of attempts changed.
        m_state = State::Retrying;
        notifyStateChanged();
    } else {
        setState(State::Stopped);
    }
    if (ownFailure && m_onFailure)
        m_onFailure(m_url, detail);
}

} // namespace belvox
