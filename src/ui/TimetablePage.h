#pragma once

#include "EditorPage.h"

#include <functional>

class QComboBox;
class QPushButton;
class QTableView;

namespace belvox {

class BroadcastAddresses;
class LengthService;
class ProgrammeDialog;
class Prompts;
class SongLists;
class TimetableEditor;
class TimetableGridModel;
class Timetables;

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

private:
    void showNames();
    void showProgrammes();
    void showEditedName(const QString &name);
    std::unique_ptr<ProgrammeDialog> makeDialog();
    void sizeColumns();

    Deps m_d;
    TimetableEditor *m_editor;
    TimetableGridModel *m_model;
    QComboBox *m_edited;
    QComboBox *m_source;
    QTableView *m_grid;
};

} // namespace belvox
