#pragma once

#include "ports/ProgrammePlayer.h"
#include "ports/Prompts.h"
#include "ports/System.h"
#include "store/Dbhouse.h"

#include <QObject>

namespace belvox {

class AsRunLog;
class Scheduler;

// The operator's hand on today's schedule: the context menu of today's page (play the selected
// programme, stop it, interrupt for the manual player, switch automatic play off and on) and
// the double click that opens a programme's source. Never touches the running programme of
// the scheduler or the rows' status.
class ManualControl : public QObject
{
    Q_OBJECT
public:
    ManualControl(Scheduler &scheduler, Tdbhouse &db, ProgrammePlayer &player, System &system,
                  AsRunLog &log, QObject *parent = nullptr);

    // "手动播放此节目": plays the grid's current row now.
    void n3Click();
    // "停止手动播放节目"
    void n21Click();
    // "人工插播音乐": stops the sound, empties the play list, then asks for the manual player.
    void n23Click();
    // "停止自动播放": a check item.
    void n25Click();
    // Double click on today's grid: opens the row's source in the file manager (or browser).
    void dbGrid4DblClick();

    bool n23Enabled() const { return m_n23Enabled; }
    bool n25Enabled() const { return m_n25Enabled; }
    bool n25Checked() const { return m_n25Checked; }

signals:
    void stateChanged();
    // The window opens the manual player modally when this arrives.
    void manualPlayerRequested();

private:
    void stopSound();
    void setEnabled(bool n23, bool n25);

    Scheduler &m_scheduler;
    Tdbhouse &m_db;
    ProgrammePlayer &m_player;
    System &m_system;
    AsRunLog &m_log;
    bool m_n23Enabled = true;
    bool m_n25Enabled = true;
    bool m_n25Checked = false;
};

} // namespace belvox
