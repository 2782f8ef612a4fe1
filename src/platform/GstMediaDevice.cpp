/*
 * Drives GStreamer for one media device: a playbin player for the file named by setFileName(), a
 * second cue pipeline that is prerolled and can start at a set moment, and a parsed recording
 * pipeline that encodes the sound input into a wave file. Every bus callback captures a counter
 * (m_generation for playback and recording, a cue id for the cue) and ignores the message once
 * that counter has moved, so close(), a failure or a new open() silence an old pipeline's late
 * messages. playCued() moves the cue pipeline into m_playbin and records its id and generation, so
 * the cue's own callback then routes to onPlayMessage(). finished(), failed() and cueFailed() are
 * emitted from zero-delay timers, whose lambdas check the generation or mode again before acting.
 */
#include "GstMediaDevice.h"

#include "GstPlaybin.h"
#include "GstSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gst/gst.h>

namespace belvox {

namespace {

// wavenc ends every file with an empty "LIST" chunk of type "INFO". Readers that take all that
// follows the 44-byte header as samples would play it as a click, so a recording ends with its
// samples: the chunk is dropped and the RIFF size follows.
void dropEmptyInfoList(const QString &path)
{
    // The file must end with exactly these 12 bytes; any other tail leaves it untouched.
    static const QByteArray emptyInfo("LIST\x04\x00\x00\x00INFO", 12);
    QFile file(path);
    // Any failure to open, seek or read just returns, leaving the recording as wavenc wrote it.
    if (!file.open(QIODevice::ReadWrite))
        return;
    const qint64 size = file.size();
    if (size < 44 + emptyInfo.size() || !file.seek(size - emptyInfo.size()) ||
        file.read(emptyInfo.size()) != emptyInfo || !file.seek(0))
        return;
    const QByteArray header = file.read(44);
    // Little-endian 32-bit read; each byte goes through quint8 so a high byte does not sign-extend
    // into the upper bits.
    const auto le32 = [&](int at) {
        return quint32(quint8(header[at])) | quint32(quint8(header[at + 1])) << 8 |
               quint32(quint8(header[at + 2])) << 16 | quint32(quint8(header[at + 3])) << 24;
    };
    // Only the plain layout: RIFF, a 16-byte "fmt ", "data" up to the empty chunk.
    if (header.size() != 44 || !header.startsWith("RIFF") || header.mid(36, 4) != "data" ||
        le32(4) != quint32(size - 8) || qint64(le32(40)) != size - 44 - emptyInfo.size())
        return;
    // Example: a 1056-byte file passes when its RIFF field reads 1048 (1056 - 8) and its data
    // field 1000 (1056 - 44 - 12); it is cut to 1044 bytes and the RIFF field becomes 1036. The
    // data field already counts only samples and stays.
    const quint32 riff = le32(4) - quint32(emptyInfo.size());
    const char bytes[4] = {char(riff & 0xFF), char((riff >> 8) & 0xFF), char((riff >> 16) & 0xFF),
                           char((riff >> 24) & 0xFF)};
    // The RIFF size is rewritten only after the cut succeeded, so a failed resize keeps the header
    // matching the file.
    if (file.resize(size - emptyInfo.size()) && file.seek(4))
        file.write(bytes, 4);
}

} // namespace

GstMediaDevice::GstMediaDevice(GstOutputVolume *volume, MediaFailureHandler onFailure,
                               GstSoundOutput *output, QObject *parent)
    : MediaDevice(parent), m_volume(volume), m_onFailure(std::move(onFailure)), m_output(output)
{
    // GStreamer is initialised before any pipeline is built or parsed.
    gst::ensureInitialized();
    // A blank environment value falls back to autoaudiosrc, as setRecordSource() does.
    const QString fromEnv = qEnvironmentVariable("BELVOX_AUDIO_SOURCE").trimmed();
    m_recordSource = fromEnv.isEmpty() ? QStringLiteral("autoaudiosrc") : fromEnv;
}

GstMediaDevice::~GstMediaDevice()
{
    dropCue();
    close();
}

void GstMediaDevice::setFileName(const QString &path)
{
    m_fileName = path;
}

QString GstMediaDevice::fileName() const
{
    return m_fileName;
}

void GstMediaDevice::setRecordSource(const QString &description)
{
    m_recordSource =
        description.trimmed().isEmpty() ? QStringLiteral("autoaudiosrc") : description.trimmed();
}

QString GstMediaDevice::errorString() const
{
    return m_error;
}

void GstMediaDevice::setError(const QString &text)
{
    m_error = text;
}

bool GstMediaDevice::open()
{
    // Closing first finishes and saves any recording in progress before a new file is opened.
    close();
    m_error.clear();
    const QFileInfo info(m_fileName);
    if (m_fileName.isEmpty()) {
        setError(QStringLiteral("no file name"));
        return false;
    }
    if (!info.isFile()) {
        setError(QStringLiteral("file not found: %1").arg(m_fileName));
        return false;
    }
    if (!info.isReadable()) {
        setError(QStringLiteral("file cannot be read: %1").arg(m_fileName));
        return false;
    }
    // The callback keeps this generation; once a later close, failure or open raises m_generation,
    // this pipeline's messages are dropped.
    const quint64 generation = ++m_generation;
    m_playbin = std::make_unique<gst::Playbin>(
        gst::fileUri(m_fileName), m_volume,
        [this, generation](GstMessage *message) {
            if (generation == m_generation)
                onPlayMessage(message);
        },
        m_output);
    // A stop moment set before open() applies to the new pipeline too; 0 means no stop.
    m_playbin->setStopAt(m_stopMoment.isValid() ? gst::wallNsOf(m_stopMoment) : 0);
    QString why;
    if (!m_playbin->isValid() || !m_playbin->preroll(kWaitMs, &why)) {
        setError(m_playbin->isValid() ? why : m_playbin->error());
        qCDebug(lcGst) << "media device: cannot open" << m_fileName << m_error;
        // Raised before the reset so nothing the failed pipeline posts reaches onPlayMessage().
        ++m_generation;
        m_playbin.reset();
        return false;
    }
    m_openedFile = m_fileName;
    m_atEnd = false;
    // Measured when first asked for: a start does not wait for it.
    m_lengthMs = -1;
    m_mode = Mode::Stopped;
    return true;
}

bool GstMediaDevice::play()
{
    if (!m_playbin) {
        setError(QStringLiteral("the device is not open"));
        return false;
    }
    // After an end of stream play() starts again from zero.
    if (m_atEnd) {
        m_playbin->seekMs(0);
        m_atEnd = false;
    }
    if (!m_playbin->play()) {
        setError(QStringLiteral("cannot play %1").arg(m_openedFile));
        return false;
    }
    m_mode = Mode::Playing;
    return true;
}

void GstMediaDevice::stop()
{
    // Stopping a recording finishes and saves it; the mode then reads NotOpen, not Stopped.
    if (m_mode == Mode::Recording) {
        finishRecording();
        return;
    }
    if (!m_playbin)
        return;
    m_playbin->pause();
    m_mode = Mode::Stopped;
}

void GstMediaDevice::pause()
{
    if (!m_playbin)
        return;
    // pause() toggles between Playing and Paused; Stopped and NotOpen are left alone, and Paused
    // becomes Playing only if play() succeeds.
    if (m_mode == Mode::Playing) {
        m_playbin->pause();
        m_mode = Mode::Paused;
    } else if (m_mode == Mode::Paused) {
        if (m_playbin->play())
            m_mode = Mode::Playing;
    }
}

void GstMediaDevice::close()
{
    // A recording is never thrown away: closing ends it as save() does.
    if (m_mode == Mode::Recording)
        finishRecording();
    // Also cancels queued finished()/failed() timers, which compare the generation.
    ++m_generation;
    m_playbin.reset();
    stopRecordingPipeline();
    // Cleared after a recording was finished above, so save() after close() reports nothing being
    // recorded.
    m_recordFinished = false;
    m_openedFile.clear();
    m_lengthMs = 0;
    m_atEnd = false;
    m_mode = Mode::NotOpen;
}

MediaDevice::Mode GstMediaDevice::mode() const
{
    return m_mode;
}

quint32 GstMediaDevice::lengthMs()
{
    if (!m_playbin)
        return 0;
    // Tried in turn: the file readers, the pipeline's duration, then a discoverer run. The answer
    // is cached until open(), playCued() or a started next file sets -1 again; a length no source
    // gives is cached as 0.
    if (m_lengthMs < 0) {
        // The readers are exact for MPEG, MIDI and PCM WAV; for the rest the pipeline knows.
        std::optional<qint64> length = GstLengthProbe::readerLengthMs(m_openedFile);
        if (!length)
            length = m_playbin->durationMs();
        if (!length)
            length = m_probe.discovererLengthMs(m_openedFile);
        m_lengthMs = length.value_or(0);
    }
    // Clamped to 32 bits: 5000000000 ms comes out as 4294967295.
    return quint32(qBound<qint64>(0, m_lengthMs, 0xFFFFFFFFll));
}

quint32 GstMediaDevice::positionMs()
{
    if (!m_playbin)
        return 0;
    // After the end the position reads as the length, even if the last reported position fell
    // short.
    if (m_atEnd)
        return lengthMs();
    // A position never waits for a measure of the length (a discoverer run can take a
    // while): it is kept within a length already known, and left as it is before that.
    const qint64 position = m_playbin->positionMs().value_or(0);
    // Example: with a known length of 180000 a reported 180020 reads 180000; while the length is
    // -1 or 0 only the 32-bit ceiling applies.
    return quint32(qBound<qint64>(0, position, m_lengthMs > 0 ? m_lengthMs : 0xFFFFFFFFll));
}

void GstMediaDevice::setPositionMs(quint32 ms)
{
    if (!m_playbin)
        return;
    // A finished track not meant to play on is paused before seeking; m_atEnd is cleared either
    // way so positionMs() reads the pipeline again.
    if (m_atEnd && m_mode != Mode::Playing)
        m_playbin->pause();
    m_atEnd = false;
    m_playbin->seekMs(qint64(ms));
}

void GstMediaDevice::cue(const QString &path, const QStringList &next, const SoundWindow &window,
                         quint32 levelWord)
{
    // One cue at a time: dropCue() zeroes m_cueId, so the previous cue's callbacks stop at once.
    dropCue();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable()) {
        // Failures are reported after cue() returns, even when found at once.
        cueFailedLater(path, QStringLiteral("the file cannot be read"));
        return;
    }
    m_cuePath = path;
    m_cueWindow = window;
    // The callback compares this serial with m_cueId while cued and with m_adoptedId after
    // playCued(); a dropped or replaced cue matches neither.
    const quint64 id = m_cueId = ++m_serial;
    gst::Playbin::Options options;
    options.cue = true;
    options.heldLevel = levelWord;
    m_cue = std::make_unique<gst::Playbin>(
        gst::fileUri(path), m_volume,
        [this, id](GstMessage *message) {
            if (id == m_cueId)
                onCueMessage(message);
            else if (id == m_adoptedId && m_adoptedGeneration == m_generation)
                onPlayMessage(message);
        },
        m_output, options);
    m_cue->setStopAt(window.end.isValid() ? gst::wallNsOf(window.end) : 0);
    m_cue->setNext(gst::Playbin::filesToFollow(next));
    // prerollAsync() does not wait; readiness arrives as ASYNC_DONE in onCueMessage().
    if (!m_cue->isValid() || !m_cue->prerollAsync()) {
        const QString why =
            m_cue->isValid() ? QStringLiteral("the file cannot be opened") : m_cue->error();
        dropCue();
        cueFailedLater(path, why);
    }
}

