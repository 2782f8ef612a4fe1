/*
 * Edits one timetable's programmes through a TimetableEditor. The editable combo names or picks
 * the timetable being edited, the second combo chooses a timetable to import from, and the grid
 * shows the programmes through TimetableGridModel wrapped in a proxy that colours rows with a
 * problem. Adding, changing and copying a programme each go through a ProgrammeDialog built fresh
 * by makeDialog, whose saved signal reloads the editor's programmes. The editor's signals then
 * redraw the names, the edited name and the grid, and every redraw of the grid runs the timetable
 * check again. The undo menu is filled from the editor's entries each time it opens.
 */
#include "TimetablePage.h"

#include "ProgrammeDialog.h"
#include "RecordGrid.h"
#include "editors/ProgrammeRules.h"
#include "editors/TimetableEditor.h"
#include "editors/TimetableGridModel.h"

#include "editors/UndoActions.h"
#include "ports/Prompts.h"
#include "store/SongLists.h"

#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

namespace belvox {

namespace {
// The grid's rows, a programme with a problem in red.
class MarkedRows : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    // Only the background and foreground roles are changed. The source is asked for ProblemRole,
    // and a valid value gives a light red background with dark red text. Every other role, and
    // every row without a problem, passes through unchanged.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::BackgroundRole || role == Qt::ForegroundRole) {
            if (QIdentityProxyModel::data(index, TimetableGridModel::ProblemRole).isValid())
                return role == Qt::BackgroundRole ? QColor(255, 221, 221) : QColor(150, 0, 0);
        }
        return QIdentityProxyModel::data(index, role);
    }
};

// This is shared by every button on the page, so all of them get an object name and the same
// minimum width.
QPushButton *pageButton(const char *name, const QString &caption, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumWidth(96);
    return b;
}
} // namespace

