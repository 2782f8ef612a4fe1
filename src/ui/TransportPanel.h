#pragma once

#include <QFrame>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;

namespace belvox {

class Playback;
class Prompts;

// Panel1, the track player's controls under the play list: "播放", "暂停", "结束", "上一首",
// "下一首", the progress gauge jindu, the volume slider TrackBar1 (0..169), the total and the
// elapsed time (Edit1, Edit2, read-only). The captions of "播放" and "暂停" show whether the
// buttons are down: red while down, teal at rest.
class TransportPanel : public QFrame
{
    Q_OBJECT
public:
    TransportPanel(Playback &playback, Prompts &prompts, QWidget *parent = nullptr);

    QLineEdit *edit1() const { return m_edit1; }
    QLineEdit *edit2() const { return m_edit2; }

    // Mirrors the player's state into the controls.
    void refresh();

private:
    Playback &m_playback;
    Prompts &m_prompts;
    QPushButton *m_play;
    QPushButton *m_pause;
    QPushButton *m_stop;
    QPushButton *m_previous;
    QPushButton *m_next;
    QProgressBar *m_gauge;
    QSlider *m_volume;
    QLineEdit *m_edit1;
    QLineEdit *m_edit2;
};

} // namespace belvox