void GstMediaDevice::cueFailedLater(const QString &path, const QString &detail)
{
    qCDebug(lcGst) << "media device: the cue failed:" << path << detail;
    QTimer::singleShot(0, this, [this, path, detail] { emit cueFailed(path, detail); });
}

void GstMediaDevice::onCueMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
        // Only the first ASYNC_DONE from the pipeline element itself counts; the cue then starts
        // at the window's start on the wall clock, when one is set.
        if (!m_cueReady && GST_MESSAGE_SRC(message) == GST_OBJECT(m_cue->element())) {
            m_cueReady = true;
            if (m_cueWindow.start.isValid())
                m_cue->playAt(gst::wallNsOf(m_cueWindow.start));
        }
        break;
    case GST_MESSAGE_ERROR: {
        const QString path = m_cuePath;
        // Zeroing the id mutes this cue and makes playCued() refuse it; the pipeline is released
        // from the event loop rather than inside this callback.
        m_cueId = 0;
        QTimer::singleShot(0, this, [this, path] {
            // Skipped when a newer cue of the same path arrived meanwhile, since that one has a
            // nonzero id.
            if (m_cuePath == path && m_cueId == 0)
                dropCue();
        });
        cueFailedLater(path, gst::messageText(message));
        break;
    }
    default:
        break;
    }
}

