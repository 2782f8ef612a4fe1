/*
 * Holds the GStreamer helpers the platform classes share. Sink settings live in one process-wide
 * struct behind a mutex, and each sink is built outside that lock from a copy of the description
 * and hook. A clock calibrated to the wall clock lets pipelines act at wall-clock moments. The
 * element warm-up runs on a detached thread and reports only through two atomic flags, which
 * awaitWarmUp() and warmedUp() read. BusWatch delivers a pipeline's bus messages through a GLib
 * bus watch or a 20 ms poll, and both paths drain the bus through pollBus().
 */
#include "GstSupport.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QTimer>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

Q_LOGGING_CATEGORY(lcGst, "belvox.gst", QtInfoMsg)

namespace belvox::gst {

namespace {

// Process-wide and built on first use; every reader and writer takes the mutex.
struct SinkSettings
{
    QMutex mutex;
    QString description = QStringLiteral("autoaudiosink");
    SinkHook hook;
};

SinkSettings &sinkSettings()
{
    static SinkSettings settings;
    return settings;
}

GstElement *parseBin(const QString &description, QString *error)
{
    ensureInitialized();
    GError *err = nullptr;
    // TRUE ghosts the unlinked pads, so the bin links like a single sink element.
    GstElement *bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &err);
    if (err) {
        const QString text = QString::fromUtf8(err->message);
        g_error_free(err);
        // A GError without a bin is fatal and its message goes to *error. A GError with a bin is
        // only logged below, and the bin is kept.
        if (!bin) {
            if (error)
                *error = text;
            return nullptr;
        }
        // A recoverable problem (for example a property the element does not have).
        qCWarning(lcGst) << "sink description" << description << ":" << text;
    }
    if (!bin && error)
        *error = QStringLiteral("cannot build \"%1\"").arg(description);
    return bin;
}

} // namespace

void ensureInitialized()
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

void setSinkDescription(const QString &description)
{
    QMutexLocker lock(&sinkSettings().mutex);
    // Blank or whitespace-only input resets to autoaudiosink; anything else is stored trimmed.
    sinkSettings().description =
        description.trimmed().isEmpty() ? QStringLiteral("autoaudiosink") : description.trimmed();
}

QString sinkDescription()
{
    QMutexLocker lock(&sinkSettings().mutex);
    return sinkSettings().description;
}

bool checkSinkDescription(const QString &description, QString *error)
{
    GstElement *bin = parseBin(description, error);
    if (!bin)
        return false;
    // Parsing returns a floating reference; sinking and then unreffing it frees the bin.
    gst_object_unref(gst_object_ref_sink(bin));
    return true;
}

GstElement *makeAudioSink(QString *error)
{
    SinkHook hook;
    QString description;
    {
        QMutexLocker lock(&sinkSettings().mutex);
        // Copied under the lock and used after it, so the hook runs unlocked and may itself call
        // setSinkHook() or setSinkDescription() without deadlock.
        hook = sinkSettings().hook;
        description = sinkSettings().description;
    }
    GstElement *bin = parseBin(description, error);
    if (bin && hook)
        hook(bin);
    // The bin comes back floating; openSink() sinks it.
    return bin;
}

void setSinkHook(SinkHook hook)
{
    QMutexLocker lock(&sinkSettings().mutex);
    sinkSettings().hook = std::move(hook);
}

qint64 wallNowNs()
{
    timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

qint64 wallNsOf(const QDateTime &moment)
{
    // Millisecond precision only: 1.5 s after the epoch gives 1500000000.
    return moment.toMSecsSinceEpoch() * 1000000;
}

GstClock *makeWallFollowingClock()
{
    ensureInitialized();
    auto *clock = GST_CLOCK(
        g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr));
    gst_object_ref_sink(clock);
    calibrateToWallClock(clock);
    return clock;
}

void calibrateToWallClock(GstClock *clock)
{
    const GstClockTime internal = gst_clock_get_internal_time(clock);
    // With rate 1/1, the clock afterwards reads the wall time taken here plus the internal time
    // elapsed since. For example, 2 s of internal time later it reads that wall time plus 2 s.
    gst_clock_set_calibration(clock, internal, GstClockTime(wallNowNs()), 1, 1);
}

