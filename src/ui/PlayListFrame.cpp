/*
 * Puts the play list view and the broadcast panel in one stack and keeps them in step with
 * Playback. The view mirrors PlayList's current index through followCurrentItem, while the
 * operator's own moves go back to PlayList; the m_following flag tells the two apart. The context
 * menu and a double click call the SourceLoader and TrackPlayer, and the loader's panelsChanged
 * signal picks which page of the stack shows. Write failures of the play list are shown as one
 * queued error box per run.
 */
#include "PlayListFrame.h"

#include "ErrorReport.h"
#include "FolderDialog.h"
#include "Look.h"
#include "PlayListModel.h"
#include "playback/PlayList.h"
#include "playback/Playback.h"
#include "playback/SourceLoader.h"
#include "playback/TrackPlayer.h"
#include "ports/Media.h"
#include "store/TodaySchedule.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace belvox {

namespace {

// The play list CheckListBox1. A list view makes its first item current when it takes the
// focus with none current; here only the operator does that.
class PlayListView : public QListView
{
public:
    using QListView::QListView;

protected:
    // The flag is up only while the base class handles the focus, so moveCursor can tell the
    // view's own move on taking focus from a key the operator presses.
    void focusInEvent(QFocusEvent *event) override
    {
        m_takingFocus = true;
        QListView::focusInEvent(event);
        m_takingFocus = false;
    }
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        // An invalid index leaves the view with no current item; once an item is current, or
        // outside focus handling, the keys move as usual.
        if (m_takingFocus && !currentIndex().isValid())
            return {};
        return QListView::moveCursor(action, modifiers);
    }

private:
    bool m_takingFocus = false;
};

} // namespace

PlayListFrame::PlayListFrame(Playback &playback, TodaySchedule &today, Prompts &prompts,
                             QWidget *parent)
    : QGroupBox(parent), m_playback(playback), m_today(today), m_prompts(prompts),
      m_model(new PlayListModel(playback.playList(), this)), m_list(new PlayListView(this)),
      m_memo1nul(new QMenu(this)), m_stack(new QStackedWidget(this)), m_panel8(new QFrame(this)),
      m_url(new QLabel(m_panel8)), m_urlStatus(new QLabel(m_panel8))
{
    setObjectName(QStringLiteral("GroupBox1"));
    setTitle(QStringLiteral("播放列表"));

    m_list->setObjectName(QStringLiteral("CheckListBox1"));
    m_list->setModel(m_model);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setUniformItemSizes(true);

    // memo1nul
    m_memo1nul->setObjectName(QStringLiteral("memo1nul"));
    QAction *addFiles = m_memo1nul->addAction(QStringLiteral("添加文件"));
    addFiles->setObjectName(QStringLiteral("N15"));
    QAction *addFolder = m_memo1nul->addAction(QStringLiteral("添加目录"));
    addFolder->setObjectName(QStringLiteral("N16"));
    m_memo1nul->addSeparator();
    QAction *remove = m_memo1nul->addAction(QStringLiteral("删除选项"));
    remove->setObjectName(QStringLiteral("N17"));
    QAction *clear = m_memo1nul->addAction(QStringLiteral("清空列表"));
    clear->setObjectName(QStringLiteral("N18"));
    SourceLoader &loader = m_playback.loader();
    // Today's schedule rows go to the loader, and a failed load is shown through the prompts.
    connect(addFiles, &QAction::triggered, this,
            [this, &loader] { reportIfFailed(m_prompts, loader.addTodaysFiles(m_today.rows())); });
    connect(addFolder, &QAction::triggered, this, &PlayListFrame::openFolderDialog);
    connect(remove, &QAction::triggered, this, [&loader] { loader.clearPlayList(); });
    connect(clear, &QAction::triggered, this, [&loader] { loader.clearPlayList(); });
    // A custom menu policy lets the menu pop up at the clicked point, mapped from the viewport to
    // the screen.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_memo1nul->popup(m_list->viewport()->mapToGlobal(pos)); });

    // The list follows the play list's current item, and the operator's choice moves it.
    PlayList &playList = m_playback.playList();
    connect(&playList, &PlayList::currentIndexChanged, this, &PlayListFrame::followCurrentItem);
    // One box for a run of failed writes (an import writes the file more than once).
    connect(&playList, &PlayList::writeFailed, this, [this](const QString &message) {
        // Later failures before the queued box has run are dropped; the flag clears only after
        // reportError returns, so a run of writes shows one box.
        if (m_writeFailureShown)
            return;
        m_writeFailureShown = true;
        // Queued so the box opens after the current write run, not from inside PlayList's signal.
        QMetaObject::invokeMethod(
            this,
            [this, message] {
                reportError(m_prompts, message);
                m_writeFailureShown = false;
            },
            Qt::QueuedConnection);
    });
    // A reset loses the view's current item, so it is set again from the play list.
    connect(m_model, &QAbstractItemModel::modelReset, this,
            [this] { followCurrentItem(m_playback.playList().currentIndex()); });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                // While followCurrentItem moves the view, this change came from the play list
                // itself and must not be written back to it.
                if (!m_following)
                    m_playback.playList().setCurrentIndex(current.isValid() ? current.row() : -1);
            });
    // A double click makes the item current first, because playCurrentItem plays whatever the play
    // list holds as current.
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        m_playback.playList().setCurrentIndex(index.row());
        m_playback.trackPlayer().playCurrentItem();
    });

    // Panel8: the broadcast address that plays and whether it plays.
    m_panel8->setObjectName(QStringLiteral("Panel8"));
    // m_panel8 is kept as a plain QWidget pointer, so the frame setter needs the cast.
    static_cast<QFrame *>(m_panel8)->setFrameShape(QFrame::StyledPanel);
    m_url->setObjectName(QStringLiteral("w1Url"));
    m_url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_url->setWordWrap(true);
    m_urlStatus->setObjectName(QStringLiteral("w1Status"));
    auto *statusCaption = new QLabel(QStringLiteral("状态："), m_panel8);
    auto *urlCaption = new QLabel(QStringLiteral("正在收听网络广播"), m_panel8);
    QFont captionFont = urlCaption->font();
    captionFont.setPointSize(captionFont.pointSize() + 3);
    captionFont.setBold(true);
    urlCaption->setFont(captionFont);
    auto *icon = new QLabel(m_panel8);
    icon->setPixmap(Look::programIcon().pixmap(48, 48));
    auto *texts = new QVBoxLayout;
    texts->addWidget(urlCaption);
    texts->addWidget(m_url);
    auto *statusRow = new QHBoxLayout;
    statusRow->addWidget(statusCaption);
    statusRow->addWidget(m_urlStatus, 1);
    texts->addLayout(statusRow);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(12);
    // The text column gets stretch 4 against 1 on each side, so about two thirds of the spare
    // width goes to the address and status.
    row->addLayout(texts, 4);
    row->addStretch(1);
    auto *urlLayout = new QVBoxLayout(m_panel8);
    urlLayout->addStretch();
    urlLayout->addLayout(row);
    urlLayout->addStretch();
    connect(&m_playback, &Playback::streamStateChanged, this, &PlayListFrame::refreshUrlPanel);

    // The list and the panel are the stack's only two pages; followPanels switches between them.
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_panel8);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_stack);

    connect(&loader, &SourceLoader::panelsChanged, this, &PlayListFrame::followPanels);
    // Called once here so the right page shows before the loader's first change.
    followPanels();
    followCurrentItem(playList.currentIndex());
}

