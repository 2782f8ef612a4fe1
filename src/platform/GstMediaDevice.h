#pragma once

#include "GstLengthProbe.h"
#include "ports/Media.h"

#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace belvox {

class GstOutputVolume;
class GstSoundOutput;
namespace gst {
class BusWatch;
class Playbin;
} // namespace gst

// The media device on GStreamer: plays WMA and MID (and anything else playbin decodes)
// through the run-time sink and the output volume, measures lengths, and records from the
// sound input into a PCM wave file.
//
// open() prerolls the file (bounded wait), so a file that cannot be played fails there, with
// errorString(). Errors after that reach the failure handler and failed(), and leave the
// device stopped; those of the sound output (a device that goes away) go to the sound output
// instead of the failure handler, when there is one. At the end of a track the mode is Stopped,
// the position equals the length, and finished() follows.
//
// Recording: startRecording() writes the file name, and returns once the input gives sound
// (or fails, or kStartWaitMs have passed); stop(), save() and close() all end the recording
// with an end-of-stream and wait (bounded) until the wave file is complete, so that
// "stop, save, close" and "save" alike leave a finished file. An input that fails later ends
// the recording (the mode goes to NotOpen, errorString() says why) and failed() follows; the
// file keeps what came before.
class GstMediaDevice : public MediaDevice
{
public:
    explicit GstMediaDevice(GstOutputVolume *volume, MediaFailureHandler onFailure = {},
                            GstSoundOutput *output = nullptr, QObject *parent = nullptr);
    ~GstMediaDevice() override;

    void setFileName(const QString &path) override;
    QString fileName() const override;
    bool open() override;
    bool play() override;
    void stop() override;
    void pause() override;
    void close() override;
    Mode mode() const override;
    quint32 lengthMs() override;
    quint32 positionMs() override;
    void setPositionMs(quint32 ms) override;
    bool startRecording(const RecordFormat &format) override;
    bool save() override;
    QString errorString() const override;

    void cue(const QString &path, const QStringList &next, const SoundWindow &window,
             quint32 levelWord) override;
    void dropCue() override;
    bool playCued(const QString &path) override;
    void setStopMoment(const QDateTime &at) override;
    bool queueNext(const QStringList &paths) override;
    QString cuedPath() const { return m_cuePath; }

    // The element description that recording reads from, as gst-launch-1.0 reads it.
    // Default: $BELVOX_AUDIO_SOURCE when set, else "autoaudiosrc".
    void setRecordSource(const QString &description);
    QString recordSource() const { return m_recordSource; }

    // Longest wait of open() for the file to preroll and of save() for the end of the file.
    static constexpr int kWaitMs = 5000;
    // Longest wait of startRecording() for the first sound of the input (the window waits
    // with it).
    static constexpr int kStartWaitMs = 500;

private:
    void onPlayMessage(GstMessage *message);
    void onCueMessage(GstMessage *message);
    void cueFailedLater(const QString &path, const QString &detail);
    void onRecordMessage(GstMessage *message);
    void setError(const QString &text);
    void stopRecordingPipeline();
    bool finishRecording();

    GstOutputVolume *m_volume;
    MediaFailureHandler m_onFailure;
    GstSoundOutput *m_output;
    GstLengthProbe m_probe;
    QString m_fileName;
    QString m_openedFile;
    QString m_error;
    QString m_recordSource;
    Mode m_mode = Mode::NotOpen;
    std::unique_ptr<gst::Playbin> m_playbin;
    GstElement *m_recorder = nullptr;
    std::unique_ptr<gst::BusWatch> m_recordWatch;
    qint64 m_lengthMs = 0;
    bool m_atEnd = false;
    bool m_recordFinished = false;
    bool m_recordSaved = false;
    quint64 m_generation = 0;
    QDateTime m_stopMoment;
    // The cue, and which pipeline's messages go where once a cue is played.
    std::unique_ptr<gst::Playbin> m_cue;
    QString m_cuePath;
    SoundWindow m_cueWindow;
    bool m_cueReady = false;
    quint64 m_serial = 0;
    quint64 m_cueId = 0;
    quint64 m_adoptedId = 0;
    quint64 m_adoptedGeneration = 0;
};

} // namespace belvox
