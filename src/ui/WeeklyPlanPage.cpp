/*
 * Builds the weekly timetable page and wires its widgets to a WeeklyPlanEditor, which does the
 * reading, checking and storing. The left group holds seven weekday lists, each with a problem
 * label, plus a save button and an undo button whose menu is rebuilt each time it opens. The right
 * group holds the holiday date field, its picker button, add, delete, calendar import and a grid.
 * The constructor loads nothing: activated() fills both halves, and each successful add, delete or
 * import reloads the holiday grid, while an undo reloads both halves.
 */
#include "WeeklyPlanPage.h"

#include "editors/UndoActions.h"

#include "CalendarImportDialog.h"
#include "DatePickerDialog.h"
#include "ValueGridModel.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace belvox {

namespace {

// A bold blue label used for the page's fixed hints.
QLabel *hint(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: #0000ff; font-weight: bold"));
    return label;
}

} // namespace

WeeklyPlanPage::WeeklyPlanPage(WeeklyPlanEditor::Deps deps, QWidget *parent)
    : EditorPage(QStringLiteral("时间表设置"), OwnLayout{}, parent), m_editor(deps),
      m_holidayModel(new ValueGridModel({QStringLiteral("不播放日期(节假日)")}, this)),
      m_holidays(new QTableView(this))
{
    setObjectName(QStringLiteral("TabSheet4"));

    auto *plan =
        new QGroupBox(QStringLiteral("设备每天播放的时间表(把时间表设置为无则不播放)"), this);
    plan->setObjectName(QStringLiteral("planGroup"));
    auto *days = new QGridLayout;
    // Grid row i is weekday i counting from Monday, which is also the index into m_days,
    // m_dayProblems and the editor's selected and problems arrays.
    static const char *const weekdays[7] = {"星期一", "星期二", "星期三", "星期四",
                                            "星期五", "星期六", "星期日"};
    for (int i = 0; i < 7; ++i) {
        auto *list = new QComboBox(plan);
        list->setObjectName(QStringLiteral("cbxq%1").arg(i + 1));
        list->setEditable(false);
        list->setMaxVisibleItems(30);
        list->setMinimumWidth(260);
        days->addWidget(new QLabel(QString::fromUtf8(weekdays[i]), plan), i, 0);
        days->addWidget(list, i, 1);
        m_days[std::size_t(i)] = list;
        auto *problem = new QLabel(plan);
        problem->setObjectName(QStringLiteral("dayProblem%1").arg(i + 1));
        problem->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold"));
        days->addWidget(problem, i, 2);
        m_dayProblems[std::size_t(i)] = problem;
    }
    // The empty fourth column takes the spare width, which keeps the labels, lists and problem
    // texts together at the left.
    days->setColumnStretch(3, 1);
    m_savePlan = new QPushButton(QStringLiteral("保存"), plan);
    m_savePlan->setObjectName(QStringLiteral("BitBtn22"));
    m_savePlan->setMinimumWidth(96);
    auto *planLayout = new QVBoxLayout(plan);
    planLayout->addLayout(days);
    auto *saveRow = new QHBoxLayout;
    saveRow->addWidget(m_savePlan);
    m_undo = new QPushButton(QStringLiteral("撤销"), plan);
    m_undo->setObjectName(QStringLiteral("undoButton"));
    m_undo->setToolTip(QStringLiteral("撤销最近保存的每周时间表或删除的节假日"));
    m_undo->setMinimumWidth(96);
    // The menu stays empty until aboutToShow fills it, so it lists the editor's undo entries as
    // they are at the moment of opening.
    m_undo->setMenu(new QMenu(m_undo));
    connect(m_undo->menu(), &QMenu::aboutToShow, this, &WeeklyPlanPage::fillUndoMenu);
    saveRow->addWidget(m_undo);
    saveRow->addStretch();
    planLayout->addLayout(saveRow);
    planLayout->addWidget(
        hint(QStringLiteral("提示：设置好每天播放时间表后，点上面的保存按钮！"), plan));
    planLayout->addStretch();

    auto *holidays = new QGroupBox(QStringLiteral("下列日期不播放(节假日)"), this);
    holidays->setObjectName(QStringLiteral("holidayGroup"));
    m_date = new QLineEdit(holidays);
    m_date->setObjectName(QStringLiteral("Edit3"));
    m_date->setMinimumWidth(180);
    // The page watches the date field's events so it can reveal the picker button when the field
    // gains focus (see eventFilter).
    m_date->installEventFilter(this);
    m_pick = new QPushButton(QStringLiteral(">>>"), holidays);
    m_pick->setObjectName(QStringLiteral("BitBtn23"));
    m_pick->setMaximumWidth(48);
    // The button starts hidden; it is shown on focus and hidden again after each use of the
    // picker.
    m_pick->hide();
    m_addHoliday = new QPushButton(QStringLiteral("保存"), holidays);
    m_addHoliday->setObjectName(QStringLiteral("BitBtn24"));
    m_deleteHoliday = new QPushButton(QStringLiteral("删除"), holidays);
    m_deleteHoliday->setObjectName(QStringLiteral("BitBtn25"));
    m_importCalendar = new QPushButton(QStringLiteral("导入日历"), holidays);
    m_importCalendar->setObjectName(QStringLiteral("importCalendar"));
    m_importCalendar->setToolTip(
        QStringLiteral("从学校或教育局的日历文件（.ics）导入全天的节假日，导入前先列出日期"));
    // Without a calendar reader among the dependencies, the import button is not offered.
    m_importCalendar->setVisible(deps.calendar != nullptr);
    ValueGridModel::setUpView(m_holidays, QStringLiteral("DBGrid3"));
    m_holidays->setModel(m_holidayModel);

    auto *dateRow = new QHBoxLayout;
    dateRow->addWidget(new QLabel(QStringLiteral("选择日期"), holidays));
    dateRow->addWidget(m_date);
    dateRow->addWidget(m_pick);
    dateRow->addWidget(m_addHoliday);
    dateRow->addWidget(m_deleteHoliday);
    dateRow->addWidget(m_importCalendar);
    dateRow->addStretch();
    auto *holidayLayout = new QVBoxLayout(holidays);
    holidayLayout->addLayout(dateRow);
    holidayLayout->addWidget(m_holidays, 1);
    holidayLayout->addWidget(
        hint(QStringLiteral("提示：设置好时间表后，请退出软件再进入生效！"), holidays));

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(plan, 1);
    layout->addWidget(holidays, 1);

    connect(m_savePlan, &QPushButton::clicked, this, &WeeklyPlanPage::savePlan);
    connect(m_pick, &QPushButton::clicked, this, &WeeklyPlanPage::pickDate);
    connect(m_addHoliday, &QPushButton::clicked, this, &WeeklyPlanPage::addHoliday);
    connect(m_deleteHoliday, &QPushButton::clicked, this, &WeeklyPlanPage::deleteHoliday);
    connect(m_importCalendar, &QPushButton::clicked, this, &WeeklyPlanPage::importCalendar);
}

