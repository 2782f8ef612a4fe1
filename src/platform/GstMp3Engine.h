#pragma once

#include "GstLengthProbe.h"
#include "ports/Media.h"

#include <memory>

typedef struct _GstMessage GstMessage;

namespace belvox {

class GstOutputVolume;
class GstSoundOutput;
namespace gst {
class Playbin;
}

// Plays MP3 and WAV files on a playbin through the run-time sink and the output volume.
// start() checks what can be checked at once (the file exists and can be read) and returns;
// what goes wrong later (not audio, a decoding error, the sound device gone) reaches the
// failure handler with the path and failed(), and the engine is idle again. A failure of the
// sound output goes to the sound output instead (when there is one), never to the failure
// handler. finished() follows the end of a track.
//
// A cue is a second playbin, prerolled beside the one that plays and set (playAt()) to sound
// at its moment by the sink's clock; startCued() makes it the one that plays. A queued next
// track is handed to the playing playbin, which takes it up as the current one ends
// (about-to-finish), so that the two follow each other sample for sample.
class GstMp3Engine : public Mp3Engine
{
public:
    GstMp3Engine(GstOutputVolume *volume, MediaFailureHandler onFailure,
                 GstSoundOutput *output = nullptr, QObject *parent = nullptr);
    ~GstMp3Engine() override;

    void prepare() override;
    bool start(const QString &path) override;
    void pause() override;
    void resume() override;
    void stop() override;
    int lengthSeconds(const QString &path) override;

    void cue(const QString &path, const QStringList &next, const SoundWindow &window,
             quint32 levelWord) override;
    void dropCue() override;
    bool startCued(const QString &path) override;
    void setStopMoment(const QDateTime &at) override;
    bool queueNext(const QStringList &paths) override;

    // A track is loaded and neither stopped nor failed (paused or playing).
    bool isActive() const { return m_playbin != nullptr; }
    bool isPaused() const { return m_paused; }
    // Whether the last started track has played to its end.
    bool reachedEnd() const { return m_ended; }
    QString currentPath() const { return m_path; }
    // The cue's path while one is held; whether it has prerolled and is set to its moment.
    QString cuedPath() const { return m_cuePath; }
    bool cueIsReady() const { return m_cueReady; }
    bool cueWaitsForItsMoment() const;

private:
    std::unique_ptr<gst::Playbin> makePlaybin(const QString &path, quint64 id,
                                              const SoundWindow *cueWindow, quint32 levelWord);
    void onMessage(GstMessage *message);
    void onCueMessage(GstMessage *message);
    void cueFailedLater(const QString &path, const QString &detail);
    // Ends the failed track; the failure handler hears of it only when it is the track's own.
    void fail(const QString &detail, bool ownFailure = true);

    GstOutputVolume *m_volume;
    MediaFailureHandler m_onFailure;
    GstSoundOutput *m_output;
    GstLengthProbe m_probe;
    std::unique_ptr<gst::Playbin> m_playbin;
    QString m_path;
    QDateTime m_stopMoment;
    bool m_paused = false;
    bool m_ended = false;
    quint64 m_generation = 0;
    // Which pipeline's messages go where: the one that plays, and the cue.
    quint64 m_serial = 0;
    quint64 m_currentId = 0;
    quint64 m_cueId = 0;
    std::unique_ptr<gst::Playbin> m_cue;
    QString m_cuePath;
    SoundWindow m_cueWindow;
    bool m_cueReady = false;
};

} // namespace belvox
