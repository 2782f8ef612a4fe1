#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <functional>

typedef struct _GstBus GstBus;
typedef struct _GstClock GstClock;
typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

Q_DECLARE_LOGGING_CATEGORY(lcGst)

namespace belvox::gst {

// Initialises GStreamer once for the process; safe to call from anywhere on the main thread.
void ensureInitialized();

// The sink every Belvox pipeline plays into, as gst-launch-1.0 reads a description.
// Default "autoaudiosink"; set from --audio-sink before any pipeline is made.
void setSinkDescription(const QString &description);
QString sinkDescription();

// Parses a sink description without keeping it; false with the parser's message when it
// cannot be built (an unknown element, a syntax error).
bool checkSinkDescription(const QString &description, QString *error = nullptr);

// A new bin built from sinkDescription(), its unlinked pads ghosted; floating reference.
// nullptr (and the reason in error) when the description cannot be built.
GstElement *makeAudioSink(QString *error = nullptr);

// Called with every sink bin that makeAudioSink() builds, before it goes into a pipeline.
// Tests and benchmarks use it to look at what reaches the sink. An empty function removes it.
using SinkHook = std::function<void(GstElement *sinkBin)>;
void setSinkHook(SinkHook hook);

// The wall clock (CLOCK_REALTIME) in nanoseconds since the epoch, and a moment of it.
qint64 wallNowNs();
qint64 wallNsOf(const QDateTime &moment);
// The clock every Belvox pipeline runs on: a system clock that reads the wall clock's time
// (nanoseconds since the epoch) as of its last calibrateToWallClock(), and from there runs
// steadily on the monotonic clock, so that a wall-clock step while a pipeline plays neither
// stalls nor rushes its sound. A full reference.
GstClock *makeWallFollowingClock();
// Sets the clock to read the wall clock's time now (only while no pipeline plays on it).
void calibrateToWallClock(GstClock *clock);

// Loads, off the calling thread, what the first programme would otherwise load on its way
// to the sink: the plugins and element classes of playbin, the parsers and decoders of the
// formats Belvox plays, and the sink's own elements (built, never opened). Returns at once.
void warmUpInBackground();
// Whether the warm-up has finished (for tests and benchmarks).
bool warmedUp();
// Waits until a warm-up that was started has finished, at most this long; at once when none
// was started. The program does so before it exits.
void awaitWarmUp(int timeoutMs);

// The file: URI of a local path (relative paths are made absolute).
QString fileUri(const QString &path);

// The General MIDI soundfont for fluiddec: $BELVOX_SOUNDFONT when it names a file, else the
// first of the Debian soundfont paths that exists; empty when none is installed.
QString soundFontPath();

// A sink that plays nothing and keeps time (fakesink sync=true), as GStreamer's automatic
// sink falls back to when it finds no device; a full reference.
GstElement *makeDummySink();

// The text of an error or warning message: "<message> (<debug info>)".
QString messageText(GstMessage *message);
// The message of an error or warning alone, without the debug info (which names elements
// and source lines, and so differs from one pipeline to the next).
QString messageSummary(GstMessage *message);

// Waits on the bus of a pipeline, at most timeoutMs, for a message of one of the given types
// (a GstMessageType mask). Returns the message (to be unreffed by the caller) or nullptr.
// Messages taken here do not reach a BusWatch.
GstMessage *waitForMessage(GstElement *pipeline, unsigned types, int timeoutMs);

// Brings a pipeline to PAUSED and waits, at most timeoutMs, until it has prerolled. false
// with the reason in error when it fails or does not preroll in time; *errorFrom (when given)
// tells whether the error came from inside its element, and the error's summary.
struct ErrorOrigin
{
    GstElement *element = nullptr;
    bool fromElement = false;
    QString summary;
};
bool pauseAndPreroll(GstElement *pipeline, int timeoutMs, QString *error,
                     ErrorOrigin *errorFrom = nullptr);
// The error of pauseAndPreroll() when nothing came within the time.
QString timedOutWhileOpening();

// Whether a message was posted by an element or by something inside it.
bool postedFrom(GstMessage *message, GstElement *element);

// Delivers the bus messages of a pipeline to a function on the thread that made the watch,
// through its event loop: gst_bus_add_watch on the thread's default main context, which Qt's
// Glib event dispatcher runs. Where Qt runs without Glib, the bus is polled by a timer.
class BusWatch : public QObject
{
public:
    using Handler = std::function<void(GstMessage *message)>;
    BusWatch(GstElement *pipeline, Handler handler, QObject *parent = nullptr);
    ~BusWatch() override;

    BusWatch(const BusWatch &) = delete;
    BusWatch &operator=(const BusWatch &) = delete;

    // Whether messages arrive through the Glib main context (true) or the polling timer.
    bool usesMainContext() const { return m_sourceAdded; }

private:
    static int onBusMessage(GstBus *bus, GstMessage *message, void *self);
    void pollBus();

    GstBus *m_bus = nullptr;
    Handler m_handler;
    bool m_sourceAdded = false;
};

} // namespace belvox::gst
