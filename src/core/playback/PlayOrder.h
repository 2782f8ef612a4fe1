#pragma once

#include "Colours.h"

#include <QObject>

namespace belvox {

// The play-order flags read at the end of each track: randomPlay picks a random item next,
// loopPlay starts again at the first item after the last; neither stops after the last.
// Also the hidden "loop" button, whose caption colour shows loopPlay (red on, green off).
class PlayOrder : public QObject
{
    Q_OBJECT
public:
    explicit PlayOrder(QObject *parent = nullptr) : QObject(parent) {}

    bool randomPlay() const { return m_random; }
    bool loopPlay() const { return m_loop; }

    // Set by the start of a programme; the loop caption keeps its colour.
    void setRandomPlay(bool on)
    {
        if (on == m_random)
            return;
        m_random = on;
        emit changed();
    }
    void setLoopPlay(bool on)
    {
        if (on == m_loop)
            return;
        m_loop = on;
        emit changed();
    }

    // The hidden button "loop": toggles loopPlay and colours its caption.
    void loopClick() { loopCheckBoxClick(!m_loop); }
    quint32 loopCaptionColour() const { return m_loopColour; }

    // The control window: its "循环播放" check box, and the radio buttons "顺序播放" (clears
    // randomPlay) and "随机播放" (inverts it).
    void loopCheckBoxClick(bool checked)
    {
        m_loopColour = checked ? Colour::Red : Colour::Green;
        m_loop = checked;
        emit changed();
    }
    void sequentialRadioClick() { setRandomPlay(false); }
    void randomRadioClick() { setRandomPlay(!m_random); }

signals:
    void changed();

private:
    bool m_random = false;
    bool m_loop = false;
    quint32 m_loopColour = Colour::Green;
};

} // namespace belvox