namespace {

std::atomic<bool> warmUpStarted{false};
std::atomic<bool> warmUpDone{false};

void warmUp()
{
    // Element classes are made on their first use; each of these would otherwise be loaded
    // (plugin file, class, pads) by the first programme between its second and its sound.
    static const char *const factories[] = {
        "playbin",       "uridecodebin",  "decodebin",      "typefind",       "filesrc",
        "queue",         "queue2",        "mpegaudioparse", "mpg123audiodec", "wavparse",
        "id3demux",      "apedemux",      "asfdemux",       "avdec_wmav2",    "fluiddec",
        "midiparse",     "souphttpsrc",   "icydemux",       "audioconvert",   "audioresample",
        "volume",        "audiopanorama", "playsink",       "fakesink",       "identity",
        "autoaudiosink", "pulsesink",     "alsasink",
    };
    for (const char *name : factories) {
        // New elements are floating, so sinking takes the reference and the unref destroys them. A
        // factory that is not installed is skipped.
        if (GstElement *element = gst_element_factory_make(name, nullptr))
            gst_object_unref(gst_object_ref_sink(element));
    }
    // The sink's elements: built from its description and dropped without being opened, so
    // that a device is never touched here.
    if (GstElement *sink = parseBin(sinkDescription(), nullptr))
        gst_object_unref(gst_object_ref_sink(sink));
    // Set last, so warmedUp() only says true once every factory and the sink have been built.
    warmUpDone = true;
}

} // namespace

void warmUpInBackground()
{
    ensureInitialized();
    // Set before the thread starts, so an awaitWarmUp() called right after does wait.
    warmUpStarted = true;
    std::thread(warmUp).detach();
}

void awaitWarmUp(int timeoutMs)
{
    if (!warmUpStarted)
        return;
    QElapsedTimer waited;
    waited.start();
    // Polls every 10 ms and returns at the timeout whether or not the warm-up finished; warmedUp()
    // tells which.
    while (!warmUpDone && waited.elapsed() < timeoutMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool warmedUp()
{
    return warmUpDone;
}

QString fileUri(const QString &path)
{
    ensureInitialized();
    // Relative paths are made absolute first, and the name is encoded as the local file system
    // expects before GStreamer builds the URI. An empty string means no URI could be made.
    const QByteArray local = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    gchar *uri = gst_filename_to_uri(local.constData(), nullptr);
    if (!uri)
        return {};
    const QString result = QString::fromUtf8(uri);
    g_free(uri);
    return result;
}

QString soundFontPath()
{
    const QString fromEnv = qEnvironmentVariable("BELVOX_SOUNDFONT");
    // The environment variable wins only when it names an existing file. Otherwise the fixed
    // candidates are tried in order, and an empty string means none exists.
    if (!fromEnv.isEmpty() && QFileInfo(fromEnv).isFile())
        return fromEnv;
    static const char *const candidates[] = {
        "/usr/share/sounds/sf2/TimGM6mb.sf2",
        "/usr/share/sounds/sf2/default-GM.sf2",
        "/usr/share/sounds/sf2/FluidR3_GM.sf2",
        "/usr/share/sounds/sf3/default-GM.sf3",
    };
    for (const char *candidate : candidates) {
        if (QFileInfo(QString::fromLatin1(candidate)).isFile())
            return QString::fromLatin1(candidate);
    }
    return {};
}

GstElement *makeDummySink()
{
    ensureInitialized();
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    if (sink) {
        // With sync on, the fakesink consumes at the clock's pace, so a pipeline with it takes as
        // long as it would with a device.
        g_object_set(sink, "sync", TRUE, nullptr);
        // Unlike makeAudioSink(), this returns the dummy already sunk, so the caller holds a full
        // reference.
        gst_object_ref_sink(sink);
    }
    return sink;
}

QString messageSummary(GstMessage *message)
{
    if (!message)
        return {};
    GError *err = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &err, nullptr);
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)
        gst_message_parse_warning(message, &err, nullptr);
    else
        return QString::fromUtf8(GST_MESSAGE_TYPE_NAME(message));
    // Only the short message, without debug detail; messageText() adds that.
    const QString text = err ? QString::fromUtf8(err->message) : QStringLiteral("unknown error");
    if (err)
        g_error_free(err);
    return text;
}

bool postedFrom(GstMessage *message, GstElement *element)
{
    if (!message || !element || !GST_MESSAGE_SRC(message))
        return false;
    // True for the element itself or for any descendant, such as a child of a sink bin.
    return GST_MESSAGE_SRC(message) == GST_OBJECT(element) ||
           gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(element));
}

QString messageText(GstMessage *message)
{
    if (!message)
        return {};
    GError *err = nullptr;
    gchar *debug = nullptr;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        gst_message_parse_error(message, &err, &debug);
        break;
    case GST_MESSAGE_WARNING:
        gst_message_parse_warning(message, &err, &debug);
        break;
    default:
        return QString::fromUtf8(GST_MESSAGE_TYPE_NAME(message));
    }
    QString text = err ? QString::fromUtf8(err->message) : QStringLiteral("unknown error");
    // Debug details follow in brackets only when they are present and not empty.
    if (debug && *debug)
        text += QStringLiteral(" (%1)").arg(QString::fromUtf8(debug));
    if (err)
        g_error_free(err);
    g_free(debug);
    return text;
}

