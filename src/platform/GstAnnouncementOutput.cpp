/*
 * Plays one announcement file at a time through a gst::Playbin built for each play() and turns its
 * messages into sounding(), finished() and failed(). m_generation guards every path: play, stop,
 * the destructor, end of stream and errors all advance it, and each playbin's callback carries the
 * value current when it was made, so messages from a replaced or finished pipeline are dropped.
 * isPlaying() stays true until the deferred reset after end of stream or an error has run.
 */
#include "GstAnnouncementOutput.h"

#include "GstPlaybin.h"
#include "GstSupport.h"

#include <QFileInfo>
#include <QTimer>

#include <gst/gst.h>

namespace belvox {

GstAnnouncementOutput::GstAnnouncementOutput(GstOutputVolume *volume, GstSoundOutput *output,
                                             QObject *parent)
    : AnnouncementOutput(parent), m_volume(volume), m_output(output)
{
    gst::ensureInitialized();
}

GstAnnouncementOutput::~GstAnnouncementOutput()
{
    // Advancing the generation first makes any message that arrives while the playbin is torn down
    // ignored.
    ++m_generation;
    m_playbin.reset();
}

bool GstAnnouncementOutput::play(const QString &path, quint32 levelWord)
{
    stop();
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        m_error = QStringLiteral("file not found or not readable: %1").arg(path);
        return false;
    }
    // The callback captures this value; any later play or stop changes m_generation and silences
    // it.
    const quint64 generation = ++m_generation;
    gst::PlaybinOptions options;
    options.heldLevel = levelWord;
    m_playbin = std::make_unique<gst::Playbin>(
        gst::fileUri(path), m_volume,
        [this, generation](GstMessage *message) { onMessage(message, generation); }, m_output,
        options);
    if (!m_playbin->isValid() || !m_playbin->play()) {
        m_error = m_playbin->isValid() ? QStringLiteral("the pipeline refused to play")
                                       : m_playbin->error();
        ++m_generation;
        m_playbin.reset();
        return false;
    }
    // Reset so that the first PLAYING state of this pipeline emits sounding() once.
    m_sounding = false;
    m_error.clear();
    return true;
}

void GstAnnouncementOutput::stop()
{
    ++m_generation;
    m_playbin.reset();
    m_sounding = false;
}

void GstAnnouncementOutput::onMessage(GstMessage *message, quint64 generation)
{
    if (generation != m_generation || !m_playbin)
        return;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_STATE_CHANGED: {
        // Only the pipeline element's own state changes count, not those of its children.
        if (GST_MESSAGE_SRC(message) != GST_OBJECT(m_playbin->element()) || m_sounding)
            break;
        GstState state = GST_STATE_VOID_PENDING;
        gst_message_parse_state_changed(message, nullptr, &state, nullptr);
        if (state == GST_STATE_PLAYING) {
            m_sounding = true;
            // sounding() is queued and checked against the generation again, so a stop in between
            // suppresses it.
            QTimer::singleShot(0, this, [this, generation] {
                if (generation == m_generation)
                    emit sounding();
            });
        }
        break;
    }
    case GST_MESSAGE_EOS:
        // The reset and finished() run later from the event loop, so the playbin is not destroyed
        // inside its own message callback.
        ++m_generation;
        QTimer::singleShot(0, this, [this] {
            m_playbin.reset();
            emit finished();
        });
        break;
    case GST_MESSAGE_ERROR: {
        const QString detail = gst::messageText(message);
        m_error = detail;
        ++m_generation;
        // The text is captured by value because m_error can change before the queued call runs.
        QTimer::singleShot(0, this, [this, detail] {
            m_playbin.reset();
            emit failed(detail);
        });
        break;
    }
    default:
        break;
    }
}

} // namespace belvox
