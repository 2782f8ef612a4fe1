#pragma once

#include "CursorList.h"
#include "RecordOption.h"

#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimer>

namespace belvox {

class MediaDevice;
class OutputVolume;

// The manual player: its own list of files played one after another on a media device, four
// play modes for the end of a track, progress once a second, mute, and recording from the
// sound input into a wave file on a second media device.
//
// States: Closed (new, nothing chosen yet), ListLoaded (files were added), Playing (the tick
// runs), Paused (the tick is off), Stopped (after stop(), open(), or the end of the list in
// Order mode). Operations that can fail return false and leave the reason in errorString().
class ManualPlayer : public QObject
{
    Q_OBJECT
public:
    enum class State { Closed, ListLoaded, Playing, Paused, Stopped };
    // What happens at the end of a track: a random entry, the next one and round again, the
    // same one again, the next one until the last.
    enum class PlayMode { Random, Loop, SingleLoop, Order };

    struct Entry
    {
        QString name; // the file name without its folder
        QString path; // the full path as chosen, blanks trimmed
    };

    static constexpr int kTickMs = 1000;
    // An entry that cannot be started.
    static QString cannotStartMessage() { return QStringLiteral("目前视频文件只能播放mpg"); }
    // Pause, seek or stop recording with nothing open.
    static QString notOpenMessage() { return QStringLiteral("没有打开的文件"); }

    // The devices must outlive the player.
    ManualPlayer(MediaDevice &player, MediaDevice &recorder, OutputVolume &output,
                 QObject *parent = nullptr);
    // Ends a recording in progress (the file is kept, complete) and stops playing.
    ~ManualPlayer() override;

    const CursorList<Entry> &entries() const { return m_list; }
    int count() const { return m_list.count(); }

    // Replaces the list with the chosen files (none chosen: the list stays), then stops.
    void open(const QStringList &files);
    // Appends the chosen files, skipping any path already in the list (exact comparison).
    // While a track plays or is paused it goes on; otherwise the state becomes ListLoaded.
    void addFiles(const QStringList &files);

    // From Stopped or ListLoaded: starts the first entry; from Paused: resumes.
    bool play();
    // Pauses a playing track; false when no file is open.
    bool pause();
    // Stops a track (stopped() when one was open); the state becomes Stopped in any case.
    void stop();
    // The neighbouring entry; nothing at the end of the list.
    bool next();
    bool previous();
    // Plays the entry at that index; nothing when there is none.
    bool playIndex(int index);
    // Plays the first entry with that name, letter case ignored.
    bool playByName(const QString &name);

    QString currentName() const;
    // "position/length", each as formatTime() shows it.
    QString timeText() const;
    quint32 length() const;
    quint32 position() const;
    // Seeks; false when no file is open.
    bool setPosition(quint32 ms);

    // The output level word (low 16 bits left, high 16 bits right).
    quint32 volume() const;
    bool setVolume(quint32 word);
    // Muting sets the output to 0; unmuting leaves the output as it is.
    void setMute(bool mute);
    bool muted() const { return m_muted; }

    // Records into recordOption().recordingPath(), replacing a file of that name.
    bool startRecording();
    // Ends the recording and completes the file; false when nothing was recording (or the
    // recording broke off) or the file could not be completed.
    bool stopRecording();
    bool recording() const;
    // The file of the last recording started.
    QString recordingPath() const { return m_recordingPath; }

    // A time for display: for a file name ending in "mpg" a count of seconds as
    // "H:MM:SS" (hours with as many digits as needed), otherwise milliseconds as "HH:MM:SS".
    static QString formatTime(quint32 value, const QString &fileName);

    State state() const { return m_state; }
    bool atFirst() const { return m_atFirst; }
    bool atLast() const { return m_atLast; }
    bool tickRunning() const { return m_tickTimer.isActive(); }
    PlayMode playMode() const { return m_playMode; }
    void setPlayMode(PlayMode mode) { m_playMode = mode; }
    RecordOption &recordOption() { return m_recordOption; }
    const RecordOption &recordOption() const { return m_recordOption; }
    QString errorString() const { return m_error; }

    // One tick: at the end of a track the play mode chooses what follows; then progress().
    void tick();
    // Makes Random mode repeatable.
    void seedRandom(quint32 seed) { m_random.seed(seed); }

signals:
    // A new track has started.
    void trackChanged();
    // A playing or paused track was stopped.
    void stopped();
    // Every second while a track plays.
    void progress(quint32 position, quint32 length);
    // The tick could not start the next track (errorString()); the player has stopped.
    void failed(const QString &message);

private:
    bool startCurrent();
    void appendFiles(const QStringList &files);
    quint32 displayUnits(quint32 ms) const;

    MediaDevice &m_player;
    MediaDevice &m_recorder;
    OutputVolume &m_output;
    CursorList<Entry> m_list;
    RecordOption m_recordOption;
    QTimer m_tickTimer;
    QRandomGenerator m_random;
    State m_state = State::Closed;
    PlayMode m_playMode = PlayMode::Order;
    bool m_atFirst = true;
    bool m_atLast = true;
    bool m_muted = false;
    QString m_error;
    QString m_recordingPath;
};

} // namespace belvox