void WeeklyPlanPage::activated()
{
    // Both halves are read again on every visit, so changes stored since the last visit show up.
    showPlan();
    showHolidays();
}

void WeeklyPlanPage::showPlan()
{
    const WeeklyPlanEditor::Choices choices = m_editor.load();
    for (std::size_t day = 0; day < 7; ++day) {
        QComboBox *list = m_days[day];
        // Each list is cleared and refilled; the selection comes from the editor, not from what
        // the list showed before.
        list->clear();
        list->addItems(choices.items);
        // choices.selected[day] indexes choices.items; an index of -1 would leave the list with
        // nothing chosen, and savePlan then sends an empty name for that day.
        list->setCurrentIndex(choices.selected[day]);
        m_dayProblems[day]->setText(choices.problems[day]);
    }
}

void WeeklyPlanPage::fillUndoMenu()
{
    QMenu *menu = m_undo->menu();
    menu->clear();
    // The entries are fetched each time the menu opens, so the menu matches the editor's log at
    // that moment.
    const QList<UndoLog::Entry> entries = m_editor.undoEntries();
    if (entries.isEmpty()) {
        menu->addAction(QStringLiteral("没有可以撤销的修改"))->setEnabled(false);
        return;
    }
    for (const UndoLog::Entry &e : entries) {
        // The iid is copied into the lambda so that each action undoes its own entry.
        const int iid = e.iid;
        menu->addAction(UndoActions::entryText(e), this, [this, iid] {
            // A failed undo redraws nothing; an entry may concern either the plan or a holiday, so
            // both halves are reloaded on success.
            if (m_editor.undo(iid)) {
                showPlan();
                showHolidays();
            }
        });
    }
}

