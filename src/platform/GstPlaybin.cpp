#include "GstPlaybin.h"

#include "GstOutputVolume.h"
#include "GstSoundOutput.h"

#include <QFile>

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

} // namespace

Playbin::Playbin(const QString &uri, GstOutputVolume *volume, BusWatch::Handler handler,
                 GstSoundOutput *output)
    : m_output(output)
{
    ensureInitialized();
    GstElement *sink = nullptr;
    if (m_output) {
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
        m_error = QStringLiteral("GStreamer has no playbin");
        return;
    }
    m_sink = sink;
    g_object_set(playbin, "uri", uri.toUtf8().constData(), "audio-sink", sink, "flags",
                 kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
    if (volume) {
        if (GstElement *filter = volume->createFilter())
            g_object_set(playbin, "audio-filter", filter, nullptr);
    }
    g_signal_connect(playbin, "element-setup", G_CALLBACK(onElementSetup), nullptr);
    g_signal_connect(playbin, "source-setup", G_CALLBACK(onSourceSetup), nullptr);
    m_pipeline = GST_ELEMENT(gst_object_ref_sink(playbin));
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
    }
}

bool Playbin::isOutputError(GstMessage *message) const
{
    return m_output && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR &&
           postedFrom(message, m_sink);
}

void Playbin::observe(GstMessage *message)
{
    if (!m_output)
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
    return true;
}

bool Playbin::play()
{
    return m_pipeline &&
           gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

bool Playbin::pause()
{
    return m_pipeline &&
           gst_element_set_state(m_pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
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
    if (!m_output || !origin.fromElement)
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