void PlayListFrame::followCurrentItem(int index)
{
    // The flag stays up across every view change below, including the clear, so the currentChanged
    // handler ignores them.
    m_following = true;
    const QModelIndex target = m_model->index(index, 0);
    if (target.isValid()) {
        m_list->setCurrentIndex(target);
        m_list->scrollTo(target);
    } else {
        // An index of -1, or one past the model's rows, leaves no item current or selected.
        m_list->selectionModel()->clear();
    }
    m_following = false;
}

void PlayListFrame::followPanels()
{
    const bool url = m_playback.loader().urlPanelVisible();
    // The cast gives both arms of the conditional the same pointer type.
    m_stack->setCurrentWidget(url ? m_panel8 : static_cast<QWidget *>(m_list));
    if (url) {
        refreshUrlPanel();
        // The loader shows the panel before it hands the address over and starts it.
        QMetaObject::invokeMethod(this, &PlayListFrame::refreshUrlPanel, Qt::QueuedConnection);
    }
}

QString PlayListFrame::streamStateText(const UrlPlayer &player)
{
    switch (player.state()) {
    case UrlPlayer::State::Connecting:
        return QStringLiteral("正在连接…");
    case UrlPlayer::State::Playing:
        return QStringLiteral("正在播放");
    case UrlPlayer::State::Retrying:
        // Rounded to the nearest second, at least 1: an interval of 2500 ms gives (2500 + 500) /
        // 1000 = 3, and 300 ms gives 0, raised to 1.
        return QStringLiteral("连接失败，%1 秒后重试（第 %2 次）")
            .arg(qMax(1, (player.retryIntervalMs() + 500) / 1000))
            .arg(player.failedAttempts());
    case UrlPlayer::State::Stopped:
        // Stopped, and any value the switch does not name, ends at the text after it.
        break;
    }
    return QStringLiteral("已停止");
}

void PlayListFrame::refreshUrlPanel()
{
    const UrlPlayer &player = m_playback.urlPlayer();
    m_url->setText(player.url());
    m_urlStatus->setText(streamStateText(player));
}

void PlayListFrame::openFolderDialog()
{
    // Parented to the top-level window; exec blocks until it closes, and its result is not read.
    FolderDialog dialog(m_playback.loader(), window());
    dialog.exec();
}

} // namespace belvox
