#pragma once

#include "ports/Media.h"
#include "ports/SoundSpectrum.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace belvox::test {

// Fakes of the playing facilities. Each records its calls as text ("start /a.mp3", "pause",
// ...) in `calls`, in order; lengths and failures are scripted per path.

class FakeMp3Engine final : public Mp3Engine
{
public:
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
    void setStopMoment(const QDateTime &at) override { stopMoment = at; }
    bool queueNext(const QStringList &paths) override;
    // The first queued track takes over, as at the end of the current one in the same stream.
    void playQueuedTrack();

    QStringList calls;           // cue, queue and stop moments are recorded only where said
    QHash<QString, int> lengths; // seconds by path
    int defaultLength = 0;       // for paths not in lengths
    QSet<QString> failing;       // start() refuses these
    bool failAll = false;
    QString current; // the track started last, empty after stop()
    bool paused = false;
    // The cue held (empty: none), its window and level; failingCue: cue() reports a failure.
    QString cuedPath;
    QStringList cueNext;
    SoundWindow cueWindow;
    quint32 cueLevel = 0;
    QSet<QString> failingCue;
    QDateTime stopMoment;
    // queueNext() is taken (and recorded as "queue <paths>") only when gapless is set.
    bool gapless = false;
    QStringList queued;
};

class FakeMediaDevice final : public MediaDevice
{
public:
    void setFileName(const QString &path) override;
    QString fileName() const override { return m_fileName; }
    bool open() override;
    bool play() override;
    void stop() override;
    void pause() override;
    void close() override;
    Mode mode() const override { return m_mode; }
    quint32 lengthMs() override;
    quint32 positionMs() override;
    void setPositionMs(quint32 ms) override;
    bool startRecording(const RecordFormat &format) override;
    bool save() override;
    QString errorString() const override { return m_error; }
    void cue(const QString &path, const QStringList &next, const SoundWindow &window,
             quint32 levelWord) override;
    void dropCue() override { cuedPath.clear(); }
    bool playCued(const QString &path) override;
    void setStopMoment(const QDateTime &at) override { stopMoment = at; }
    bool queueNext(const QStringList &paths) override;
    void playQueuedTrack();

    QStringList calls;
    QHash<QString, quint32> lengths; // milliseconds by path
    quint32 defaultLength = 0;
    QSet<QString> failingOpen; // open() refuses these
    QSet<QString> failingPlay; // play() refuses these
    bool failAll = false;      // open() refuses every file
    bool failRecording = false;
    bool failSave = false;
    // The sound a recording writes into its file when it is stopped or saved (after the
    // header its owner wrote): one second of 16-bit mono at 11025 per second.
    qint64 recordedBytes = 22050;
    // The sound input goes away: what was recorded so far is in the file, the recording
    // ends, and failed() follows.
    void breakOffRecording(qint64 bytesBefore, const QString &error);
    quint32 position = 0;
    RecordFormat recordFormat;
    QString openedFile; // the file open now, empty when closed
    QString cuedPath;
    QDateTime stopMoment;
    bool gapless = false;
    QStringList queued;

private:
    void appendRecordedSound(qint64 bytes);

    QString m_fileName;
    Mode m_mode = Mode::NotOpen;
    QString m_error;
};

class FakeUrlPlayer final : public UrlPlayer
{
public:
    void setUrl(const QString &url) override;
    QString url() const override { return m_url; }
    void play() override;
    void stop() override;
    void cue(const QString &url, const SoundWindow &window, quint32 levelWord) override;
    void dropCue() override { cuedUrl.clear(); }
    bool playCued() override;
    void setStopMoment(const QDateTime &at) override { stopMoment = at; }
    bool isPlaying() const override { return m_playing; }
    State state() const override { return m_state; }
    int failedAttempts() const override { return m_attempts; }

    // What the stream does next, as a real one would report it.
    void simulate(State state, int failedAttempts = 0);
    // The cue cannot be made ready.
    void failCue(const QString &detail);

    QStringList calls;
    QString cuedUrl;
    QDateTime stopMoment;

private:
    QString m_url;
    bool m_playing = false;
    State m_state = State::Stopped;
    int m_attempts = 0;
};

class FakeOutputVolume final : public OutputVolume
{
public:
    bool setLevelWord(quint32 word) override;
    quint32 levelWord() const override { return m_word; }

    QList<quint32> words; // every word set, in order
    bool fail = false;

private:
    quint32 m_word = 0xFFFFFFFF;
};

class FakeMediaLengthProbe final : public MediaLengthProbe
{
public:
    std::optional<qint64> lengthMs(const QString &path) override;

    QStringList calls;
    QHash<QString, qint64> lengths; // unknown paths cannot be read
};

// Records whether the effects strip asked for the spectrum; levels are sent by the test.
class FakeSoundSpectrum final : public SoundSpectrum
{
public:
    void setActive(bool active) override
    {
        m_active = active;
        switches << active;
    }
    bool isActive() const override { return m_active; }

    QList<bool> switches;

private:
    bool m_active = false;
};

} // namespace belvox::test
