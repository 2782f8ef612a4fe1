#pragma once

#include <QObject>

namespace belvox {

// The play-order flags read at the end of each track: randomPlay picks a random item next,
// loopPlay starts again at the first item after the last; neither stops after the last.
// The start of a programme sets them from its play mode.
class PlayOrder : public QObject
{
    Q_OBJECT
public:
    explicit PlayOrder(QObject *parent = nullptr) : QObject(parent) {}

    bool randomPlay() const { return m_random; }
    bool loopPlay() const { return m_loop; }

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

signals:
    void changed();

private:
    bool m_random = false;
    bool m_loop = false;
};

} // namespace belvox
