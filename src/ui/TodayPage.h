#pragma once

#include "store/Programme.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QTableView;

namespace belvox {

class DayBuilder;
class ManualControl;
class PlayListFrame;
class Playback;
class PlayerKeys;
class ProgrammeMenu;
class Prompts;
class Scheduler;
class TodayGridModel;
class TodayHeader;
class TodaySchedule;
class TransportPanel;

// The page "今日播放时间表" (TabSheet1): the date, the clock, today's timetable and the holiday
// notice; the button "手工重导入时间表"; today's schedule in the grid DBGrid4, which moves to a
// programme as it starts and keeps the operator's selection across reloads; the play list
// GroupBox1 and the transport Panel1; the right-click menu PopupMenu1 on the grid, the play
// list frame and the transport panel, which acts on the programme selected in the grid.
class TodayPage : public QWidget
{
    Q_OBJECT
public:
    struct Deps
    {
        TodaySchedule &today;
        TodayHeader &header;
        DayBuilder &days;
        Scheduler &scheduler;
        ManualControl &manual;
        Playback &playback;
        Prompts &prompts;
    };

    explicit TodayPage(Deps deps, QWidget *parent = nullptr);

    QTableView *grid() const { return m_grid; }
    // The programme selected in the grid; none when the grid is empty.
    std::optional<Programme> selectedProgramme() const;
    ProgrammeMenu *programmeMenu() const { return m_menu; }
    PlayListFrame *playListFrame() const { return m_playList; }
    TransportPanel *transportPanel() const { return m_transport; }

signals:
    // "隐藏主界面到右下角" and "退出" of the right-click menu.
    void hideRequested();
    void exitRequested();

private:
    void showTexts();
    void selectRow(int row);
    void keepSelectionAcrossReload();
    void sizeColumns();
    void followPanels();

    Deps m_d;
    QLabel *m_lrq;
    QLabel *m_lsj;
    QLabel *m_lsjb;
    QLabel *m_ljrts;
    QPushButton *m_reimport;
    TodayGridModel *m_model;
    QTableView *m_grid;
    PlayListFrame *m_playList;
    TransportPanel *m_transport;
    ProgrammeMenu *m_menu;
    PlayerKeys *m_keys;
    int m_selectedIid = 0;
};

} // namespace belvox
