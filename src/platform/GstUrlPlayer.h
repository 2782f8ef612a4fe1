#pragma once

#include "ports/Media.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

typedef struct _GstMessage GstMessage;

namespace belvox {

class GstOutputVolume;
class GstSoundOutput;
namespace gst {
class Playbin;
}

// Plays an http or https stream (anything playbin reads by URI) through the run-time sink and
// the output volume. play() returns at once. A stream that cannot be reached, fails or breaks
// off is reported to the failure handler (source = the address) and tried again every
// retryIntervalMs() until stop(). So is a stream whose playing position has not moved for
// stallTimeoutMs() (a server that keeps the connection but sends nothing, a pipeline that
// never gets going). A stream of known length (a file served over http) that plays to its end
// has ended: it is not fetched again. A failure of the sound output goes to the sound output
// instead, when there is one; the stream is tried again all the same. state() follows all this:
// connecting, playing, retrying after a failure, stopped.
class GstUrlPlayer : public QObject, public UrlPlayer
{
public:
    GstUrlPlayer(GstOutputVolume *volume, MediaFailureHandler onFailure,
                 GstSoundOutput *output = nullptr, QObject *parent = nullptr);
    ~GstUrlPlayer() override;

    void setUrl(const QString &url) override;
    QString url() const override;
    void play() override;
    void stop() override;
    // True from play() until stop(), also while waiting to try the address again; false once
    // a stream of known length has played to its end.
    bool isPlaying() const override;
    State state() const override { return m_state; }
    int failedAttempts() const override { return m_failedInARow; }

    void cue(const QString &url, const SoundWindow &window, quint32 levelWord) override;
    void dropCue() override;
    bool playCued() override;
    void setStopMoment(const QDateTime &at) override;
    QString cuedUrl() const { return m_cueUrl; }

    // Whether a pipeline for the stream exists now (false while waiting to retry).
    bool isConnected() const { return m_playbin != nullptr; }

    void setRetryIntervalMs(int ms);
    int retryIntervalMs() const override { return m_retry.interval(); }
    void setStallTimeoutMs(int ms) { m_stallMs = qMax(100, ms); }
    int stallTimeoutMs() const { return m_stallMs; }

private:
    void connectStream();
    // The pipeline that plays now is set going: its state, the watchdog.
    void streamStarted();
    void onMessage(GstMessage *message);
    void onCueMessage(GstMessage *message);
    void cueFailedLater(const QString &detail);
    // ownFailure false: the sound output failed, and has been told.
    void broken(const QString &detail, bool ownFailure = true);
    void checkProgress();
    void setState(State state);
    // At the end of the stream: whether it had a length and played all of it.
    bool playedToKnownEnd() const;

    GstOutputVolume *m_volume;
    MediaFailureHandler m_onFailure;
    GstSoundOutput *m_output;
    QString m_url;
    bool m_active = false;
    bool m_buffering = false;
    int m_failures = 0;
    int m_failedInARow = 0;
    State m_state = State::Stopped;
    qint64 m_knownDurationMs = -1;
    std::unique_ptr<gst::Playbin> m_playbin;
    std::vector<std::unique_ptr<gst::Playbin>> m_dropped;
    QTimer m_retry;
    QTimer m_watchdog;
    QElapsedTimer m_sinceProgress;
    qint64 m_lastPosition = -1;
    int m_stallMs = 15000;
    quint64 m_generation = 0;
    QDateTime m_stopMoment;
    std::unique_ptr<gst::Playbin> m_cue;
    QString m_cueUrl;
    SoundWindow m_cueWindow;
    bool m_cueReady = false;
    quint64 m_serial = 0;
    quint64 m_cueId = 0;
    quint64 m_adoptedId = 0;
    quint64 m_adoptedGeneration = 0;
};

} // namespace belvox
