/*
 * Feeds the sound leaving every volume filter into a separate analysis pipeline and turns its
 * spectrum messages into levels(). setActive(true) builds the analysis, stores its appsrc in
 * Shared under a new generation, and has the output volume put onBuffer() as a probe on each
 * filter's source pad. setActive(false) withdraws that request, drops the bus watch and clears
 * Shared. Probes run on streaming threads and reach the analysis only through Shared under its
 * mutex, each holding a reference to Shared through its ProbeData.
 */
#include "GstSpectrumTap.h"

#include "GstOutputVolume.h"
#include "GstSupport.h"

#include <QMutex>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <cmath>

namespace belvox {

namespace {
// Passed to spectrum as its threshold and used as the bottom of the 0 to 1 scale in levels().
constexpr int kThresholdDb = -70;
constexpr guint64 kIntervalNs = 50 * GST_MSECOND;
} // namespace

// What the probes on the streaming threads and the tap share; it outlives the tap while a
// probe still holds it.
struct GstSpectrumTap::Shared
{
    QMutex mutex;
    GstElement *pipeline = nullptr; // the analysis, while active
    GstElement *appsrc = nullptr;
    GstCaps *caps = nullptr; // what appsrc was last told
    quint64 generation = 0;  // of the activation; older probes remove themselves
    std::atomic<qint64> tapped{0};
};

namespace {

// Handed to each probe and freed by freeProbeData() when the probe goes, which keeps Shared alive
// until then.
struct ProbeData
{
    std::shared_ptr<GstSpectrumTap::Shared> shared;
    quint64 generation;
};

GstPadProbeReturn onBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    const auto *probe = static_cast<ProbeData *>(data);
    GstSpectrumTap::Shared *shared = probe->shared.get();
    QMutexLocker lock(&shared->mutex);
    // A stopped tap, or one restarted since under a new generation, makes the probes of an old
    // activation remove themselves here.
    if (!shared->appsrc || shared->generation != probe->generation)
        return GST_PAD_PROBE_REMOVE;
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
        if (!shared->caps || !gst_caps_is_equal(caps, shared->caps)) {
            gst_app_src_set_caps(GST_APP_SRC(shared->appsrc), caps);
            gst_caps_replace(&shared->caps, caps);
        }
        gst_caps_unref(caps);
    }
    // The same samples, without the times of the pipeline they come from.
    GstBuffer *copy = gst_buffer_copy_region(buffer, GST_BUFFER_COPY_MEMORY, 0, -1);
    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    // appsrc takes ownership of the copy. With max-bytes and leaky-type downstream, a full queue
    // drops its oldest data rather than holding up this streaming thread.
    gst_app_src_push_buffer(GST_APP_SRC(shared->appsrc), copy);
    ++shared->tapped;
    return GST_PAD_PROBE_OK;
}

void freeProbeData(gpointer data)
{
    // Dropping the ProbeData releases its share of Shared, so the last probe removed may be what
    // frees it.
    delete static_cast<ProbeData *>(data);
}

} // namespace

GstSpectrumTap::GstSpectrumTap(GstOutputVolume &volume, QObject *parent)
    : SoundSpectrum(parent), m_volume(volume), m_shared(std::make_shared<Shared>())
{
    gst::ensureInitialized();
}

GstSpectrumTap::~GstSpectrumTap()
{
    setActive(false);
}

bool GstSpectrumTap::isActive() const
{
    return m_watch != nullptr;
}

qint64 GstSpectrumTap::buffersTapped() const
{
    return m_shared->tapped;
}

void GstSpectrumTap::setActive(bool active)
{
    if (active == isActive())
        return;
    if (!active) {
        // Withdrawn first, before the analysis it would feed is torn down.
        m_volume.observeFilters({});
        m_watch.reset();
        GstElement *pipeline = nullptr;
        {
            QMutexLocker lock(&m_shared->mutex);
            // Clearing appsrc under the mutex is what makes every probe still in place remove
            // itself at its next buffer. The pipeline is stopped only after the lock is released.
            pipeline = std::exchange(m_shared->pipeline, nullptr);
            if (m_shared->appsrc)
                gst_object_unref(std::exchange(m_shared->appsrc, nullptr));
            gst_caps_replace(&m_shared->caps, nullptr);
        }
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        return;
    }

    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(
        QStringLiteral("appsrc name=tap format=time max-bytes=200000 leaky-type=downstream ! "
                       "audioconvert ! audio/x-raw,format=F32LE,channels=1 ! "
                       "spectrum bands=%1 threshold=%2 interval=%3 post-messages=true "
                       "message-magnitude=true ! fakesink sync=false")
            .arg(SoundSpectrum::Bands)
            .arg(kThresholdDb)
            .arg(kIntervalNs)
            .toUtf8()
            .constData(),
        &error);
    // A failed parse leaves the tap inactive, since m_watch is still empty, so setActive(true) can
    // be tried again.
    if (error) {
        qCWarning(lcGst) << "effects strip: no spectrum:" << error->message;
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        return;
    }
    m_watch = std::make_unique<gst::BusWatch>(pipeline, [this](GstMessage *message) {
        if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT)
            return;
        const GstStructure *s = gst_message_get_structure(message);
        if (!s || !gst_structure_has_name(s, "spectrum"))
            return;
        const GValue *magnitudes = gst_structure_get_value(s, "magnitude");
        if (!magnitudes)
            return;
        QVector<float> levels;
        const guint n = gst_value_list_get_size(magnitudes);
        levels.reserve(int(n));
        for (guint i = 0; i < n; ++i) {
            const float db = g_value_get_float(gst_value_list_get_value(magnitudes, i));
            // For example, -35 dB gives (-35 + 70) / 70 = 0.5. Anything at -70 dB or below gives
            // 0, and 0 dB or above gives 1.
            levels.append(std::clamp((db - kThresholdDb) / float(-kThresholdDb), 0.0f, 1.0f));
        }
        emit this->levels(levels);
    });
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->pipeline = pipeline;
        m_shared->appsrc = gst_bin_get_by_name(GST_BIN(pipeline), "tap");
        // Each activation gets a new generation, so probes left from an earlier one are told apart
        // from those added below.
        generation = ++m_shared->generation;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::shared_ptr<Shared> shared = m_shared;
    // The lambda holds Shared by value rather than the tap, so what it adds never points into the
    // tap itself.
    m_volume.observeFilters([shared, generation](GstElement *filter) {
        GstPad *src = gst_element_get_static_pad(filter, "src");
        if (!src)
            return;
        gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, onBuffer,
                          new ProbeData{shared, generation}, freeProbeData);
        gst_object_unref(src);
    });
}

} // namespace belvox