GstMessage *waitForMessage(GstElement *pipeline, unsigned types, int timeoutMs)
{
    GstBus *bus = gst_element_get_bus(pipeline);
    if (!bus)
        return nullptr;
    GstMessage *message = gst_bus_timed_pop_filtered(
        bus, GstClockTime(qMax(0, timeoutMs)) * GST_MSECOND, GstMessageType(types));
    gst_object_unref(bus);
    return message;
}

bool pauseAndPreroll(GstElement *pipeline, int timeoutMs, QString *error, ErrorOrigin *errorFrom)
{
    const GstStateChangeReturn ret = gst_element_set_state(pipeline, GST_STATE_PAUSED);
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    auto noteOrigin = [&](GstMessage *msg) {
        if (errorFrom) {
            errorFrom->fromElement = postedFrom(msg, errorFrom->element);
            errorFrom->summary = messageSummary(msg);
        }
    };
    // NO_PREROLL, as from a live source, counts as done, just like an immediate success.
    if (ret == GST_STATE_CHANGE_SUCCESS || ret == GST_STATE_CHANGE_NO_PREROLL) {
        // Prerolled at once; an error may still be waiting on the bus.
        if (GstMessage *msg = waitForMessage(pipeline, GST_MESSAGE_ERROR, 0)) {
            const QString text = messageText(msg);
            noteOrigin(msg);
            gst_message_unref(msg);
            return fail(text);
        }
        return true;
    }
    QElapsedTimer timer;
    timer.start();
    // An error shows on the bus even when the state change itself failed at once.
    while (true) {
        const int left = timeoutMs - int(timer.elapsed());
        if (left <= 0)
            break;
        GstMessage *msg = waitForMessage(pipeline, GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE,
                                         ret == GST_STATE_CHANGE_FAILURE ? qMin(left, 200) : left);
        if (!msg) {
            if (ret == GST_STATE_CHANGE_FAILURE)
                return fail(QStringLiteral("the file cannot be opened"));
            continue;
        }
        const bool isError = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
        const bool fromPipeline = GST_MESSAGE_SRC(msg) == GST_OBJECT(pipeline);
        const QString text = isError ? messageText(msg) : QString();
        if (isError)
            noteOrigin(msg);
        gst_message_unref(msg);
        if (isError)
            return fail(text);
        // ASYNC_DONE from a child is skipped; only the pipeline's own means it prerolled.
        if (fromPipeline)
            return true;
    }
    return fail(timedOutWhileOpening());
}

QString timedOutWhileOpening()
{
    return QStringLiteral("timed out while opening");
}

BusWatch::BusWatch(GstElement *pipeline, Handler handler, QObject *parent)
    : QObject(parent), m_bus(gst_element_get_bus(pipeline)), m_handler(std::move(handler))
{
    if (!m_bus)
        return;
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    // A GLib bus watch is dispatched only when Qt's event loop runs GLib's main context. A bus
    // also takes at most one watch, so a refused one falls back to polling.
    if (dispatcher && dispatcher->inherits("QEventDispatcherGlib")) {
        m_sourceAdded = gst_bus_add_watch(m_bus, GstBusFunc(&BusWatch::onBusMessage), this) != 0;
    }
    if (!m_sourceAdded) {
        auto *timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, &BusWatch::pollBus);
        timer->start();
    }
}

BusWatch::~BusWatch()
{
    if (!m_bus)
        return;
    if (m_sourceAdded)
        gst_bus_remove_watch(m_bus);
    gst_object_unref(m_bus);
}

int BusWatch::onBusMessage(GstBus *, GstMessage *message, void *self)
{
    auto *watch = static_cast<BusWatch *>(self);
    // The guard goes null if the handler deletes the watch, so the watch is not touched
    // afterwards.
    QPointer<BusWatch> guard(watch);
    // The handler may delete the watch; copy it so that it outlives the call.
    const Handler handler = watch->m_handler;
    if (handler)
        handler(message);
    // Hand over whatever else is queued in the same turn: one message per turn of the event
    // loop is slow where the loop is spun one iteration at a time (QTest::qWaitFor).
    if (guard)
        watch->pollBus();
    // TRUE keeps the GLib watch installed. The message given here belongs to the bus dispatch and
    // is not unreffed.
    return TRUE;
}

void BusWatch::pollBus()
{
    QPointer<BusWatch> guard(this);
    while (guard) {
        // Returns at once with nullptr when the bus is empty.
        GstMessage *message = gst_bus_pop(m_bus);
        if (!message)
            return;
        // Copied for the same reason as in onBusMessage(): the handler may delete this watch.
        const Handler handler = m_handler;
        if (handler)
            handler(message);
        // Popped messages are owned here, so a handler that keeps one needs its own reference.
        gst_message_unref(message);
    }
}

} // namespace belvox::gst
