#include "GstSoundOutput.h"

#include "GstSupport.h"

#include <gst/gst.h>

namespace belvox {

namespace {

bool isDummyFactory(const gchar *name)
{
    return g_str_equal(name, "fakesink") || g_str_equal(name, "fakeaudiosink");
}

const gchar *factoryName(GstElement *element)
{
    GstElementFactory *factory = gst_element_get_factory(element);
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

} // namespace

GstSoundOutput::GstSoundOutput(QObject *parent) : SoundOutput(parent)
{
    gst::ensureInitialized();
}

QString GstSoundOutput::problemText(const QString &reason)
{
    return QStringLiteral("no sound device: %1").arg(reason);
}

GstElement *GstSoundOutput::openSink(bool *realDevice, QString *error)
{
    *realDevice = false;
    GstElement *sink = gst::makeAudioSink(error);
    if (!sink)
        return nullptr;
    gst_object_ref_sink(sink);

    // Opening the sink (READY) opens its device; what the sink says on the way is kept.
    GstBus *bus = gst_bus_new();
    gst_element_set_bus(sink, bus);
    const GstStateChangeReturn opened = gst_element_set_state(sink, GST_STATE_READY);
    QString said;
    while (GstMessage *message =
               gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
        if (said.isEmpty())
            said = gst::messageSummary(message);
        gst_message_unref(message);
    }
    gst_element_set_bus(sink, nullptr);
    gst_object_unref(bus);

    if (opened == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
        const QString reason =
            said.isEmpty() ? QStringLiteral("the sound output cannot be opened") : said;
        report(QStringLiteral("open: ") + reason, problemText(reason));
        GstElement *dummy = gst::makeDummySink();
        if (!dummy && error)
            *error = QStringLiteral("GStreamer has no fakesink");
        return dummy;
    }
    if (automaticSinkFellBack(sink)) {
        QString reason = QStringLiteral("none found, sound goes nowhere");
        if (!said.isEmpty())
            reason += QStringLiteral(" (%1)").arg(said);
        report(QStringLiteral("automatic"), problemText(reason));
        return sink;
    }
    *realDevice = true;
    return sink;
}

void GstSoundOutput::check()
{
    bool realDevice = false;
    QString error;
    if (GstElement *sink = openSink(&realDevice, &error)) {
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
    }
}

void GstSoundOutput::sinkFailed(const QString &reason)
{
    report(QStringLiteral("playing: ") + reason, problemText(reason));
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
