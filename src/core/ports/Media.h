#pragma once

#include "SoundWindow.h"

#include <QObject>
#include <QString>
#include <QStringList>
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
//
// Beside the track that plays it can hold one cue: the first track of the programme that
// starts next, built and prerolled ahead and set to sound at the programme's start moment on
// its own (the sink's clock follows the wall clock), so that the start waits for nothing.
// A cue is not touched by start(), stop() or prepare(); only cue(), dropCue() and
// startCued() change it.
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

    // Makes a track ready ahead of its start and sets it to sound at window.start (when that
    // is still ahead once it is ready) at the output level `levelWord`, which the programme
    // sets at its start; until startCued() takes it, the output level set meanwhile does not
    // reach it. `next` is queued on it as queueNext() queues tracks: a cue reads ahead from the
    // moment it is made, so what follows it must be known then. Returns at once and replaces
    // the cue held before; cueFailed() tells when it cannot be made ready (it is dropped then).
    // What plays now goes on untouched.
    virtual void cue(const QString &path, const QStringList &next, const SoundWindow &window,
                     quint32 levelWord)
    {
        Q_UNUSED(path);
        Q_UNUSED(next);
        Q_UNUSED(window);
        Q_UNUSED(levelWord);
    }
    virtual void dropCue() {}
    // Takes the cue when it holds this path: what played stops, and the cued track sounds from
    // its moment (at once when that has passed). false when no cue of this path is held; then
    // nothing changed.
    virtual bool startCued(const QString &path)
    {
        Q_UNUSED(path);
        return false;
    }
    // Sound stops at this moment of the wall clock (the programme's end), for the track that
    // plays and those started after it; invalid: tracks play to their end.
    virtual void setStopMoment(const QDateTime &at) { Q_UNUSED(at); }
    // The tracks to play after the current one, in order, each straight after the one before
    // in the same stream without a gap; empty: none. A track is taken up once the one before
    // it has been read, which for a short track is long before it is heard: those at the front
    // of `paths` that were taken up already stay as they are, the rest replaces what was
    // queued. false when the engine cannot (the player then starts the next track itself once
    // this one has finished).
    virtual bool queueNext(const QStringList &paths)
    {
        Q_UNUSED(paths);
        return false;
    }

signals:
    void finished();
    void failed(const QString &detail);
    // The cue could not be made ready; it is dropped.
    void cueFailed(const QString &path, const QString &detail);
    // The queued track has begun to sound, the one before it having ended: it is the current
    // track now (a failure that follows is its own).
    void nextStarted(const QString &path);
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

    // A cue, a stop moment and a queued next track, as the MP3 engine has them: playCued()
    // takes the cue when it holds this path (the device is then open on it and playing).
    virtual void cue(const QString &path, const QStringList &next, const SoundWindow &window,
                     quint32 levelWord)
    {
        Q_UNUSED(path);
        Q_UNUSED(next);
        Q_UNUSED(window);
        Q_UNUSED(levelWord);
    }
    virtual void dropCue() {}
    virtual bool playCued(const QString &path)
    {
        Q_UNUSED(path);
        return false;
    }
    virtual void setStopMoment(const QDateTime &at) { Q_UNUSED(at); }
    virtual bool queueNext(const QStringList &paths)
    {
        Q_UNUSED(paths);
        return false;
    }

signals:
    void finished();
    void failed(const QString &detail);
    void cueFailed(const QString &path, const QString &detail);
    void nextStarted(const QString &path);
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

    // The stream of the programme that starts next, connected and prerolled ahead and set to
    // sound at window.start, as the MP3 engine's cue. playCued() plays it when it is for the
    // address set now (false otherwise, and nothing changed); stop() leaves it alone.
    virtual void cue(const QString &url, const SoundWindow &window, quint32 levelWord)
    {
        Q_UNUSED(url);
        Q_UNUSED(window);
        Q_UNUSED(levelWord);
    }
    virtual void dropCue() {}
    virtual bool playCued() { return false; }
    // Sound stops at this moment; invalid: plays until stopped.
    virtual void setStopMoment(const QDateTime &at) { Q_UNUSED(at); }
    // Told on the player's thread when a cue could not be made ready (it is dropped).
    void setCueFailureListener(std::function<void(const QString &detail)> listener)
    {
        m_cueListener = std::move(listener);
    }

protected:
    void notifyStateChanged()
    {
        if (m_listener)
            m_listener();
    }
    void notifyCueFailed(const QString &detail)
    {
        if (m_cueListener)
            m_cueListener(detail);
    }

private:
    std::function<void()> m_listener;
    std::function<void(const QString &)> m_cueListener;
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
