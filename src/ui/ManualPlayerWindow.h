#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QListWidget;
class QMenuBar;
class QSlider;
class QTimer;
class QToolButton;

namespace belvox {

class ManualPlayerSound;
class PriorityLane;

class ManualPlayer;
class MediaDevice;
class OutputVolume;
class Prompts;

// TfrnMyPlay "手工播放器": the operator's own list of files played by hand, with a seek bar, the
// time, play/pause, stop, previous, next, a volume slider, mute, the play modes, and recording
// from the sound input. Opened modally; nothing of it survives its closing. Closing stops what
// it plays and finishes a recording in progress.
class ManualPlayerWindow : public QDialog
{
    Q_OBJECT
public:
    struct Deps
    {
        // A new media device; the window takes two, a player and a recorder.
        std::function<std::unique_ptr<MediaDevice>()> createMediaDevice;
        OutputVolume &output;
        Prompts &prompts;
        // The stored position of the main volume slider (0..169).
        int volumePosition = 85;
        // Applies a volume slider position to the output on the channels the balance picks,
        // storing nothing.
        std::function<void(int position)> applyVolumePosition;
        // The files chosen to add (empty: cancelled). Default: a file dialog.
        std::function<QStringList()> chooseFiles = {};
        // The folders offered for a recording. Default: RecordingPrompt::defaultPlaces().
        std::function<QStringList()> recordingPlaces = {};
        // Writes a recording that failed into the as-run log: the file it was for, and what
        // happened ("录音失败：…", with the device's own words as the cause).
        std::function<void(const QString &file, const QString &detail)> logRecordingFailure = {};
        // The lane whose announcements pause the player and let it go on after them; none:
        // not interrupted.
        PriorityLane *lane = nullptr;
    };

    static constexpr quint32 kUnmutedLevelWord = 0x0A000A00;

    explicit ManualPlayerWindow(Deps deps, QWidget *parent = nullptr);
    ~ManualPlayerWindow() override;

    ManualPlayer &player() { return *m_player; }

    // "插播这段录音": the last recording goes on the priority lane.
    void announceRecording();
    // The operations behind the buttons and menus.
    void addFiles();
    void openFiles();
    void playOrPause();
    void stopPlaying();
    // "停止" of the hidden stop button: stops and shows the window as stopped.
    void stopAndShowStopped();
    void previous();
    void next();
    void toggleMute();
    void startRecording();
    void stopRecording();
    // Plays the entry on that line of the list.
    void playLine(int row);
    // The seek bar: the slider's place for a position, and a seek to the slider's place.
    void placeSlider(quint32 position, quint32 length);
    void seekToSlider();
    // One tick of Timer1 (the recording animation).
    void timer1Timer();

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus(QMenuBar *bar);
    QWidget *buildSeekStrip();
    QWidget *buildControlStrip();
    void fillList();
    void onTrackChanged();
    void onProgress(quint32 position, quint32 length);
    void fineVolumeSync();
    void setPlayGlyphs();
    void report(const QString &message);
    void showSavedRecording();
    QToolButton *makeButton(const QString &name, const QString &hint, QWidget *parent);

    Deps m_d;
    std::unique_ptr<MediaDevice> m_playerDevice;
    std::unique_ptr<MediaDevice> m_recorderDevice;
    std::unique_ptr<ManualPlayer> m_player;
    std::unique_ptr<ManualPlayerSound> m_sound;
    bool m_dragging = false;
    int m_grabX = 0; // where the slider was taken, within it
    bool m_shownOnce = false;
    int m_timer1Ticks = 0;

    QFrame *m_panel1;
    QFrame *m_seekBar1;
    QFrame *m_seekBar2;
    QFrame *m_seekBarSlider;
    QToolButton *m_btnVolume;
    QLabel *m_labTime;
    QToolButton *m_bitBtn3;
    QSlider *m_trackBar1;
    QSlider *m_trackBar2;
    QLabel *m_imgRecord;
    QLabel *m_labRecord;
    QToolButton *m_btnPlay;
    QToolButton *m_btnStop;
    QListWidget *m_list;
    QActionGroup *m_modes;
    QTimer *m_timer1;
};

} // namespace belvox
