/*
 * Checks whether an address yields sound by prerolling an audio-only playbin into a fakesink,
 * within a time limit. A success means the stream was opened and decoded far enough to preroll. A
 * failure carries GStreamer's reason or noAnswer() when nothing answered.
 */
#include "GstStreamProbe.h"

#include "GstSupport.h"

#include <gst/gst.h>

namespace belvox {

namespace {
constexpr int kPlayFlagAudio = 0x02;
} // namespace

GstStreamProbe::GstStreamProbe()
{
    gst::ensureInitialized();
}

Result<void> GstStreamProbe::probe(const QString &url, int timeoutMs)
{
    const QByteArray uri = url.trimmed().toUtf8();
    if (!gst_uri_is_valid(uri.constData()))
        return Failure{QStringLiteral("不是有效的网络地址")};
    GstElement *playbin = gst_element_factory_make("playbin", nullptr);
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    if (!playbin || !sink) {
        if (playbin)
            gst_object_unref(playbin);
        if (sink)
            gst_object_unref(sink);
        return Failure{QStringLiteral("GStreamer has no playbin")};
    }
    // With sync off, the fakesink never waits on a clock.
    g_object_set(sink, "sync", FALSE, nullptr);
    g_object_set(playbin, "uri", uri.constData(), "audio-sink", sink, "flags", kPlayFlagAudio,
                 nullptr);
    gst_object_ref_sink(playbin);
    QString error;
    gst::ErrorOrigin origin;
    const bool answered = gst::pauseAndPreroll(playbin, timeoutMs, &error, &origin);
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    if (answered)
        return {};
    // A timeout with no error message means the address never answered. Otherwise GStreamer's
    // short summary is preferred to the longer text.
    if (origin.summary.isEmpty() && error == gst::timedOutWhileOpening())
        return Failure{noAnswer()};
    return Failure{origin.summary.isEmpty() ? error : origin.summary};
}

} // namespace belvox
