#include "GstPlaybin.h"

#include "GstOutputVolume.h"
#include "GstSoundOutput.h"

#include <QFile>
#include <QFileInfo>

#include <gst/audio/audio.h>
#include <gst/gst.h>

namespace belvox::gst {

namespace {

// playbin's GstPlayFlags: audio and software volume only (no video, subtitles or
// visualisation, so that cover pictures in a file are never decoded).
constexpr int kPlayFlagAudio = 0x02;
constexpr int kPlayFlagSoftVolume = 0x10;

void onElementSetup(GstElement *, GstElement *element, gpointer)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    if (!factory)
        return;
    const gchar *name = GST_OBJECT_NAME(factory);
    if (g_str_equal(name, "fluiddec")) {
        const QString font = soundFontPath();
        if (!font.isEmpty())
            g_object_set(element, "soundfont", QFile::encodeName(font).constData(), nullptr);
        // The synthesiser's default gain (0.2) leaves a General MIDI piece some 10 dB under
        // the MP3s of the same programme; 0.5 still leaves room for many voices.
        g_object_set(element, "synth-gain", 0.5, nullptr);
    }
}

void onSourceSetup(GstElement *, GstElement *source, gpointer)
{
    GObjectClass *klass = G_OBJECT_GET_CLASS(source);
    // A stream that stalls without closing counts as broken off after this many seconds.
    if (g_object_class_find_property(klass, "timeout"))
        g_object_set(source, "timeout", guint(10), nullptr);
    if (g_object_class_find_property(klass, "user-agent"))
        g_object_set(source, "user-agent", "Belvox", nullptr);
}

// How far the pipeline's clock may read from the wall clock before a moment set on it is
// taken as meant for another time.
constexpr qint64 kClockAgreementNs = 20 * 1000 * 1000;

} // namespace

Playbin::Playbin(const QString &uri, GstOutputVolume *volume, BusWatch::Handler handler,
                 GstSoundOutput *output, const Options &options)
    : m_volume(volume), m_output(output), m_cue(options.cue)
{
    ensureInitialized();
    GstElement *sink = nullptr;
    if (m_output && m_cue) {
        sink = m_output->openCueSink(&m_error);
        m_realDevice = sink != nullptr;
    } else if (m_output) {
        sink = m_output->openSink(&m_realDevice, &m_error);
    } else {
        sink = makeAudioSink(&m_error);
        if (sink)
            gst_object_ref_sink(sink);
        m_realDevice = true;
    }
    if (!sink)
        return;
    GstElement *playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) {
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
        if (m_output)
            m_output->closeSink();
        m_error = QStringLiteral("GStreamer has no playbin");
        return;
    }
    m_sink = sink;
    g_object_set(playbin, "uri", uri.toUtf8().constData(), "audio-sink", sink, "flags",
                 kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
    if (volume) {
        m_volumeHeld = options.heldLevel.has_value();
        m_filter =
            m_volumeHeld ? volume->createHeldFilter(*options.heldLevel) : volume->createFilter();
        if (m_filter)
            g_object_set(playbin, "audio-filter", m_filter, nullptr);
    }
    g_signal_connect(playbin, "element-setup", G_CALLBACK(onElementSetup), nullptr);
    g_signal_connect(playbin, "source-setup", G_CALLBACK(onSourceSetup), nullptr);
    g_signal_connect(playbin, "about-to-finish", G_CALLBACK(&Playbin::onAboutToFinish), this);
    m_pipeline = GST_ELEMENT(gst_object_ref_sink(playbin));
    m_clock = makeWallFollowingClock();
    gst_pipeline_use_clock(GST_PIPELINE(m_pipeline), m_clock);
    watchSink();
    m_watch =
        std::make_unique<BusWatch>(m_pipeline, [this, handler = std::move(handler)](GstMessage *m) {
            observe(m);
            if (handler)
                handler(m);
        });
}

Playbin::~Playbin()
{
    m_watch.reset();
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    if (m_sink) {
        gst_element_set_state(m_sink, GST_STATE_NULL);
        gst_object_unref(m_sink);
        if (m_output)
            m_output->closeSink();
    }
    if (m_clock)
        gst_object_unref(m_clock);
}

// Every buffer on its way into the sink passes here, so that the sound can stop at its moment
// whatever the thread that owns the pipeline is doing.
void Playbin::watchSink()
{
    GstPad *pad = gst_element_get_static_pad(m_sink, "sink");
    if (!pad)
        return;
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
                      GstPadProbeCallback(&Playbin::onSinkBuffer), this, nullptr);
    gst_object_unref(pad);
}

