#pragma once

#include "CursorList.h"
#include "RecordOption.h"
#include "ports/Media.h"

#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace belvox {

class DurableFile;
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
    // A video file other than ".mpg", which cannot be started.
    static QString cannotStartMessage() { return QStringLiteral("目前视频文件只能播放mpg"); }
    // Why an entry cannot be started, with its path: cannotStartMessage() for a video file
    // other than ".mpg", else "无法播放文件：" and the reason (missing, unreadable, empty, or a
    // format that does not play).
    static QString cannotStartMessageFor(const QString &path);
    static bool isVideoFile(const QString &path);
    // Pause or seek with nothing open.
    static QString notOpenMessage() { return QStringLiteral("没有打开的文件"); }
    // "停止" of the recording with none in progress.
    static QString notRecordingMessage() { return QStringLiteral("没有正在进行的录音"); }
    // The sound input cannot be used.
    static QString noRecordingDeviceMessage() { return QStringLiteral("没有可用的录音设备"); }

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

    // Records for recordOption().recordingPath(). The sound goes into a temporary file in
    // the same folder, which takes the name only when the recording has ended with sound in
    // it: a file of that name stays as it was until then. false when it cannot start
    // (errorString(), and recordingFailed()).
    bool startRecording();
    // Ends the recording and puts the file in place; false when nothing was recording
    // (notRecordingMessage()) or the recording failed (recordingFailed()).
    bool stopRecording();
    // Whether a recording runs; one that broke off is noticed at once when the device says so,
    // else by checkRecording().
    bool recording() const;
    // Notices a recording that the device ended by itself (the sound input went away).
    void checkRecording();
    // The file the last recording was for (also one that could not start).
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
    // A recording could not start, broke off, or could not be completed. message: for the
    // operator, in Chinese, with what was kept; logDetail: the same for the log, with the
    // device's own words as the cause. Never leaves a file that is not a complete wave file,
    // and never touches an earlier file of the name unless the new one has sound.
    void recordingFailed(const QString &message, const QString &logDetail);

private:
    bool startCurrent();
    void appendFiles(const QStringList &files);
    enum class RecordingEnd { Saved, NotCompleted, BrokeOff };
    // Puts the recording in place, or what was recorded where it harms nothing.
    bool finishRecording(RecordingEnd end, const QString &cause);
    void failRecording(const QString &message, const QString &logDetail);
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
    // The file the sound goes into while it records; it takes the recording's name at the end.
    std::unique_ptr<DurableFile> m_recordingFile;
    MediaDevice::RecordFormat m_recordingFormat;
    bool m_recordingActive = false;
};

} // namespace belvox
