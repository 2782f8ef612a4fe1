#pragma once

#include "store/Programme.h"
#include "store/Result.h"

#include <QObject>

#include <functional>
#include <optional>

namespace belvox {

class EventHub;
class ProgrammePlayer;
class Scheduler;
class System;
class TodayHeader;

// The operator's hand on today's schedule: the context menu of today's page (play the selected
// programme, stop it, interrupt for the manual player, switch automatic play off and on) and
// the double click that opens a programme's source. The window passes the programme selected
// in today's grid (none when the grid is empty). Never touches the scheduler's running
// programme or the rows' status.
class ManualControl : public QObject
{
    Q_OBJECT
public:
    ManualControl(Scheduler &scheduler, TodayHeader &header, ProgrammePlayer &player,
                  System &system, EventHub &events, QObject *parent = nullptr);

    // "手动播放此节目": plays the selected programme now, at the current volume. Fails when
    // its source cannot be read, and during an emergency.
    Result<void> playNow(const std::optional<Programme> &selected);
    // "停止手动播放节目"
    void stopManualPlay();
    // "人工插播音乐": stops the sound, empties the play list, then asks for the manual player.
    void interruptForManualPlayer();
    // "停止自动播放": a check item.
    void toggleAutoPlay();
    // Double click on today's grid: opens the programme's source in the file manager (or the
    // browser). A relative file or folder is taken from the program folder; false when it
    // could not be opened.
    bool openSource(const std::optional<Programme> &selected);
    // Resolves a relative file or folder source (the program folder's rule); none: as stored.
    void setPathResolver(std::function<QString(const QString &)> resolve)
    {
        m_resolve = std::move(resolve);
    }

    // The programme played by hand ("手动播放此节目") until "停止手动播放节目" or
    // "人工插播音乐".
    const std::optional<Programme> &manualProgramme() const { return m_manualProgramme; }

    // The enabled state of "人工插播音乐" and "停止自动播放", and the check of the latter.
    bool interruptEnabled() const { return m_interruptEnabled; }
    bool autoPlaySwitchEnabled() const { return m_autoPlaySwitchEnabled; }
    bool autoPlayOff() const { return m_autoPlayOff; }

signals:
    void stateChanged();
    // The window opens the manual player modally when this arrives.
    void manualPlayerRequested();

private:
    void stopSound();
    void enableItems(bool enabled);

    Scheduler &m_scheduler;
    TodayHeader &m_header;
    ProgrammePlayer &m_player;
    System &m_system;
    EventHub &m_events;
    bool m_interruptEnabled = true;
    bool m_autoPlaySwitchEnabled = true;
    bool m_autoPlayOff = false;
    std::optional<Programme> m_manualProgramme;
    std::function<QString(const QString &)> m_resolve;
};

} // namespace belvox
