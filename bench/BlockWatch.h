#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace belvox::bench {

// How long the thread's event loop was blocked while watched: the longest gap between the
// beats of a 5 ms timer on it, less the 5 ms.
class BlockWatch
{
public:
    BlockWatch()
    {
        m_beat.setInterval(5);
        QObject::connect(&m_beat, &QTimer::timeout, [this] {
            const double gap = m_sinceBeat.nsecsElapsed() / 1e6;
            m_longestMs = std::max(m_longestMs, gap - m_beat.interval());
            ++m_beats;
            m_sinceBeat.restart();
        });
    }
    void start()
    {
        m_sinceBeat.start();
        m_beat.start();
    }
    void stop() { m_beat.stop(); }
    double longestBlockMs() const { return m_longestMs; }
    int beats() const { return m_beats; }

private:
    QTimer m_beat;
    QElapsedTimer m_sinceBeat;
    double m_longestMs = 0;
    int m_beats = 0;
};

} // namespace belvox::bench
