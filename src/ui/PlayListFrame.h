#pragma once

#include <QGroupBox>

class QLabel;
class QListView;
class QMenu;
class QStackedWidget;

namespace belvox {

class Playback;
class PlayListModel;
class Prompts;
class TodaySchedule;
class UrlPlayer;

// GroupBox1: the play list CheckListBox1 with its menu memo1nul ("添加文件", "添加目录",
// "删除选项", "清空列表"), and the URL player panel Panel8, which covers the list while a
// broadcast address plays and says how the stream fares. The frame's caption is set by the
// page. Only the operator makes an item of the list current (a click, the arrow keys): the
// list taking the focus back from its menu leaves it as it was.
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

    // "正在连接…", "正在播放", "连接失败，3 秒后重试（第 N 次）", "已停止".
    static QString streamStateText(const UrlPlayer &player);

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
    bool m_following = false;
    bool m_writeFailureShown = false;
};

} // namespace belvox
