#include "TimetablePage.h"

#include "ProgrammeDialog.h"
#include "RecordGrid.h"
#include "editors/ProgrammeRules.h"
#include "editors/TimetableEditor.h"
#include "editors/TimetableGridModel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

namespace belvox {

namespace {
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
      m_editor(new TimetableEditor(m_d.timetables, m_d.prompts, this)),
      m_model(new TimetableGridModel(this))
{
    setObjectName(QStringLiteral("TabSheet2"));

    m_edited = new QComboBox(this);
    m_edited->setObjectName(QStringLiteral("ComboBox1"));
    m_edited->setEditable(true);
    m_edited->setMaxVisibleItems(30);
    m_edited->setInsertPolicy(QComboBox::NoInsert);
    // What the operator types is the name, never a completion of it.
    m_edited->setCompleter(nullptr);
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

    m_grid = makeRecordGrid("DBGrid2", m_model, this);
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
    for (QPushButton *b : {addButton, deleteButton, changeButton, deleteAllButton})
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
}

TimetablePage::~TimetablePage() = default;

void TimetablePage::activated()
{
    m_editor->activate();
}

void TimetablePage::showNames()
{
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
    const QSignalBlocker block(m_edited);
    m_edited->setEditText(name);
}

void TimetablePage::showProgrammes()
{
    m_model->setProgrammes(m_editor->programmes());
    selectRecordRow(m_grid, 0);
}

void TimetablePage::sizeColumns()
{
    QHeaderView *header = m_grid->horizontalHeader();
    const QFontMetrics metrics = m_grid->fontMetrics();
    header->setSectionResizeMode(QHeaderView::Interactive);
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
    m_editor->importFrom(m_source->currentText());
}

std::unique_ptr<ProgrammeDialog> TimetablePage::makeDialog()
{
    auto dialog = std::make_unique<ProgrammeDialog>(
        ProgrammeDialog::Deps{
            {m_d.timetables, m_d.songLists, m_d.lengths, m_d.prompts, m_d.programFolder},
            m_d.addresses},
        window());
    connect(dialog.get(), &ProgrammeDialog::saved, m_editor, &TimetableEditor::reloadProgrammes);
    return dialog;
}

void TimetablePage::addProgramme()
{
    if (!m_editor->mayAddProgramme())
        return;
    const std::unique_ptr<ProgrammeDialog> dialog = makeDialog();
    dialog->form().beginAdding(m_editor->editedTimetable());
    dialog->exec();
    // A timetable that got its first programme is listed now.
    m_editor->reloadNames();
}

void TimetablePage::changeProgramme()
{
    const std::optional<Programme> selected = m_model->programmeAt(currentRecordRow(m_grid));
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

} // namespace belvox
