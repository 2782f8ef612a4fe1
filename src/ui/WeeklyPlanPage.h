#pragma once

#include "EditorPage.h"
#include "editors/WeeklyPlanEditor.h"

#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace belvox {

class ValueGridModel;

// The page "时间表设置": the timetable for each weekday in the lists cbxq1 .. cbxq7 ("无" last),
// saved with "保存" (today's schedule is then built again within seconds), and the holiday
// list: the date field Edit3 with its picker ">>>" (shown while the field has had the focus),
// "保存", "删除" and the grid DBGrid3, and "导入日历", which adds the days off of a school
// calendar file after showing them.
class WeeklyPlanPage : public EditorPage
{
    Q_OBJECT
public:
    explicit WeeklyPlanPage(WeeklyPlanEditor::Deps deps, QWidget *parent = nullptr);

    // Arriving on the page reads the plan, the timetable names and the holidays again.
    void activated() override;

    // ">>>": the date picker; a date picked goes into Edit3.
    void pickDate();
    // "导入日历": a calendar file, its days shown before they are added.
    void importCalendar();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showPlan();
    void showHolidays();
    void savePlan();
    void addHoliday();
    void deleteHoliday();

    WeeklyPlanEditor m_editor;
    std::array<QComboBox *, 7> m_days{};
    // What is wrong with each day's stored choice (dayProblem1 .. dayProblem7).
    std::array<QLabel *, 7> m_dayProblems{};
    QPushButton *m_undo;
    void fillUndoMenu();
    QPushButton *m_savePlan;
    QLineEdit *m_date;
    QPushButton *m_pick;
    QPushButton *m_addHoliday;
    QPushButton *m_deleteHoliday;
    QPushButton *m_importCalendar;
    ValueGridModel *m_holidayModel;
    QTableView *m_holidays;
};

} // namespace belvox