TimetablePage::TimetablePage(Deps deps, QWidget *parent)
    : EditorPage(QStringLiteral("时间表编辑"), parent, Placeholder::None), m_d(std::move(deps)),
      m_editor(new TimetableEditor(m_d.timetables, m_d.prompts, m_d.weeklyPlan, this)),
      m_model(new TimetableGridModel(this))
{
    setObjectName(QStringLiteral("TabSheet2"));

    m_edited = new QComboBox(this);
    m_edited->setObjectName(QStringLiteral("ComboBox1"));
    // The combo is editable with NoInsert, so a typed name is never added to the list; the list is
    // filled only from the editor's names in showNames.
    m_edited->setEditable(true);
    m_edited->setMaxVisibleItems(30);
    m_edited->setInsertPolicy(QComboBox::NoInsert);
    // What the operator types is the name, never a completion of it.
    m_edited->setCompleter(nullptr);
    // The typed name is capped at ProgrammeRules::MaxTimetableName characters.
    m_edited->lineEdit()->setMaxLength(ProgrammeRules::MaxTimetableName);
    m_edited->setMinimumWidth(220);
    m_source = new QComboBox(this);
    m_source->setObjectName(QStringLiteral("ComboBox2"));
    m_source->setMaxVisibleItems(30);
    m_source->setMinimumWidth(220);

    auto *importButton = pageButton("BitBtn17", QStringLiteral("导入"), this);
    auto *addButton = pageButton("BitBtn18", QStringLiteral("新增"), this);
    auto *deleteButton = pageButton("BitBtn19", QStringLiteral("删除一条"), this);
    auto *changeButton = pageButton("BitBtn20", QStringLiteral("修改"), this);
    auto *deleteAllButton = pageButton("BitBtn21", QStringLiteral("删除全部"), this);
    auto *copyButton = pageButton("copyButton", QStringLiteral("复制"), this);
    auto *auditionButton = pageButton("auditionButton", QStringLiteral("试听"), this);
    // The button is hidden when no audition function was supplied; auditionProgramme also checks
    // the function before calling it.
    auditionButton->setVisible(bool(m_d.audition));
    auto *checkButton = pageButton("checkButton", QStringLiteral("检查时间表"), this);
    m_undo = pageButton("undoButton", QStringLiteral("撤销"), this);
    m_undo->setToolTip(QStringLiteral("撤销最近的删除、导入、替换或修改"));
    auto *undoMenu = new QMenu(m_undo);
    m_undo->setMenu(undoMenu);
    connect(undoMenu, &QMenu::aboutToShow, this, &TimetablePage::fillUndoMenu);

    auto *marked = new MarkedRows(this);
    marked->setSourceModel(m_model);
    // The grid shows the proxy, not m_model directly, and sizeColumns reads its titles from
    // m_model.
    m_grid = makeRecordGrid("DBGrid2", marked, this);
    sizeColumns();

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("编辑时间表"), this));
    top->addWidget(m_edited);
    top->addWidget(new QLabel(QStringLiteral("(时间表名称可以直接输入)"), this));
    top->addSpacing(24);
    top->addWidget(new QLabel(QStringLiteral("从时间表"), this));
    top->addWidget(m_source);
    top->addWidget(importButton);
    top->addStretch();
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    for (QPushButton *b : {addButton, deleteButton, changeButton, deleteAllButton, copyButton,
                           auditionButton, checkButton, m_undo})
        bottom->addWidget(b);
    bottom->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addLayout(top);
    layout->addWidget(m_grid, 1);
    layout->addLayout(bottom);

    // Only the operator's changes of the name count: typing, or a name picked from the list.
    connect(m_edited->lineEdit(), &QLineEdit::textEdited, m_editor,
            &TimetableEditor::editTimetable);
    // A name picked from the list reaches the editor as its item text, the same as a typed name.
    connect(m_edited, &QComboBox::activated, this,
            [this](int index) { m_editor->editTimetable(m_edited->itemText(index)); });
    connect(m_editor, &TimetableEditor::namesChanged, this, &TimetablePage::showNames);
    connect(m_editor, &TimetableEditor::editedTimetableChanged, this,
            &TimetablePage::showEditedName);
    connect(m_editor, &TimetableEditor::programmesChanged, this, &TimetablePage::showProgrammes);
    connect(importButton, &QPushButton::clicked, this, &TimetablePage::importTimetable);
    connect(addButton, &QPushButton::clicked, this, &TimetablePage::addProgramme);
    connect(changeButton, &QPushButton::clicked, this, &TimetablePage::changeProgramme);
    connect(deleteButton, &QPushButton::clicked, this, &TimetablePage::deleteProgramme);
    connect(deleteAllButton, &QPushButton::clicked, this, &TimetablePage::deleteAllProgrammes);
    connect(copyButton, &QPushButton::clicked, this, &TimetablePage::copyProgramme);
    connect(auditionButton, &QPushButton::clicked, this, &TimetablePage::auditionProgramme);
    connect(checkButton, &QPushButton::clicked, this, &TimetablePage::checkTimetable);
    // A double click on a programme changes it.
    connect(m_grid, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { changeProgrammeAt(index.row()); });
}

TimetablePage::~TimetablePage() = default;

void TimetablePage::activated()
{
    m_editor->activate();
}

void TimetablePage::showNames()
{
    // The typed text is saved first, because clear() would wipe it. Signals are blocked while the
    // combo is refilled, so no listener sees the states in between.
    const QString edited = m_edited->currentText();
    {
        const QSignalBlocker block(m_edited);
        m_edited->clear();
        m_edited->addItems(m_editor->names());
        m_edited->setEditText(edited);
    }
    const QSignalBlocker block(m_source);
    m_source->clear();
    m_source->addItems(m_editor->names());
    // Nothing is chosen to copy from until the operator chooses.
    m_source->setCurrentIndex(-1);
}

void TimetablePage::showEditedName(const QString &name)
{
    // Blocking signals keeps the editor's own change of name from being echoed back as a new edit.
    const QSignalBlocker block(m_edited);
    m_edited->setEditText(name);
}

