#pragma once

#include "GstSupport.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstPadProbeInfo GstPadProbeInfo;

namespace belvox {

class GstOutputVolume;
class GstSoundOutput;

namespace gst {

struct PlaybinOptions
{
    // Made ahead of its start (a cue): a sink that cannot be opened is neither reported to
    // the sound output nor replaced by a dummy; the pipeline is not valid then, and the
    // start goes the ordinary way when its moment comes.
    bool cue = false;
    // The volume filter keeps this level until takeOver(), instead of following the
    // output level.
    std::optional<quint32> heldLevel;
};

// One playbin for audio only: the run-time sink, the shared output volume as its audio
// filter, the General MIDI soundfont for fluiddec, and its bus delivered to a handler on the
// thread that made it. Owned by the facility that plays; torn down (NULL state) on destruction.
// With a sound output, the sink is opened through it (a dead device is replaced by a dummy
// that keeps time), and what the sink does is reported to it: errors it raises, and sound
// reaching a real device.
//
// Time: the pipeline runs on a clock of its own that reads the wall clock's time when the
// pipeline starts to play (makeWallFollowingClock()), so that playAt() can put its first
// sample at a moment of the wall clock and setStopAt() can end its sound at one, both at the
// sink, whatever the thread that asked is doing then.
class Playbin
{
public:
    using Options = PlaybinOptions;

    // Check isValid(); error holds why a pipeline could not be made.
    Playbin(const QString &uri, GstOutputVolume *volume, BusWatch::Handler handler,
            GstSoundOutput *output = nullptr, const Options &options = {});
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
    // PAUSED without waiting: the bus says ASYNC_DONE once prerolled, or ERROR. false when
    // GStreamer refuses at once.
    bool prerollAsync();

    // Plays so that the first sample leaves the sink at a moment of the wall clock (ns since
    // the epoch), the pipeline's latency taken into account: the sink holds it until then.
    // false, changing nothing, when that moment is not at least minLeadNs ahead (the caller
    // then plays at once). Best called once prerolled, when the latency is known.
    bool playAt(qint64 wallNs, qint64 minLeadNs = 1000000);
    // Set by playAt() until the pipeline is paused.
    bool isStartedAtAMoment() const;

    // Sound stops at a moment of the wall clock (ns since the epoch; 0: no stop): the buffer
    // that reaches past it is cut there, and nothing flows after it (no end of stream follows;
    // the owner stops the pipeline).
    void setStopAt(qint64 wallNs);

    // The URIs that follow the current one without a gap, each taken up as the one before it
    // has been read (playbin's about-to-finish), with a tag each (the caller's name for it);
    // empty: the stream ends with the current one. Replaces those not yet taken up.
    struct Next
    {
        QString uri;
        QString tag;
    };
    void setNext(const QList<Next> &next);
    // Files to follow, as far as the first that cannot be read (the player starts that one
    // itself, and finds it cannot); tagged with their paths.
    static QList<Next> filesToFollow(const QStringList &paths);
    // The tags of those taken up whose sound has not begun at the sink yet, oldest first
    // (a failure now is the first one's).
    QStringList takenUp() const;
    // At a STREAM_START message: the tag of the one whose sound began (taken off takenUp()),
    // empty when it was the first URI's.
    QString takeNextStarted();

    // A cue becomes the pipeline that plays: its volume filter follows the output level from
    // now on, and its sink's failures are the sound output's.
    void takeOver();
    bool isCue() const { return m_cue; }

    // Whether an error message was raised by the sink: a failure of the sound output, which
    // the sound output has been told of, not of what is being played.
    bool isOutputError(GstMessage *message) const;

    std::optional<qint64> durationMs() const;
    std::optional<qint64> positionMs() const;
    bool seekMs(qint64 ms);

private:
    void observe(GstMessage *message);
    bool useDummySink();
    void watchSink();
    static void onAboutToFinish(GstElement *playbin, void *self);
    static int onSinkBuffer(GstPad *pad, GstPadProbeInfo *info, void *self);

    GstElement *m_pipeline = nullptr;
    GstElement *m_sink = nullptr;
    GstElement *m_filter = nullptr; // weak: owned by the pipeline
    GstClock *m_clock = nullptr;
    GstOutputVolume *m_volume = nullptr;
    bool m_volumeHeld = false;
    GstSoundOutput *m_output = nullptr;
    bool m_cue = false;
    bool m_realDevice = false;
    std::atomic<bool> m_waitingForMoment{false};
    std::atomic<qint64> m_stopAtNs{0};
    std::atomic<bool> m_held{false};
    mutable QMutex m_nextMutex;
    QList<Next> m_next;
    QStringList m_takenUp;
    std::unique_ptr<BusWatch> m_watch;
    QString m_error;
};

} // namespace gst
} // namespace belvox
