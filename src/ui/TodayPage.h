#pragma once

#include "store/Programme.h"

#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSplitter;
class QTableView;

namespace belvox {

class DayBuilder;
class FailureNotices;
class ManualControl;
class OnAirBanner;
class OnAirStatus;
class PlayListFrame;
class Playback;
class PlayerKeys;
class ProgrammeMenu;
class ProgrammeStates;
class Prompts;
class Scheduler;
class TodayGridModel;
class TodayHeader;
class TodaySchedule;
class TransportPanel;
class WarningStrip;

// The page "今日播放时间表" (TabSheet1): the date, the clock, today's timetable and the holiday
// notice; the button "手工重导入时间表"; the banner of what is on air and what comes next, and
// the strip of failures not yet acknowledged; today's schedule in the grid DBGrid4, each row
// tinted by what became of its programme, which moves to a programme as it starts and to the
// programme on air (or the next one) when one ends, and keeps the operator's selection across
// reloads; a divider, then the play list GroupBox1 and the transport Panel1; the right-click
// menu PopupMenu1 on the grid, the play list frame and the transport panel, which acts on the
// programme selected in the grid.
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
        OnAirStatus &onAir;
        ProgrammeStates &states;
        FailureNotices &notices;
    };

    explicit TodayPage(Deps deps, QWidget *parent = nullptr);
    // A strip above the header and a button at the header's end (the emergency's), taken
    // over by the page.
    void addTopStrip(QWidget *strip);
    void addHeaderButton(QWidget *button);

    QTableView *grid() const { return m_grid; }
    // The programme selected in the grid; none when the grid is empty.
    std::optional<Programme> selectedProgramme() const;
    OnAirBanner *banner() const { return m_banner; }
    WarningStrip *warningStrip() const { return m_warnings; }
    // Between today's grid and the play list.
    QSplitter *splitter() const { return m_splitter; }
    // The heights of the grid and the play list as shares of the page, kept as the page
    // changes size (until the operator moves the divider).
    void setSplitShares(const QList<int> &shares);

signals:
    // "隐藏主界面到右下角" and "退出" of the right-click menu.
    void hideRequested();
    void exitRequested();
    // Ctrl+T on the play list or the time boxes: the effects strip.
    void effectsStripToggled();

private:
    void showTexts();
    void selectRow(int row);
    // The programme on air, else the next one still to play.
    int rowOnAirOrNext() const;
    void keepSelectionAcrossReload();
    void sizeColumns();
    void followPanels();

    Deps m_d;
    QLabel *m_lrq;
    QLabel *m_lsj;
    QLabel *m_lsjb;
    // "这个时间表没有节目" beside lsjb when today's timetable left the day empty.
    QLabel *m_emptyDay;
    void showEmptyDay();
    QLabel *m_ljrts;
    QPushButton *m_reimport;
    QHBoxLayout *m_headerRow = nullptr;
    TodayGridModel *m_model;
    QTableView *m_grid;
    OnAirBanner *m_banner;
    WarningStrip *m_warnings;
    QSplitter *m_splitter;
    PlayListFrame *m_playList;
    TransportPanel *m_transport;
    ProgrammeMenu *m_menu;
    PlayerKeys *m_keys;
    int m_selectedIid = 0;
};

} // namespace belvox