QList<TimetableProblem> TimetablePage::problems() const
{
    // Relative paths are resolved against the program folder before the file and folder tests. If
    // the saved song-list names cannot be read, an empty list is used.
    TimetableCheckDeps deps;
    const QDir folder(m_d.programFolder);
    deps.isFile = [folder](const QString &path) {
        return QFileInfo(folder.absoluteFilePath(path)).isFile();
    };
    deps.isFolder = [folder](const QString &path) {
        return QFileInfo(folder.absoluteFilePath(path)).isDir();
    };
    deps.songLists = m_d.songLists.names().valueOr({});
    return belvox::checkTimetable(m_editor->programmes(), deps);
}

void TimetablePage::showProgrammes()
{
    // The problems are kept in m_problems and grouped by programme iid, so a programme with two
    // problems carries both texts. The first row is then selected.
    m_problems = problems();
    QHash<int, QStringList> marks;
    for (const TimetableProblem &p : std::as_const(m_problems))
        marks[p.iid].append(p.text);
    m_model->setProgrammes(m_editor->programmes(), marks);
    selectRecordRow(m_grid, 0);
}

void TimetablePage::sizeColumns()
{
    QHeaderView *header = m_grid->horizontalHeader();
    const QFontMetrics metrics = m_grid->fontMetrics();
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Each column is as wide as the wider of its title and "00:00:00", plus 32 pixels. After that,
    // the two name columns get fixed widths and the path column takes the rest of the room.
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const QString title = m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        header->resizeSection(c, qMax(metrics.horizontalAdvance(title),
                                      metrics.horizontalAdvance(QStringLiteral("00:00:00"))) +
                                     32);
    }
    header->resizeSection(TimetableGridModel::columnOf("jmmc"), 150);
    header->resizeSection(TimetableGridModel::columnOf("sjmc"), 130);
    header->setSectionResizeMode(TimetableGridModel::columnOf("wjpath"), QHeaderView::Stretch);
}

void TimetablePage::importTimetable()
{
    // With nothing chosen, currentText is empty and that empty name is what is passed to the
    // editor.
    m_editor->importFrom(m_source->currentText());
}

std::unique_ptr<ProgrammeDialog> TimetablePage::makeDialog()
{
    // The dialog's parent is the window, and the unique_ptr destroys it when the caller returns
    // from exec. Saving reloads the programmes, and through them the grid.
    auto dialog = std::make_unique<ProgrammeDialog>(
        ProgrammeDialog::Deps{{m_d.timetables, m_d.songLists, m_d.lengths, m_d.prompts,
                               m_d.programFolder, m_d.settings},
                              m_d.addresses,
                              m_d.audition},
        window());
    connect(dialog.get(), &ProgrammeDialog::saved, m_editor, &TimetableEditor::reloadProgrammes);
    return dialog;
}

void TimetablePage::addProgramme()
{
    // The editor decides whether adding is allowed at all.
    if (!m_editor->mayAddProgramme())
        return;
    const std::unique_ptr<ProgrammeDialog> dialog = makeDialog();
    // The new programme starts where the timetable's last one ends.
    const QList<Programme> &programmes = m_editor->programmes();
    std::optional<Programme> last;
    // Programmes without a valid start are skipped, and among equal starts the first one is kept.
    // For example, starts of 08:00, none and 12:30 give 12:30. If no start is valid, last stays
    // empty.
    for (const Programme &p : programmes) {
        if (p.start.isValid() && (!last || p.start > last->start))
            last = p;
    }
    dialog->form().beginAdding(m_editor->editedTimetable(), last);
    dialog->exec();
    // A timetable that got its first programme is listed now.
    m_editor->reloadNames();
}

void TimetablePage::changeProgramme()
{
    changeProgrammeAt(currentRecordRow(m_grid));
}

void TimetablePage::changeProgrammeAt(int row)
{
    // With no programme at that row the call does nothing. Both the change button and a double
    // click arrive here.
    const std::optional<Programme> selected = m_model->programmeAt(row);
    if (!selected)
        return;
    const std::unique_ptr<ProgrammeDialog> dialog = makeDialog();
    dialog->form().beginChanging(m_editor->editedTimetable(), *selected);
    dialog->exec();
}

