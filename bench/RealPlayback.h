#pragma once

// The program's own playback over GStreamer, as main() wires it, into a fake sink that keeps
// time (sync=true) instead of a sound device, and a note of the wall-clock moment at which
// each pipeline's first buffer reaches that sink.

#include "FakePrompts.h"
#include "GstLengthProbe.h"
#include "GstMediaDevice.h"
#include "GstMp3Engine.h"
#include "GstOutputVolume.h"
#include "GstSoundOutput.h"
#include "GstSupport.h"
#include "GstUrlPlayer.h"
#include "media/LengthService.h"
#include "playback/Playback.h"
#include "playback/SourceLoader.h"
#include "playback/TrackPlayer.h"
#include "store/Settings.h"

#include <QMutex>

#include <gst/gst.h>

#include <ctime>
#include <memory>
#include <vector>

namespace belvox::bench {

inline qint64 wallNs()
{
    timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Every sink made from now on notes the wall-clock moment of its first buffer.
class FirstBuffers
{
public:
    static void install()
    {
        gst::setSinkDescription(QStringLiteral("audioconvert ! fakesink name=out sync=true"));
        gst::setSinkHook([](GstElement *bin) {
            GstElement *sink = gst_bin_get_by_name(GST_BIN(bin), "out");
            GstPad *pad = gst_element_get_static_pad(sink, "sink");
            gst_pad_add_probe(
                pad, GST_PAD_PROBE_TYPE_BUFFER,
                [](GstPad *, GstPadProbeInfo *, gpointer) -> GstPadProbeReturn {
                    const qint64 at = wallNs();
                    QMutexLocker lock(&state().mutex);
                    state().moments.push_back(at);
                    return GST_PAD_PROBE_REMOVE;
                },
                nullptr, nullptr);
            gst_object_unref(pad);
            gst_object_unref(sink);
        });
    }
    static void uninstall() { gst::setSinkHook({}); }

    // The first first-buffer noted at or after a moment (wall-clock ns); -1 when none.
    static qint64 firstAfter(qint64 ns)
    {
        QMutexLocker lock(&state().mutex);
        qint64 best = -1;
        for (const qint64 at : state().moments) {
            if (at >= ns && (best < 0 || at < best))
                best = at;
        }
        return best;
    }
    static void clear()
    {
        QMutexLocker lock(&state().mutex);
        state().moments.clear();
    }

private:
    struct State
    {
        QMutex mutex;
        std::vector<qint64> moments;
    };
    static State &state()
    {
        static State s;
        return s;
    }
};

// Playback with the real engines, the sound output, the volume and the length service, as the
// program builds them; the scheduler's starts measure lengths on the service's workers.
struct RealPlayback
{
    RealPlayback(const QString &folder, SongLists &songLists, Settings &settings)
        : mp3(&volume, {}, &output), device(&volume, {}, &output), url(&volume, {}, &output),
          lengths([] { return std::make_unique<GstLengthProbe>(); }),
          playback(folder, songLists, settings, prompts, mp3, device, url, volume)
    {
        playback.trackPlayer().setLengthService(&lengths);
        playback.loader().setBackgroundFolderSearch(true);
    }
    test::FakePrompts prompts;
    GstOutputVolume volume;
    GstSoundOutput output;
    GstMp3Engine mp3;
    GstMediaDevice device;
    GstUrlPlayer url;
    LengthService lengths;
    Playback playback;
};

} // namespace belvox::bench