void WeeklyPlanPage::showHolidays()
{
    QList<ValueGridModel::Row> rows;
    for (const Holiday &day : m_editor.holidays())
        rows.append({day.iid, QStringList{WeeklyPlanEditor::dateText(day.rq)}});
    // showRows keeps the current row on the same iid across the refresh while that holiday is
    // still listed.
    ValueGridModel::showRows(m_holidays, std::move(rows));
}

void WeeklyPlanPage::savePlan()
{
    std::array<QString, 7> chosen;
    for (std::size_t day = 0; day < 7; ++day)
        chosen[day] = m_days[day]->currentIndex() >= 0 ? m_days[day]->currentText() : QString();
    m_editor.savePlan(chosen);
}

bool WeeklyPlanPage::eventFilter(QObject *watched, QEvent *event)
{
    // Focus only shows the button; pickDate hides it again, not focus loss. The event still goes
    // on to the base filter.
    if (watched == m_date && event->type() == QEvent::FocusIn)
        m_pick->show();
    return EditorPage::eventFilter(watched, event);
}

void WeeklyPlanPage::pickDate()
{
    // The picker opens on the editor's today, not on the field's current text.
    DatePickerDialog picker(m_editor.today(), this);
    if (picker.exec() == QDialog::Accepted)
        m_date->setText(WeeklyPlanEditor::dateText(QDateTime(picker.date(), QTime(0, 0))));
    // The button is hidden whether or not a date was picked.
    m_pick->hide();
}

void WeeklyPlanPage::addHoliday()
{
    // The editor parses and checks the typed text; the grid is refreshed only when it reports that
    // a holiday was added.
    if (m_editor.addHoliday(m_date->text()))
        showHolidays();
}

void WeeklyPlanPage::deleteHoliday()
{
    const QVariant key = ValueGridModel::currentKey(m_holidays);
    // Nothing happens with an empty grid or no current row; the key is an iid stored as a
    // QVariant, so toInt recovers it.
    if (m_holidayModel->rowCount() == 0 || !key.isValid())
        return;
    if (m_editor.deleteHoliday(key.toInt()))
        showHolidays();
}

void WeeklyPlanPage::importCalendar()
{
    // Once at a time: the window goes on while a file is read.
    m_importCalendar->setEnabled(false);
    // An empty optional ends the import here, before any preview is shown.
    const std::optional<WeeklyPlanEditor::CalendarImport> calendar = m_editor.readCalendar();
    m_importCalendar->setEnabled(true);
    if (!calendar)
        return;
    // The operator sees the days before anything is stored; declining leaves the holiday list
    // untouched.
    CalendarImportDialog preview(*calendar, this);
    if (preview.exec() != QDialog::Accepted)
        return;
    // The same CalendarImport that was previewed is the one handed to the editor to store.
    if (m_editor.importCalendar(*calendar))
        showHolidays();
}

} // namespace belvox
