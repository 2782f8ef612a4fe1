#pragma once

#include "Colours.h"

#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTimer>

namespace belvox {

class MediaDevice;
class Mp3Engine;
class PlayList;
class PlayOrder;

// Plays the play list one track at a time: MP3 and WAV files on the MP3 engine, WMA and MID
// files on the media device. Timer1 counts the seconds of a track; when the count reaches the
// track's length the next item is chosen by the play order, or playback stops. The end of a
// track is known only from that count, never from the engines.
//
// Idle: Timer1 off, no current file name. Playing: Timer1 on. Paused: Timer1 off, the caption
// of "暂停" red. The displayed state (Edit1, Edit2, the gauge, the captions' colours, the
// application title) is kept here; changed() and titleChanged() tell the window.
class TrackPlayer : public QObject
{
    Q_OBJECT
public:
    TrackPlayer(PlayList &playList, PlayOrder &order, Mp3Engine &mp3, MediaDevice &device,
                QObject *parent = nullptr);

    // Operations. The start steps return false where the operation ends silently.
    // "播放": resumes when paused, else starts the current item (again from its beginning
    // when it plays). false: empty list, no current item (errorReported()), or a track that
    // cannot be started.
    bool BitBtn2Click();
    // "暂停": pauses a track that plays.
    void BitBtn3Click();
    // "结束": stops and resets; does nothing unless a track was started.
    void BitBtn4Click();
    // "上一首" (also Ctrl+L): the item before the current one; the first item starts again;
    // with nothing current the last item plays.
    void BitBtn29Click();
    // "下一首": the item after the current one; the last item starts again.
    void nextClick();
    // Double click on the play list: plays the current item.
    void CheckListBox1DblClick();
    // "打开" with the chosen file (empty = cancelled): plays it and appends it to the list.
    // A file whose length reads as 0 plays for a tick and is not kept in the list.
    void BitBtn1Click(const QString &path);

    // Steps, public for the window and for tests.
    // Starts the current file name after checking its extension.
    bool play();
    // Starts the current file name on the engine its extension selects.
    bool form3mp3();
    // Reads the track's length; a track of length 0 is removed from the list.
    bool time();
    // Shows elapsedSecs in Edit2.
    void time2();
    // One second of Timer1.
    void Timer1Timer();
    // The end of a track: the next item by the play order, or stopAll.
    void advance();
    void stopAll();
    // A random index of the play list other than the excluded one; the only index of a
    // one-item list; -1 for an empty list.
    int randomOther(int excluded);
    // Makes randomOther() repeatable.
    void seedRandom(quint32 seed) { m_random.seed(seed); }

    // State.
    QString currentFileName() const { return m_fileName; }
    bool playing() const { return m_playing; }
    bool mp3Engine() const { return m_mp3Engine; }
    int elapsedSecs() const { return m_elapsedSecs; }
    int totalSecs() const { return m_totalSecs; }
    QString totalText() const { return m_totalText; }
    QString edit1Text() const { return m_edit1; }
    QString edit2Text() const { return m_edit2; }
    int gaugeMax() const { return m_gaugeMax; }
    int gaugeValue() const { return m_gaugeValue; }
    quint32 playCaptionColour() const { return m_playColour; }
    quint32 pauseCaptionColour() const { return m_pauseColour; }
    bool paused() const { return m_pauseColour == Colour::Red; }
    bool timer1Active() const { return m_timer1.isActive(); }
    QTimer &timer1() { return m_timer1; }

    // The application title; toggles its "music" prefix every second while a track plays.
    QString title() const { return m_title; }
    void setTitle(const QString &title);

    // Whether a path has one of the extensions the engines play.
    static bool isPlayable(const QString &path);

signals:
    void changed();
    void titleChanged(const QString &title);
    // An error the window reports in its error box.
    void errorReported(const QString &message);

private:
    // Sets the current file name to the current item and plays it.
    void startCurrentItem();
    void failStart(bool closeDevice);
    void setFileName(const QString &name);

    PlayList &m_playList;
    PlayOrder &m_order;
    Mp3Engine &m_mp3;
    MediaDevice &m_device;
    QTimer m_timer1;
    QRandomGenerator m_random;

    QString m_fileName;
    bool m_playing = false;
    bool m_mp3Engine = false;
    int m_elapsedSecs = 0;
    int m_totalSecs = 0;
    QString m_totalText;
    QString m_edit1;
    QString m_edit2;
    int m_gaugeMax = 0;
    int m_gaugeValue = 0;
    quint32 m_playColour = Colour::Teal;
    quint32 m_pauseColour = Colour::Teal;
    QString m_title;
    // Set while "打开" starts a file that is not in the list yet.
    bool m_opening = false;
    bool m_openedZeroLength = false;
};

} // namespace belvox
