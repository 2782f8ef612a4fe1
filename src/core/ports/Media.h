#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace belvox {

// Where a playing facility reports what went wrong after a call had already returned
// (a file that turned out unreadable, a stream that broke off, a device that went away).
// source: the file or address; detail: what happened.
using MediaFailureHandler = std::function<void(const QString &source, const QString &detail)>;

// Plays MP3 and WAV files. Reports what becomes of the track it started last: finished() when
// it has played to its end, failed() when it broke off (the engine is idle again). Either
// comes from the event loop, never from inside a call to the engine.
class Mp3Engine : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~Mp3Engine() override = default;
    // Stops whatever plays and prepares the engine for the next track.
    virtual void prepare() = 0;
    // Starts a track and returns at once; false when it cannot be started.
    virtual bool start(const QString &path) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    // Length of a file in whole seconds, 0 when it cannot be read.
    virtual int lengthSeconds(const QString &path) = 0;

signals:
    void finished();
    void failed(const QString &detail);
};

// Plays WMA and MID files, measures lengths, and records (manual player). Reports, from the
// event loop, the end of what it plays (finished()) and an error after open() had succeeded
// (failed(); the device is then stopped).
class MediaDevice : public QObject
{
    Q_OBJECT
public:
    enum class Mode { NotOpen, Stopped, Playing, Paused, Recording };
    struct RecordFormat
    {
        int sampleRate = 22050;
        int channels = 1;
        int bitsPerSample = 16; // 8 or 16
    };

    using QObject::QObject;
    ~MediaDevice() override = default;
    virtual void setFileName(const QString &path) = 0;
    virtual QString fileName() const = 0;
    // Closes a device left open, then opens the file; false (with errorString) on failure.
    virtual bool open() = 0;
    // Starts, or continues after stop(); returns at once.
    virtual bool play() = 0;
    // Halts and keeps the position.
    virtual void stop() = 0;
    // Toggles between playing and paused.
    virtual void pause() = 0;
    virtual void close() = 0;
    virtual Mode mode() const = 0;
    virtual quint32 lengthMs() = 0;
    virtual quint32 positionMs() = 0;
    virtual void setPositionMs(quint32 ms) = 0;
    // Recording into the file name from the sound input.
    virtual bool startRecording(const RecordFormat &format) = 0;
    // Ends the recording and writes the file; false on failure.
    virtual bool save() = 0;
    virtual QString errorString() const = 0;

signals:
    void finished();
    void failed(const QString &detail);
};

// Plays a broadcast address, and says truthfully how the stream fares.
class UrlPlayer
{
public:
    enum class State {
        Stopped,    // nothing asked for, stopped, or a stream of known length played to its end
        Connecting, // asked for, no sound yet
        Playing,    // sound comes
        Retrying,   // the last attempt failed; the next follows after retryIntervalMs()
    };

    virtual ~UrlPlayer() = default;
    virtual void setUrl(const QString &url) = 0;
    virtual QString url() const = 0;
    // Starts the stream and returns at once.
    virtual void play() = 0;
    virtual void stop() = 0;
    // From play() until stop() (or the end of a stream of known length).
    virtual bool isPlaying() const = 0;

    virtual State state() const { return isPlaying() ? State::Playing : State::Stopped; }
    // Attempts that failed in a row since the stream last played.
    virtual int failedAttempts() const { return 0; }
    virtual int retryIntervalMs() const { return 3000; }

    // Told on the player's thread whenever state() or failedAttempts() changes.
    void setStateListener(std::function<void()> listener) { m_listener = std::move(listener); }

protected:
    void notifyStateChanged()
    {
        if (m_listener)
            m_listener();
    }

private:
    std::function<void()> m_listener;
};

// The output level word: low 16 bits left channel, high 16 bits right channel (0..65535).
class OutputVolume
{
public:
    virtual ~OutputVolume() = default;
    // false when the level cannot be set.
    virtual bool setLevelWord(quint32 word) = 0;
    virtual quint32 levelWord() const = 0;
};

// Measures an audio file without playing it; nullopt when it cannot be read.
class MediaLengthProbe
{
public:
    virtual ~MediaLengthProbe() = default;
    virtual std::optional<qint64> lengthMs(const QString &path) = 0;
};

} // namespace belvox
