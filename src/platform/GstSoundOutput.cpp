/*
 * Opens each pipeline's audio sink before the sink joins its pipeline, and turns what that opening
 * shows into failed() and restored(). openSink() and openCueSink() build the sink from the
 * configured description and bring it to READY on a private bus through openQuietly().
 * automaticSinkFellBack() then tells a real device apart from an automatic sink's quiet dummy.
 * m_openSinks counts the sinks handed out until closeSink() gives each one back, and openCueSink()
 * reads that count through isExclusive(). report() keeps the last cause, and playing() clears it.
 */
#include "GstSoundOutput.h"

#include "GstSupport.h"

#include <gst/gst.h>

#include <sys/stat.h>

namespace belvox {

namespace {

bool isDummyFactory(const gchar *name)
{
    return g_str_equal(name, "fakesink") || g_str_equal(name, "fakeaudiosink");
}

const gchar *factoryName(GstElement *element)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    // Elements with no factory, such as the plain bin made from a description, give an empty name,
    // which matches neither a dummy nor the "auto" prefix.
    return factory ? GST_OBJECT_NAME(factory) : "";
}

// Whether an automatic sink inside the bin, once opened, chose a dummy because it found no
// device. A dummy the description names itself (tests, trials) is what was asked for.
bool automaticSinkFellBack(GstElement *sink)
{
    if (!GST_IS_BIN(sink))
        return false;
    bool fellBack = false;
    GstIterator *all = gst_bin_iterate_recurse(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    while (!fellBack && gst_iterator_next(all, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        if (isDummyFactory(factoryName(element))) {
            if (GstObject *parent = gst_object_get_parent(GST_OBJECT(element))) {
                // Only a dummy whose direct parent comes from a factory starting with "auto"
                // counts. A fakesink written into the description sits under the description's own
                // bin, whose factory name is empty, so it is not a fallback.
                fellBack = GST_IS_ELEMENT(parent) &&
                           g_str_has_prefix(factoryName(GST_ELEMENT(parent)), "auto");
                gst_object_unref(parent);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(all);
    return fellBack;
}

// Opens a sink bin (READY), keeping the first thing it says on the way (an error or a warning).
GstStateChangeReturn openQuietly(GstElement *sink, QString *said)
{
    GstBus *bus = gst_bus_new();
    // A bus of its own catches the sink's messages while it opens outside any pipeline, so they
    // can be read here and go nowhere else.
    gst_element_set_bus(sink, bus);
    const GstStateChangeReturn opened = gst_element_set_state(sink, GST_STATE_READY);
    while (GstMessage *message =
               gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
        if (said->isEmpty())
            *said = gst::messageSummary(message);
        gst_message_unref(message);
    }
    gst_element_set_bus(sink, nullptr);
    gst_object_unref(bus);
    return opened;
}

bool isExclusiveElement(GstElement *element)
{
    const gchar *factory = factoryName(element);
    if (g_str_equal(factory, "filesink")) {
        gchar *location = nullptr;
        g_object_get(element, "location", &location, nullptr);
        struct stat st = {};
        // A filesink with no location, or with a path that does not exist yet, counts as regular
        // too. Only an existing file that is not regular, such as a device node, is left out.
        const bool regular = !location || ::stat(location, &st) != 0 || S_ISREG(st.st_mode);
        g_free(location);
        return regular;
    }
    if (g_str_equal(factory, "alsasink")) {
        gchar *device = nullptr;
        g_object_get(element, "device", &device, nullptr);
        // Only the hw: and plughw: prefixes count; an unset device or any other name does not.
        const bool hardware =
            device && (g_str_has_prefix(device, "hw:") || g_str_has_prefix(device, "plughw:"));
        g_free(device);
        return hardware;
    }
    return false;
}

} // namespace

bool GstSoundOutput::isExclusive(GstElement *sink)
{
    if (!GST_IS_BIN(sink))
        return isExclusiveElement(sink);
    bool exclusive = false;
    GstIterator *all = gst_bin_iterate_recurse(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    while (!exclusive && gst_iterator_next(all, &item) == GST_ITERATOR_OK) {
        exclusive = isExclusiveElement(GST_ELEMENT(g_value_get_object(&item)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(all);
    return exclusive;
}

GstSoundOutput::GstSoundOutput(QObject *parent) : SoundOutput(parent)
{
    gst::ensureInitialized();
}

QString GstSoundOutput::problemText(const QString &what, const QString &cause)
{
    // For example, what "A" with cause "B" gives "A（B）" with full-width brackets, and an empty
    // cause leaves just "A".
    return cause.isEmpty() ? what : QStringLiteral("%1（%2）").arg(what, cause);
}

GstElement *GstSoundOutput::openSink(bool *realDevice, QString *error)
{
    *realDevice = false;
    GstElement *sink = gst::makeAudioSink(error);
    if (!sink)
        return nullptr;
    gst_object_ref_sink(sink);

    // Opening the sink (READY) opens its device; what the sink says on the way is kept.
    QString said;
    const GstStateChangeReturn opened = openQuietly(sink, &said);
    // Counted whether or not the opening works, because the dummy handed back in its place is also
    // given back with closeSink().
    ++m_openSinks;

    if (opened == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
        const QString reason =
            said.isEmpty() ? QStringLiteral("the sound output cannot be opened") : said;
        report(QStringLiteral("open: ") + reason,
               problemText(QStringLiteral("声音设备打不开"), said));
        GstElement *dummy = gst::makeDummySink();
        if (!dummy) {
            // Nothing at all is handed out, so the count taken above is undone.
            closeSink();
            if (error)
                *error = QStringLiteral("GStreamer has no fakesink");
        }
        return dummy;
    }
    // The fallback is reported, yet the automatic sink itself is handed out: it opened, just
    // without a device.
    if (automaticSinkFellBack(sink)) {
        report(QStringLiteral("automatic"),
               problemText(QStringLiteral("找不到声音设备，声音没有播出"), said));
        return sink;
    }
    *realDevice = true;
    return sink;
}

GstElement *GstSoundOutput::openCueSink(QString *error)
{
    auto fail = [&](GstElement *sink, const QString &why) -> GstElement * {
        if (sink) {
            gst_element_set_state(sink, GST_STATE_NULL);
            gst_object_unref(sink);
        }
        if (error)
            *error = why;
        return nullptr;
    };
    GstElement *sink = gst::makeAudioSink(error);
    if (!sink)
        return nullptr;
    gst_object_ref_sink(sink);
    // Checked before opening, because the opening itself is what would disturb the sink that holds
    // the output.
    if (m_openSinks > 0 && isExclusive(sink))
        return fail(sink, QStringLiteral("the sound output is in use and cannot be opened twice"));
    QString said;
    if (openQuietly(sink, &said) == GST_STATE_CHANGE_FAILURE)
        return fail(sink,
                    said.isEmpty() ? QStringLiteral("the sound output cannot be opened") : said);
    if (automaticSinkFellBack(sink))
        return fail(sink, QStringLiteral("no sound device"));
    // Counted only on success; the failure paths above leave the count as it was and report
    // nothing.
    ++m_openSinks;
    return sink;
}

void GstSoundOutput::closeSink()
{
    m_openSinks = std::max(0, m_openSinks - 1);
}

void GstSoundOutput::check()
{
    bool realDevice = false;
    QString error;
    // Any report comes from openSink(). The sink, real or dummy, is then dropped and its count
    // given back.
    if (GstElement *sink = openSink(&realDevice, &error)) {
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
        closeSink();
    }
}

void GstSoundOutput::sinkFailed(const QString &reason)
{
    report(QStringLiteral("playing: ") + reason,
           problemText(QStringLiteral("声音设备播放出错"), reason));
}

void GstSoundOutput::playing()
{
    if (m_cause.isEmpty())
        return;
    qCInfo(lcGst) << "sound reaches a device again";
    m_cause.clear();
    m_problem.clear();
    emit restored();
}

void GstSoundOutput::report(const QString &cause, const QString &detail)
{
    // The same cause again, for example "automatic" on every new pipeline while no device exists,
    // is logged at debug level and does not emit failed() a second time.
    if (cause == m_cause) {
        qCDebug(lcGst) << "still:" << detail;
        return;
    }
    m_cause = cause;
    m_problem = detail;
    qCWarning(lcGst).noquote() << detail;
    emit failed(detail);
}

} // namespace belvox