void GstMediaDevice::dropCue()
{
    m_cueId = 0;
    m_cue.reset();
    m_cuePath.clear();
    m_cueWindow = {};
    m_cueReady = false;
}

bool GstMediaDevice::playCued(const QString &path)
{
    if (!m_cue || m_cueId == 0 || path.isEmpty() || path != m_cuePath)
        return false;
    // close() releases the current playback or recording but not m_cue, so the prerolled pipeline
    // survives to be adopted.
    close();
    m_error.clear();
    // From here the cue's own callback passes its messages to onPlayMessage() until the generation
    // moves on.
    m_adoptedId = std::exchange(m_cueId, 0);
    m_adoptedGeneration = ++m_generation;
    m_playbin = std::move(m_cue);
    // Read before dropCue() clears the window.
    const QDateTime cueEnd = m_cueWindow.end;
    dropCue();
    m_fileName = path;
    m_openedFile = path;
    m_atEnd = false;
    m_lengthMs = -1;
    m_playbin->takeOver();
    // The programme's stop, when one is set; the cue's own otherwise, which stays the stop.
    if (!m_stopMoment.isValid())
        m_stopMoment = cueEnd;
    m_playbin->setStopAt(m_stopMoment.isValid() ? gst::wallNsOf(m_stopMoment) : 0);
    // A cue already scheduled to start at a moment starts then; only one without a start is played
    // now. Both cases report Playing.
    if (!m_playbin->isStartedAtAMoment() && !m_playbin->play()) {
        setError(QStringLiteral("cannot play %1").arg(path));
        close();
        return false;
    }
    m_mode = Mode::Playing;
    return true;
}

