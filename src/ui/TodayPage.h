#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTableView;

namespace belvox {

class ManualControl;
class PlayListFrame;
class Playback;
class PlayerKeys;
class ProgrammeMenu;
class Prompts;
class Scheduler;
class Tdbhouse;
class TodayGridModel;
class TransportPanel;

// The page "今日播放时间表" (TabSheet1): the date, the clock, today's timetable and the holiday
// notice; the button "手工重导入时间表"; today's schedule in the grid DBGrid4, whose current
// row is the cursor of the query qjrjm; the play list GroupBox1 and the transport Panel1; the
// right-click menu PopupMenu1 on the grid, the play list frame and the transport panel.
class TodayPage : public QWidget
{
    Q_OBJECT
public:
    TodayPage(Scheduler &scheduler, ManualControl &manual, Tdbhouse &db, Playback &playback,
              Prompts &prompts, QWidget *parent = nullptr);

    QTableView *grid() const { return m_grid; }
    ProgrammeMenu *programmeMenu() const { return m_menu; }
    PlayListFrame *playListFrame() const { return m_playList; }
    TransportPanel *transportPanel() const { return m_transport; }

signals:
    // "隐藏主界面到右下角" and "退出" of the right-click menu.
    void hideRequested();
    void exitRequested();

private:
    void showTexts();
    void followCursor();
    void sizeColumns();
    void followPanels();

    Scheduler &m_scheduler;
    ManualControl &m_manual;
    Tdbhouse &m_db;
    Playback &m_playback;
    Prompts &m_prompts;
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
    bool m_following = false;
};

} // namespace belvox
