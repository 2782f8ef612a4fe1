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

    // A track is loaded and neither stopped nor failed (paused or playing).
    bool isActive() const { return m_playbin != nullptr; }
    bool isPaused() const { return m_paused; }
    // Whether the last started track has played to its end.
    bool reachedEnd() const { return m_ended; }
    QString currentPath() const { return m_path; }

private:
    void onMessage(GstMessage *message);
    // Ends the failed track; the failure handler hears of it only when it is the track's own.
    void fail(const QString &detail, bool ownFailure = true);

    GstOutputVolume *m_volume;
    MediaFailureHandler m_onFailure;
    GstSoundOutput *m_output;
    GstLengthProbe m_probe;
    std::unique_ptr<gst::Playbin> m_playbin;
    QString m_path;
    bool m_paused = false;
    bool m_ended = false;
    quint64 m_generation = 0;
};

} // namespace belvox