void GstMediaDevice::setStopMoment(const QDateTime &at)
{
    m_stopMoment = at;
    // The cue pipeline is not touched; playCued() applies the stored moment when it adopts it.
    if (m_playbin)
        m_playbin->setStopAt(at.isValid() ? gst::wallNsOf(at) : 0);
}

bool GstMediaDevice::queueNext(const QStringList &paths)
{
    // Only while playing; otherwise nothing is queued and false is returned.
    if (!m_playbin || m_mode != Mode::Playing)
        return false;
    const QStringList taken = m_playbin->takenUp();
    qsizetype kept = 0;
    // Files the pipeline already took up, as a common prefix, are skipped. Example: taken [a, b]
    // with paths [a, b, c] queues [c]; with paths [a, x] it queues [x].
    while (kept < taken.size() && kept < paths.size() && paths.at(kept) == taken.at(kept))
        ++kept;
    m_playbin->setNext(gst::Playbin::filesToFollow(paths.mid(kept)));
    return true;
}

void GstMediaDevice::onPlayMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_STREAM_START:
        // A non-empty name means a queued next file started: it becomes the open file, with its
        // length measured afresh.
        if (const QString started = m_playbin->takeNextStarted(); !started.isEmpty()) {
            m_fileName = m_openedFile = started;
            m_lengthMs = -1;
            emit nextStarted(m_openedFile);
        }
        break;
    case GST_MESSAGE_EOS: {
        m_atEnd = true;
        m_mode = Mode::Stopped;
        const quint64 generation = m_generation;
        // finished() follows only if nothing closed or reopened the device in between.
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == m_generation)
                emit finished();
        });
        break;
    }
    case GST_MESSAGE_ERROR: {
        if (const QString opening = m_playbin->takeNextStarted(); !opening.isEmpty()) {
            // A queued track took over and could not be played: the failure is its own.
            m_fileName = m_openedFile = opening;
            m_lengthMs = -1;
            emit nextStarted(m_openedFile);
        }
        const QString detail = gst::messageText(message);
        qCWarning(lcGst) << "media device:" << m_openedFile << detail;
        setError(detail);
        // Keep the device open (position and length stay readable) but silent; later
        // messages of this pipeline are dropped.
        ++m_generation;
        const quint64 generation = m_generation;
        QTimer::singleShot(0, this, [this, generation, detail] {
            if (generation != m_generation)
                return;
            if (m_playbin)
                m_playbin->pause();
            emit failed(detail);
        });
        m_mode = Mode::Stopped;
        // Errors the playbin counts as sound output errors skip the failure handler.
        if (m_onFailure && !m_playbin->isOutputError(message))
            m_onFailure(m_openedFile, detail);
        break;
    }
    default:
        break;
    }
}

