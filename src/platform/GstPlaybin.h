#pragma once

#include "GstSupport.h"

#include <QString>

#include <memory>
#include <optional>

typedef struct _GstElement GstElement;

namespace belvox {

class GstOutputVolume;
class GstSoundOutput;

namespace gst {

// One playbin for audio only: the run-time sink, the shared output volume as its audio
// filter, the General MIDI soundfont for fluiddec, and its bus delivered to a handler on the
// thread that made it. Owned by the facility that plays; torn down (NULL state) on destruction.
// With a sound output, the sink is opened through it (a dead device is replaced by a dummy
// that keeps time), and what the sink does is reported to it: errors it raises, and sound
// reaching a real device.
class Playbin
{
public:
    // Check isValid(); error holds why a pipeline could not be made.
    Playbin(const QString &uri, GstOutputVolume *volume, BusWatch::Handler handler,
            GstSoundOutput *output = nullptr);
    ~Playbin();

    Playbin(const Playbin &) = delete;
    Playbin &operator=(const Playbin &) = delete;

    bool isValid() const { return m_pipeline != nullptr; }
    QString error() const { return m_error; }
    GstElement *element() const { return m_pipeline; }

    // false when GStreamer refuses the change at once.
    bool play();
    bool pause();
    // PAUSED and prerolled, or false with the reason (bounded wait).
    bool preroll(int timeoutMs, QString *error);

    // Whether an error message was raised by the sink: a failure of the sound output, which
    // the sound output has been told of, not of what is being played.
    bool isOutputError(GstMessage *message) const;

    std::optional<qint64> durationMs() const;
    std::optional<qint64> positionMs() const;
    bool seekMs(qint64 ms);

private:
    void observe(GstMessage *message);
    bool useDummySink();

    GstElement *m_pipeline = nullptr;
    GstElement *m_sink = nullptr;
    GstSoundOutput *m_output = nullptr;
    bool m_realDevice = false;
    std::unique_ptr<BusWatch> m_watch;
    QString m_error;
};

} // namespace gst
} // namespace belvox
