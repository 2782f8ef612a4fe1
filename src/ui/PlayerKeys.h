#pragma once

#include <QObject>

namespace belvox {

class Playback;
class Prompts;
class TodaySchedule;

// The track player's keys, alike on the play list and the two time boxes: Delete empties the
// play list, Ctrl+A loads today's programmes, Ctrl+C stops, Ctrl+L and Ctrl+N go to the
// previous and next item, Ctrl+O opens a file, Ctrl+P pauses, Ctrl+T shows the effects strip
// (and closes it again), Enter plays. "Ctrl+" means Ctrl alone, without Shift or Alt.
class PlayerKeys : public QObject
{
    Q_OBJECT
public:
    PlayerKeys(Playback &playback, TodaySchedule &today, Prompts &prompts,
               QObject *parent = nullptr);

    void watch(QObject *widget);

    // "打开": plays a file chosen in the file dialog and appends it to the play list.
    void openFile();

signals:
    void effectsStripToggled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // true when the key was one of ours.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);

    Playback &m_playback;
    TodaySchedule &m_today;
    Prompts &m_prompts;
};

} // namespace belvox
