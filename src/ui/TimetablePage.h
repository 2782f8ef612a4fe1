#pragma once

#include "EditorPage.h"

#include "editors/TimetableCheck.h"
#include "store/Programme.h"

#include <functional>
#include <optional>

class QComboBox;
class QPushButton;
class QTableView;

namespace belvox {

class BroadcastAddresses;
class LengthService;
class ProgrammeDialog;
class Prompts;
class Settings;
class SongLists;
class TimetableEditor;
class TimetableGridModel;
class Timetables;
class WeeklyPlan;

// The page "时间表编辑": the edited timetable (ComboBox1, chosen or typed), the timetable to
// copy from (ComboBox2) and "导入", the programmes (DBGrid2), and "新增", "修改", "删除一条"
// and "删除全部". Adding and changing open the programme dialog.
class TimetablePage : public EditorPage
{
    Q_OBJECT
public:
    struct Deps
    {
        Timetables &timetables;
        SongLists &songLists;
        BroadcastAddresses &addresses;
        LengthService &lengths;
        Prompts &prompts;
        QString programFolder;
        // Names the weekdays that play a timetable, for the questions before one in use is
        // emptied; none: no weekday is named.
        WeeklyPlan *weeklyPlan = nullptr;
        // Where the programme dialog's choosers opened last.
        Settings *settings = nullptr;
        // "试听": plays a programme's source for a few seconds beside the schedule; none: the
        // button is not shown.
        std::function<void(const Programme &)> audition = {};
    };

    explicit TimetablePage(Deps deps, QWidget *parent = nullptr);
    ~TimetablePage() override;

    // The page was shown: the names are read again, the first timetable is edited.
    void activated() override;

    TimetableEditor &editor() { return *m_editor; }

    // "导入", "新增", "修改", "删除一条", "删除全部"
    void importTimetable();
    void addProgramme();
    void changeProgramme();
    void deleteProgramme();
    void deleteAllProgrammes();
    // "复制", "试听" of the selected programme; "检查时间表"; "撤销" of an entry.
    void copyProgramme();
    void auditionProgramme();
    void checkTimetable();
    void undo(int entryIid);
    // The problems of the edited timetable's programmes, as "检查时间表" lists them.
    QList<TimetableProblem> problems() const;

private:
    void showNames();
    void showProgrammes();
    void showEditedName(const QString &name);
    std::unique_ptr<ProgrammeDialog> makeDialog();
    void changeProgrammeAt(int row);
    void fillUndoMenu();
    void sizeColumns();

    Deps m_d;
    TimetableEditor *m_editor;
    TimetableGridModel *m_model;
    QComboBox *m_edited;
    QComboBox *m_source;
    QTableView *m_grid;
    QPushButton *m_undo;
    QList<TimetableProblem> m_problems;
};

} // namespace belvox
