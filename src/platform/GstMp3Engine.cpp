#include "GstMp3Engine.h"

#include "GstPlaybin.h"
#include "GstSupport.h"

#include <QFileInfo>
#include <QTimer>

#include <gst/gst.h>

namespace belvox {

GstMp3Engine::GstMp3Engine(GstOutputVolume *volume, MediaFailureHandler onFailure,
                           GstSoundOutput *output, QObject *parent)
    : Mp3Engine(parent), m_volume(volume), m_onFailure(std::move(onFailure)), m_output(output)
{
    gst::ensureInitialized();
}

GstMp3Engine::~GstMp3Engine() = default;

void GstMp3Engine::prepare()
{
    stop();
}

bool GstMp3Engine::start(const QString &path)
{
    stop();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable()) {
        qCDebug(lcGst) << "mp3 engine: cannot read" << path;
        return false;
    }
    m_path = path;
    m_ended = false;
    const quint64 generation = ++m_generation;
    m_playbin = std::make_unique<gst::Playbin>(
        gst::fileUri(path), m_volume,
        [this, generation](GstMessage *message) {
            if (generation == m_generation)
                onMessage(message);
        },
        m_output);
    if (!m_playbin->isValid() || !m_playbin->play()) {
        qCWarning(lcGst) << "mp3 engine: cannot start" << path << m_playbin->error();
        m_playbin.reset();
        return false;
    }
    return true;
}

void GstMp3Engine::pause()
{
    if (m_playbin && !m_paused && m_playbin->pause())
        m_paused = true;
}

void GstMp3Engine::resume()
{
    if (m_playbin && m_paused && m_playbin->play())
        m_paused = false;
}

void GstMp3Engine::stop()
{
    ++m_generation;
    m_playbin.reset();
    m_paused = false;
}

int GstMp3Engine::lengthSeconds(const QString &path)
{
    const std::optional<qint64> ms = m_probe.lengthMs(path);
    return ms ? int(*ms / 1000) : 0;
}

void GstMp3Engine::onMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        fail(gst::messageText(message), !m_playbin->isOutputError(message));
        break;
    case GST_MESSAGE_EOS: {
        m_ended = true;
        // Release the sink once the track is out; the bus watch must not be torn down from
        // inside its own call.
        const quint64 generation = m_generation;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation != m_generation)
                return;
            stop();
            emit finished();
        });
        break;
    }
    default:
        break;
    }
}

void GstMp3Engine::fail(const QString &detail, bool ownFailure)
{
    const QString path = m_path;
    qCWarning(lcGst) << "mp3 engine:" << path << detail;
    // Later messages of the failed pipeline are of no interest.
    const quint64 generation = ++m_generation;
    QTimer::singleShot(0, this, [this, generation, detail] {
        if (generation != m_generation)
            return;
        stop();
        emit failed(detail);
    });
    if (ownFailure && m_onFailure)
        m_onFailure(path, detail);
}

} // namespace belvox
