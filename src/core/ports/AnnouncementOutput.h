#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

namespace belvox {

// The priority lane's own player: one file at a time, at a level of its own that the output
// level set meanwhile (a programme's volume, the manual player's mute) does not touch. It
// reports, from the event loop, when its sound has begun (sounding()), and its end
// (finished()) or why it broke off (failed(); it is idle again then).
class AnnouncementOutput : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~AnnouncementOutput() override = default;

    // Starts a file at the level word (low 16 bits left, high 16 bits right) and returns at
    // once; false (with errorString()) when it cannot be started. Stops what it played.
    virtual bool play(const QString &path, quint32 levelWord) = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual QString errorString() const = 0;

signals:
    void sounding();
    void finished();
    void failed(const QString &detail);
};

// Speaks a text into a wave file, off the caller's thread, so that a spoken announcement is
// a file before it airs. rendered() follows each render() from the event loop.
class SpeechSynth : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~SpeechSynth() override = default;

    // Starts rendering and returns at once; `ticket` comes back with the outcome.
    virtual void render(int ticket, const QString &text, const QString &wavPath) = 0;

signals:
    // ok: the file is complete; otherwise detail says why not (the tool's own words).
    void rendered(int ticket, bool ok, const QString &detail);
};

} // namespace belvox