bool GstMediaDevice::startRecording(const RecordFormat &format)
{
    // Any playback is released and an earlier recording finished before the file is replaced.
    close();
    m_error.clear();
    if (m_fileName.isEmpty()) {
        setError(QStringLiteral("no file name"));
        return false;
    }
    // Accepted: 8- or 16-bit samples (U8 or S16LE), one or two channels, 1000 to 192000 Hz.
    if ((format.bitsPerSample != 8 && format.bitsPerSample != 16) || format.channels < 1 ||
        format.channels > 2 || format.sampleRate < 1000 || format.sampleRate > 192000) {
        setError(QStringLiteral("unsupported recording format"));
        return false;
    }
    if (QFileInfo::exists(m_fileName) && !QFile::remove(m_fileName)) {
        setError(QStringLiteral("cannot replace %1").arg(m_fileName));
        return false;
    }
    // The sink is named so its location is set as a property after parsing, keeping the file name
    // out of the parsed text.
    const QString description =
        QStringLiteral("%1 ! audioconvert ! audioresample ! "
                       "audio/x-raw,format=%2,rate=%3,channels=%4,layout=interleaved ! "
                       "wavenc ! filesink name=belvoxrecording")
            .arg(m_recordSource,
                 format.bitsPerSample == 8 ? QStringLiteral("U8") : QStringLiteral("S16LE"))
            .arg(format.sampleRate)
            .arg(format.channels);
    GError *err = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &err);
    // gst_parse_launch can set an error and still return a pipeline; it is sunk and released here.
    if (err) {
        setError(QString::fromUtf8(err->message));
        g_error_free(err);
        if (pipeline)
            gst_object_unref(gst_object_ref_sink(pipeline));
        return false;
    }
    if (!pipeline) {
        setError(QStringLiteral("cannot build the recording pipeline"));
        return false;
    }
    // Sinking the floating reference makes m_recorder own one reference, released in
    // stopRecordingPipeline().
    m_recorder = GST_ELEMENT(gst_object_ref_sink(pipeline));
    m_recordFinished = false;
    if (GstElement *sink = gst_bin_get_by_name(GST_BIN(m_recorder), "belvoxrecording")) {
        g_object_set(sink, "location", QFile::encodeName(m_fileName).constData(), nullptr);
        gst_object_unref(sink);
    }
    GstStateChangeReturn ret = gst_element_set_state(m_recorder, GST_STATE_PLAYING);
    // A live input reaches PLAYING once its first sound has reached the file: a device that
    // opens but fails at once (as some do when there is no input) fails here, not later.
    if (ret == GST_STATE_CHANGE_ASYNC)
        ret = gst_element_get_state(m_recorder, nullptr, nullptr, kStartWaitMs * GST_MSECOND);
    QString why;
    if (ret == GST_STATE_CHANGE_FAILURE) {
        why = QStringLiteral("the sound input cannot be opened");
    }
    // Without a state failure the bus is only polled (timeout 0) for an error posted while
    // starting; after one, up to 200 ms is given for the message that says why.
    if (GstMessage *msg = gst::waitForMessage(m_recorder, GST_MESSAGE_ERROR,
                                              ret == GST_STATE_CHANGE_FAILURE ? 200 : 0)) {
        why = gst::messageText(msg);
        gst_message_unref(msg);
    }
    if (!why.isEmpty()) {
        setError(why);
        stopRecordingPipeline();
        // A failed start leaves no file behind.
        QFile::remove(m_fileName);
        return false;
    }
    const quint64 generation = ++m_generation;
    // The watch's generation lets an ended recording's late errors be ignored.
    m_recordWatch = std::make_unique<gst::BusWatch>(m_recorder, [this, generation](GstMessage *m) {
        if (generation == m_generation)
            onRecordMessage(m);
    });
    m_mode = Mode::Recording;
    return true;
}