int Playbin::onSinkBuffer(GstPad *pad, GstPadProbeInfo *info, void *self)
{
    auto *p = static_cast<Playbin *>(self);
    if (p->m_held)
        return GST_PAD_PROBE_OK; // held: the stream waits here until the pipeline is stopped
    const qint64 stopAt = p->m_stopAtNs;
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (stopAt <= 0 || !buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_PASS;
    GstEvent *segmentEvent = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!segmentEvent)
        return GST_PAD_PROBE_PASS;
    const GstSegment *segment = nullptr;
    gst_event_parse_segment(segmentEvent, &segment);
    const guint64 runningTime =
        segment->format == GST_FORMAT_TIME
            ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
            : GST_CLOCK_TIME_NONE;
    gst_event_unref(segmentEvent);
    if (runningTime == GST_CLOCK_TIME_NONE)
        return GST_PAD_PROBE_PASS;
    // Where the sink puts it on the pipeline's clock, which reads the wall clock's time.
    GstClockTime latency = gst_pipeline_get_latency(GST_PIPELINE(p->m_pipeline));
    if (latency == GST_CLOCK_TIME_NONE)
        latency = 0;
    const qint64 at = qint64(gst_element_get_base_time(p->m_pipeline) + runningTime + latency);
    if (at >= stopAt) {
        p->m_held = true;
        return GST_PAD_PROBE_OK;
    }
    if (!GST_BUFFER_DURATION_IS_VALID(buffer) || at + qint64(GST_BUFFER_DURATION(buffer)) <= stopAt)
        return GST_PAD_PROBE_PASS;
    // The buffer reaches past the stop: what lies after it is cut away.
    p->m_held = true;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    GstAudioInfo audio;
    const bool raw = caps && gst_audio_info_from_caps(&audio, caps);
    if (caps)
        gst_caps_unref(caps);
    if (!raw || audio.rate <= 0 || audio.bpf <= 0)
        return GST_PAD_PROBE_PASS;
    const gint64 frames =
        gint64(gst_util_uint64_scale(guint64(stopAt - at), guint64(audio.rate), GST_SECOND));
    if (frames <= 0)
        return GST_PAD_PROBE_OK;
    GST_PAD_PROBE_INFO_DATA(info) = gst_audio_buffer_truncate(buffer, audio.bpf, 0, frames);
    return GST_PAD_PROBE_PASS;
}

void Playbin::onAboutToFinish(GstElement *playbin, void *self)
{
    auto *p = static_cast<Playbin *>(self);
    QMutexLocker lock(&p->m_nextMutex);
    if (p->m_next.isEmpty())
        return;
    const Next next = p->m_next.takeFirst();
    g_object_set(playbin, "uri", next.uri.toUtf8().constData(), nullptr);
    p->m_takenUp.append(next.tag);
}

void Playbin::setNext(const QList<Next> &next)
{
    QMutexLocker lock(&m_nextMutex);
    m_next = next;
}

QList<Playbin::Next> Playbin::filesToFollow(const QStringList &paths)
{
    QList<Next> next;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (path.isEmpty() || !info.isFile() || !info.isReadable())
            break;
        next.append({fileUri(path), path});
    }
    return next;
}

QStringList Playbin::takenUp() const
{
    QMutexLocker lock(&m_nextMutex);
    return m_takenUp;
}

QString Playbin::takeNextStarted()
{
    QMutexLocker lock(&m_nextMutex);
    return m_takenUp.isEmpty() ? QString() : m_takenUp.takeFirst();
}

void Playbin::setStopAt(qint64 wallNs)
{
    m_stopAtNs = std::max<qint64>(0, wallNs);
    if (wallNs <= 0)
        m_held = false;
}

void Playbin::takeOver()
{
    if (m_cue && m_output && m_realDevice)
        m_output->playing();
    m_cue = false;
    // Its clock no longer reads the wall clock's time (the machine slept, or the clock was
    // set, since it was set going): the moment it waits for means nothing now, it plays on at
    // once from where it is.
    if (m_waitingForMoment &&
        std::abs(wallNowNs() - qint64(gst_clock_get_time(m_clock))) > kClockAgreementNs) {
        qCInfo(lcGst) << "the clock moved while a cue waited for its moment; it plays at once";
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
        gst_element_get_state(m_pipeline, nullptr, nullptr, 200 * GST_MSECOND);
        gst_element_set_start_time(m_pipeline, 0);
        m_waitingForMoment = false;
        play();
    }
    if (!m_volumeHeld || !m_volume || !m_filter)
        return;
    m_volume->attachFilter(m_filter);
    m_volumeHeld = false;
}

