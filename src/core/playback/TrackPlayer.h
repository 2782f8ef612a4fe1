#pragma once

#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTimer>

#include <memory>

namespace belvox {

class LengthJob;
class LengthService;
class MediaDevice;
class Mp3Engine;
class PlayList;
class PlayOrder;

// Plays the play list one track at a time: MP3 and WAV files on the MP3 engine, WMA and MID
// files on the media device (see audioKindOf()). A one-second timer counts the seconds of a
// track; when the count reaches the track's length, or the engine reports that the track has
// ended, the next item is chosen by the play order, or playback stops. A track the engine
// reports as broken off is passed over like an ended one.
//
// Gapless: while a track plays, the item that follows it by the play order is handed to the
// engine (queueNext()) when the same engine plays it; the engine then goes on to it at the
// very sample the current one ends, and says so (nextStarted()), and that is the end of the
// track here: the count of seconds waits for it instead of starting the next track itself.
// A change of the list or of the play order hands the engine the new follower.
//
// "播放" and "暂停" behave as latching buttons: "播放" stays down from its press until "暂停"
// or "结束", "暂停" from its press until "播放" or "结束"; the window shows them so.
class TrackPlayer : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, Playing, Paused };
    // How "播放" starts the current item: anew, or from the engine's cue when it holds that
    // item (a programme made ready ahead of its start).
    enum class Start { Now, FromCue };

    TrackPlayer(PlayList &playList, PlayOrder &order, Mp3Engine &mp3, MediaDevice &device,
                QObject *parent = nullptr);
    ~TrackPlayer() override;

    // Where the lengths of the tracks it starts are measured: on the service's workers, so
    // that a start waits for no measuring (the track's seconds are counted meanwhile, and it
    // ends no sooner than its length is known or its engine reports its end). Without one
    // (and for "打开", which must know at once), on this thread.
    void setLengthService(LengthService *lengths) { m_lengths = lengths; }

    // "播放": resumes when paused, else starts the current item (again from its beginning
    // when it plays). false: empty list, no current item (errorReported()), or a track that
    // cannot be started.
    // From a cue, cuedFollowers are the items the cue has queued to follow its first, in order.
    bool playOrResume(Start how = Start::Now, const QList<int> &cuedFollowers = {});
    // "暂停": pauses a track that plays.
    void pause();
    // "结束": stops and resets; does nothing unless a track was started.
    void stop();
    // "上一首": the item before the current one; the first item starts again; with nothing
    // current the last item plays.
    void playPrevious();
    // "下一首": the item after the current one; the last item starts again.
    void playNext();
    // Double click on the play list: plays the current item.
    void playCurrentItem();
    // "打开" with the chosen file (empty = cancelled): plays it and appends it to the list.
    // A file whose length reads as 0 plays for a tick and is not kept in the list.
    void openAndPlay(const QString &path);

    // One second of the track timer (Timer1): counts, or ends the track.
    void tickSecond();
    // A random index of the play list other than the excluded one; the only index of a
    // one-item list; -1 for an empty list.
    int randomOther(int excluded);
    // The same for a list of `count` items.
    int randomOtherOf(int count, int excluded);
    // The items that follow `current` in a list of `count` items by the play order, as many
    // as the engine is given ahead (fewer where the list ends); a random order draws them.
    QList<int> followersOf(int current, int count);
    // How many items are handed to the engine ahead of the one that plays.
    static constexpr int FollowersAhead = 8;
    // Makes randomOther() repeatable.
    void seedRandom(quint32 seed) { m_random.seed(seed); }

    State state() const;
    QString currentFileName() const { return m_fileName; }
    // A track was started and "结束" has not been pressed since (the natural end of the list
    // leaves it set).
    bool playing() const { return m_playing; }
    bool onMp3Engine() const { return m_mp3Engine; }
    int elapsedSecs() const { return m_elapsedSecs; }
    int totalSecs() const { return m_totalSecs; }
    bool playButtonDown() const { return m_playDown; }
    bool pauseButtonDown() const { return m_pauseDown; }
    bool timerActive() const { return m_timer.isActive(); }
    // The index of the item handed to the engine to follow the current track; -1: none.
    int queuedIndex() const { return m_queued.isEmpty() ? -1 : m_queued.first().index; }

signals:
    // The state, the times or the buttons changed.
    void changed();
    // An error the window reports in its error box.
    void errorReported(const QString &message);
    // Every track of the list broke off in its engine, one after the other: playback has
    // stopped with nothing left to play.
    void everyTrackFailed();

private:
    // Starts the current file name after checking that an engine plays it.
    bool startIfPlayable();
    // Starts the current file name on the engine its kind selects.
    bool startOnEngine(bool fromCue = false, const QList<int> &cuedFollowers = {});
    // Hands the engine of the current track the items that follow it by the play order.
    void queueFollowing();
    // Hands the engine m_queued, as far as its first item that another engine plays.
    void sendQueue();
    void nextTrackStarted(bool mp3Engine, const QString &path);
    // Reads the track's length, or has it measured; a track of length 0 is removed from the
    // list.
    void readTrackLength();
    void takeTrackLength(int seconds);
    // The end of a track: the next item by the play order, or stopAtEnd().
    void advanceToNextTrack();
    // The end of the list: idle, the track's times reset.
    void stopAtEnd();
    // Sets the current file name to the current item and plays it.
    void startCurrentItem();
    void failStart(bool closeDevice);
    void engineFinished(bool mp3Engine);
    void engineFailed(bool mp3Engine, const QString &detail);

    PlayList &m_playList;
    PlayOrder &m_order;
    Mp3Engine &m_mp3;
    MediaDevice &m_device;
    QTimer m_timer;
    QRandomGenerator m_random;

    QString m_fileName;
    bool m_playing = false;
    bool m_mp3Engine = false;
    int m_elapsedSecs = 0;
    int m_totalSecs = 0;
    bool m_playDown = false;
    bool m_pauseDown = false;
    // Tracks passed over in a row because their engine broke off; a whole list of them stops.
    int m_brokenInARow = 0;
    // Set while "打开" starts a file that is not in the list yet.
    bool m_opening = false;
    bool m_openedZeroLength = false;
    LengthService *m_lengths = nullptr;
    // The measuring of the current track's length, while it runs.
    std::unique_ptr<LengthJob> m_lengthJob;
    // The items the engine plays after the current track, in order, as the list held them.
    struct Queued
    {
        int index = -1;
        QString item;
    };
    QList<Queued> m_queued;
    // Set while the track that the engine took up becomes the current one.
    bool m_advancing = false;
};

} // namespace belvox
