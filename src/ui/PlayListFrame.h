#pragma once

#include <QGroupBox>
#include <QTimer>

class QLabel;
class QListView;
class QMenu;
class QStackedWidget;

namespace belvox {

class Playback;
class PlayListModel;
class Prompts;
class TodaySchedule;

// GroupBox1: the play list CheckListBox1 with its menu memo1nul ("添加文件", "添加目录",
// "删除选项", "清空列表"), and the URL player panel Panel8, which covers the list while a
// broadcast address plays. The frame's caption is set by the page.
class PlayListFrame : public QGroupBox
{
    Q_OBJECT
public:
    PlayListFrame(Playback &playback, TodaySchedule &today, Prompts &prompts,
                  QWidget *parent = nullptr);

    QListView *list() const { return m_list; }
    QMenu *listMenu() const { return m_memo1nul; }
    QWidget *urlPanel() const { return m_panel8; }

    // "添加目录": the folder dialog, modal.
    void openFolderDialog();

private:
    void followCurrentItem(int index);
    void followPanels();
    void refreshUrlPanel();

    Playback &m_playback;
    TodaySchedule &m_today;
    Prompts &m_prompts;
    PlayListModel *m_model;
    QListView *m_list;
    QMenu *m_memo1nul;
    QStackedWidget *m_stack;
    QWidget *m_panel8;
    QLabel *m_url;
    QLabel *m_urlStatus;
    QTimer m_urlRefresh;
    bool m_following = false;
    bool m_writeFailureShown = false;
};

} // namespace belvox