bool Playbin::isOutputError(GstMessage *message) const
{
    return m_output && !m_cue && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR &&
           postedFrom(message, m_sink);
}

void Playbin::observe(GstMessage *message)
{
    // A cue's sink failing is the cue's failure; the start opens its sink anew.
    if (!m_output || m_cue)
        return;
    if (isOutputError(message)) {
        m_output->sinkFailed(messageSummary(message));
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STATE_CHANGED &&
               GST_MESSAGE_SRC(message) == GST_OBJECT(m_pipeline) && m_realDevice) {
        GstState state = GST_STATE_VOID_PENDING;
        gst_message_parse_state_changed(message, nullptr, &state, nullptr);
        if (state == GST_STATE_PLAYING)
            m_output->playing();
    }
}

// The sink failed while the pipeline was being opened: it goes on into a dummy that keeps
// time, as when no device was found at all.
bool Playbin::useDummySink()
{
    GstElement *dummy = makeDummySink();
    if (!dummy)
        return false;
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    g_object_set(m_pipeline, "audio-sink", dummy, nullptr);
    gst_element_set_state(m_sink, GST_STATE_NULL);
    gst_object_unref(m_sink);
    m_sink = dummy;
    m_realDevice = false;
    watchSink();
    return true;
}

bool Playbin::play()
{
    if (!m_pipeline)
        return false;
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(m_pipeline, &state, nullptr, 0);
    // Waiting for its moment, or playing: it goes on as it is.
    if (state != GST_STATE_PLAYING && !m_waitingForMoment) {
        // The pipeline picks its base time from the clock as it starts: set the clock to the
        // wall clock's time first, so that a stop moment means the same on both.
        calibrateToWallClock(m_clock);
    }
    return gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

bool Playbin::pause()
{
    if (!m_pipeline)
        return false;
    // Started at a moment, the pipeline keeps no start time of its own; given one again it
    // counts on from where it pauses when it plays again.
    if (gst_element_get_start_time(m_pipeline) == GST_CLOCK_TIME_NONE)
        gst_element_set_start_time(m_pipeline, 0);
    m_waitingForMoment = false;
    return gst_element_set_state(m_pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
}

bool Playbin::prerollAsync()
{
    return m_pipeline &&
           gst_element_set_state(m_pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
}

bool Playbin::playAt(qint64 wallNs, qint64 minLeadNs)
{
    if (!m_pipeline)
        return false;
    GstClockTime latency = 0;
    GstQuery *query = gst_query_new_latency();
    if (gst_element_query(m_pipeline, query)) {
        gboolean live = FALSE;
        GstClockTime min = 0;
        gst_query_parse_latency(query, &live, &min, nullptr);
        if (live && GST_CLOCK_TIME_IS_VALID(min))
            latency = min;
    }
    gst_query_unref(query);
    calibrateToWallClock(m_clock);
    const qint64 base = wallNs - qint64(latency);
    if (base - wallNowNs() < minLeadNs)
        return false;
    gst_element_set_start_time(m_pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(m_pipeline, GstClockTime(base));
    m_waitingForMoment = true;
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        m_waitingForMoment = false;
        return false;
    }
    return true;
}

bool Playbin::isStartedAtAMoment() const
{
    return m_waitingForMoment;
}

bool Playbin::preroll(int timeoutMs, QString *error)
{
    if (!m_pipeline) {
        if (error)
            *error = m_error;
        return false;
    }
    ErrorOrigin origin{m_sink};
    if (pauseAndPreroll(m_pipeline, timeoutMs, error, &origin))
        return true;
    if (!m_output || m_cue || !origin.fromElement)
        return false;
    m_output->sinkFailed(origin.summary);
    return useDummySink() && pauseAndPreroll(m_pipeline, timeoutMs, error);
}

std::optional<qint64> Playbin::durationMs() const
{
    gint64 duration = 0;
    if (!m_pipeline || !gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &duration) ||
        duration < 0)
        return std::nullopt;
    return duration / GST_MSECOND;
}

std::optional<qint64> Playbin::positionMs() const
{
    gint64 position = 0;
    if (!m_pipeline || !gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &position) ||
        position < 0)
        return std::nullopt;
    return position / GST_MSECOND;
}

bool Playbin::seekMs(qint64 ms)
{
    return m_pipeline &&
           gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME,
                                   GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                   qMax<qint64>(0, ms) * GST_MSECOND);
}

} // namespace belvox::gst
