/*
 * Lists the saved song lists from a SongListLibrary, shows the songs of the chosen list in a
 * read-only text box, and opens a SongListDialog over a short-lived SongListEditor to create or
 * edit a list. Deleting one list, deleting all lists and undo go through the library, and each
 * change that succeeds rebuilds the grid through showLists. Unpacking runs in the library; its
 * started, progress and finished signals disable the unpack button and drive a progress bar
 * measured in thousandths.
 */
#include "SongListPage.h"

#include "editors/UndoActions.h"

#include "SongListDialog.h"
#include "ValueGridModel.h"
#include "editors/SongListEditor.h"
#include "editors/SongListLibrary.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace belvox {

SongListPage::SongListPage(Deps deps, QWidget *parent)
    : EditorPage(QStringLiteral("歌曲列表编辑"), OwnLayout{}, parent), m_d(std::move(deps)),
      m_library(new SongListLibrary(m_d.store, m_d.prompts, m_d.programFolder, this)),
      m_model(new ValueGridModel({QStringLiteral("歌曲列表名称")}, this)),
      m_grid(new QTableView(this))
{
    setObjectName(QStringLiteral("TabSheet3"));

    ValueGridModel::setUpView(m_grid, QStringLiteral("DBGrid1"));
    m_grid->setModel(m_model);

    auto *contents = new QGroupBox(QStringLiteral("包括的歌曲内容"), this);
    contents->setObjectName(QStringLiteral("contentsGroup"));
    m_memo = new QPlainTextEdit(contents);
    m_memo->setObjectName(QStringLiteral("Memo1"));
    m_memo->setReadOnly(true);
    m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto *contentsLayout = new QVBoxLayout(contents);
    contentsLayout->addWidget(m_memo);

    const auto button = [this](const char *name, const char *caption) {
        auto *b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QLatin1String(name));
        b->setMinimumWidth(96);
        return b;
    };
    m_new = button("BitBtn12", "新建列表");
    m_open = button("BitBtn13", "打开列表");
    m_delete = button("BitBtn14", "删除一条");
    m_clear = button("BitBtn15", "清除全部");
    m_unpack = button("BitBtn16", "解压文件");
    m_undo = button("undoButton", "撤销");
    m_undo->setToolTip(QStringLiteral("撤销最近删除的歌曲列表"));
    // The undo menu is rebuilt each time it is about to open, so it always lists the library's
    // entries as they are now.
    m_undo->setMenu(new QMenu(m_undo));
    connect(m_undo->menu(), &QMenu::aboutToShow, this, &SongListPage::fillUndoMenu);
    m_unpackProgress = new QProgressBar(this);
    m_unpackProgress->setObjectName(QStringLiteral("unpackProgress"));
    // The range is in thousandths, matching the done*1000/total computed below.
    m_unpackProgress->setRange(0, 1000);
    m_unpackProgress->hide();

    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {m_new, m_open, m_delete, m_clear, m_undo})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(m_unpackProgress);
    buttons->addWidget(m_unpack);
    auto *lists = new QHBoxLayout;
    lists->addWidget(m_grid, 3);
    lists->addWidget(contents, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(lists, 1);
    layout->addLayout(buttons);

    // Both signals lead to showContents. showLists changes rows with selection signals blocked, so
    // a click on the row that is already current is what shows its songs again.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &SongListPage::showContents);
    connect(m_grid, &QTableView::clicked, this, &SongListPage::showContents);
    connect(m_new, &QPushButton::clicked, this, [this] { editList(false); });
    connect(m_open, &QPushButton::clicked, this, [this] { editList(true); });
    connect(m_delete, &QPushButton::clicked, this, &SongListPage::deleteSelected);
    connect(m_clear, &QPushButton::clicked, this, &SongListPage::deleteAll);
    connect(m_unpack, &QPushButton::clicked, m_library, &SongListLibrary::unpack);
    connect(m_library, &SongListLibrary::unpackStarted, this, [this] {
        m_unpack->setEnabled(false);
        m_unpackProgress->setValue(0);
        m_unpackProgress->show();
    });
    connect(m_library, &SongListLibrary::unpackProgress, this, [this](qint64 done, qint64 total) {
        // With a total of zero the bar is left as it is, to avoid dividing by zero. For example,
        // 250 of 1000 gives 250.
        if (total > 0)
            m_unpackProgress->setValue(int(done * 1000 / total));
    });
    connect(m_library, &SongListLibrary::unpackFinished, this, [this] {
        // The button comes back and the bar hides whatever the outcome, because unpackFinished
        // carries no result.
        m_unpack->setEnabled(true);
        m_unpackProgress->hide();
    });
}

SongListPage::~SongListPage() = default;

void SongListPage::fillUndoMenu()
{
    QMenu *menu = m_undo->menu();
    menu->clear();
    const QList<UndoLog::Entry> entries = m_library->undoEntries();
    if (entries.isEmpty()) {
        // The menu is never left empty: a disabled line says that there is nothing to undo.
        menu->addAction(QStringLiteral("没有可以撤销的修改"))->setEnabled(false);
        return;
    }
    for (const UndoLog::Entry &e : entries) {
        // The iid is copied into the lambda because the entries list is local to this call. A
        // successful undo refreshes the grid.
        const int iid = e.iid;
        menu->addAction(UndoActions::entryText(e), this, [this, iid] {
            if (m_library->undo(iid))
                showLists();
        });
    }
}

void SongListPage::activated()
{
    showLists();
}

void SongListPage::showLists()
{
    QList<ValueGridModel::Row> rows;
    // The list name is both the row's key and its only cell.
    for (const QString &name : m_library->names())
        rows.append({name, QStringList{name}});
    // The songs shown stay until another list is clicked.
    const QSignalBlocker quiet(m_grid->selectionModel());
    ValueGridModel::showRows(m_grid, std::move(rows));
}

QString SongListPage::selectedList() const
{
    return ValueGridModel::currentKey(m_grid).toString();
}

void SongListPage::showContents()
{
    // With no rows there is no list to look up, and the memo is left unchanged.
    if (m_model->rowCount() == 0)
        return;
    m_memo->setPlainText(m_library->songNamesOf(selectedList()).join(QLatin1Char('\n')));
}

void SongListPage::editList(bool openSelected)
{
    // Open needs a row to open; New does not.
    if (openSelected && m_model->rowCount() == 0)
        return;
    // The editor lives on the stack only for this call. Its saved signal refreshes the grid while
    // the dialog is still open.
    SongListEditor editor({m_d.store, m_d.lengths, m_d.prompts, m_d.programFolder});
    connect(&editor, &SongListEditor::saved, this, &SongListPage::showLists);
    // If opening or starting fails, the editor is closed and no dialog is shown.
    if (!(openSelected ? editor.open(selectedList()) : editor.startNew())) {
        editor.close();
        return;
    }
    SongListDialog dialog(editor, this);
    // exec blocks until the dialog ends. The grid is then read again, since the list may have been
    // saved under a new name.
    dialog.exec();
    showLists();
}

void SongListPage::deleteSelected()
{
    if (m_model->rowCount() == 0)
        return;
    // A refused or failed delete leaves both the memo and the grid as they were.
    if (!m_library->deleteList(selectedList()))
        return;
    m_memo->clear();
    showLists();
}

void SongListPage::deleteAll()
{
    // Short-circuit: with no rows, deleteAll is never called.
    if (m_model->rowCount() == 0 || !m_library->deleteAll())
        return;
    m_memo->clear();
    showLists();
}

} // namespace belvox