void GstMediaDevice::onRecordMessage(GstMessage *message)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
        return;
    const QString detail = gst::messageText(message);
    qCWarning(lcGst) << "recording:" << m_fileName << detail;
    setError(detail);
    // The watch is muted at once; the pipeline is stopped later from the event loop, only if the
    // device is still recording by then.
    ++m_generation;
    // Told to the owner of the recording (failed()), which says what became of it; the
    // failure handler is for what plays.
    QTimer::singleShot(0, this, [this, detail] {
        if (m_mode != Mode::Recording)
            return;
        stopRecordingPipeline();
        m_mode = Mode::NotOpen;
        // What the encoder wrote before the break ends with its samples, as a saved one does.
        dropEmptyInfoList(m_fileName);
        emit failed(detail);
    });
}

bool GstMediaDevice::save()
{
    if (m_mode == Mode::Recording)
        return finishRecording();
    // A second save() returns the stored outcome without running anything again; before any
    // recording it fails, keeping an error already set.
    if (m_recordFinished)
        return m_recordSaved;
    if (m_error.isEmpty())
        setError(QStringLiteral("nothing is being recorded"));
    return false;
}

bool GstMediaDevice::finishRecording()
{
    if (!m_recorder)
        return false;
    // Removed first so onRecordMessage() does not act on what this wait collects.
    m_recordWatch.reset();
    // The end-of-stream lets wavenc finish the file before the pipeline stops; the wait lasts at
    // most kWaitMs.
    gst_element_send_event(m_recorder, gst_event_new_eos());
    GstMessage *msg = gst::waitForMessage(m_recorder, GST_MESSAGE_EOS | GST_MESSAGE_ERROR, kWaitMs);
    bool ok = false;
    if (!msg) {
        setError(QStringLiteral("the recording did not end in time"));
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        setError(gst::messageText(msg));
    } else {
        ok = true;
    }
    if (msg)
        gst_message_unref(msg);
    stopRecordingPipeline();
    m_mode = Mode::NotOpen;
    if (ok)
        dropEmptyInfoList(m_fileName);
    // 44 bytes is the header alone: a file no bigger holds no samples and counts as failed.
    if (ok && QFileInfo(m_fileName).size() <= 44) {
        setError(QStringLiteral("the recording is empty"));
        ok = false;
    }
    // Kept so save() after stop() returns this same result.
    m_recordFinished = true;
    m_recordSaved = ok;
    return ok;
}

void GstMediaDevice::stopRecordingPipeline()
{
    m_recordWatch.reset();
    if (m_recorder) {
        gst_element_set_state(m_recorder, GST_STATE_NULL);
        gst_object_unref(m_recorder);
        m_recorder = nullptr;
    }
    // Only a Recording mode is reset; a player mode is left as it is.
    if (m_mode == Mode::Recording)
        m_mode = Mode::NotOpen;
}

} // namespace belvox