void TimetablePage::deleteProgramme()
{
    const std::optional<Programme> selected = m_model->programmeAt(currentRecordRow(m_grid));
    if (!selected)
        return;
    m_editor->deleteProgramme(selected->iid);
}

void TimetablePage::deleteAllProgrammes()
{
    m_editor->deleteAllProgrammes();
}

void TimetablePage::copyProgramme()
{
    const std::optional<Programme> selected = m_model->programmeAt(currentRecordRow(m_grid));
    if (!selected)
        return;
    // The names already in the edited timetable are passed to the copy form. Afterwards the names
    // are reloaded, since a copy may list a timetable that was not listed before.
    QStringList taken;
    for (const Programme &p : m_editor->programmes())
        taken.append(p.name);
    const std::unique_ptr<ProgrammeDialog> dialog = makeDialog();
    dialog->form().beginCopying(m_editor->editedTimetable(), *selected, taken);
    dialog->exec();
    m_editor->reloadNames();
}

void TimetablePage::auditionProgramme()
{
    const std::optional<Programme> selected = m_model->programmeAt(currentRecordRow(m_grid));
    // An audition needs both a selected programme and an audition function.
    if (selected && m_d.audition)
        m_d.audition(*selected);
}

void TimetablePage::checkTimetable()
{
    // There is nothing to check until a timetable name is being edited.
    if (m_editor->editedTimetable().isEmpty())
        return;
    // The check runs again here instead of reusing the last result, so files changed since the
    // last redraw are seen. With no problems, a notice replaces the list.
    m_problems = problems();
    if (m_problems.isEmpty()) {
        m_d.prompts.notice(
            QStringLiteral("时间表「%1」没有发现问题。").arg(m_editor->editedTimetable()));
        return;
    }
    QDialog dialog(window());
    dialog.setObjectName(QStringLiteral("timetableCheck"));
    dialog.setWindowTitle(QStringLiteral("检查时间表：%1").arg(m_editor->editedTimetable()));
    auto *list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("timetableProblems"));
    for (const TimetableProblem &p : std::as_const(m_problems)) {
        auto *item =
            new QListWidgetItem(QStringLiteral("「%1」：%2").arg(p.programme, p.text), list);
        // The programme's iid is stored in the item so that a double click can find the
        // programme's current row.
        item->setData(Qt::UserRole, p.iid);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(
        QStringLiteral("发现%1个问题(双击一行打开那个节目)：").arg(m_problems.size()), &dialog));
    layout->addWidget(list);
    layout->addWidget(buttons);
    dialog.resize(640, 360);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The row is looked up before the problem list closes. The programme is selected and opened
    // only if it is still in the grid (row >= 0).
    connect(list, &QListWidget::itemDoubleClicked, &dialog, [this, &dialog](QListWidgetItem *item) {
        const int row = m_model->rowOf(item->data(Qt::UserRole).toInt());
        dialog.accept();
        if (row >= 0) {
            selectRecordRow(m_grid, row);
            changeProgrammeAt(row);
        }
    });
    dialog.exec();
}

void TimetablePage::fillUndoMenu()
{
    QMenu *menu = m_undo->menu();
    menu->clear();
    const QList<UndoLog::Entry> entries = m_editor->undoEntries();
    if (entries.isEmpty()) {
        menu->addAction(QStringLiteral("没有可以撤销的修改"))->setEnabled(false);
        return;
    }
    for (const UndoLog::Entry &e : entries) {
        const int iid = e.iid;
        // Each action undoes exactly the entry whose iid it captured.
        menu->addAction(UndoActions::entryText(e), this, [this, iid] { undo(iid); });
    }
}

void TimetablePage::undo(int entryIid)
{
    // The editor's signals then redraw the names and the grid.
    m_editor->undo(entryIid);
}

} // namespace belvox
