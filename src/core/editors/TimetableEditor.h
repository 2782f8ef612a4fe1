#pragma once

#include "store/Programme.h"
#include "store/UndoLog.h"

#include <QList>
#include <QObject>
#include <QStringList>

namespace belvox {

class Prompts;
class Timetables;
class WeeklyPlan;

// The page "时间表编辑" without its widgets: the timetable names, the edited timetable (a name
// chosen or typed) and its programmes, copying one timetable over another, and deleting
// programmes. Messages and questions go through the prompts; a failed database operation is
// reported there and leaves what was shown.
class TimetableEditor : public QObject
{
    Q_OBJECT
public:
    // plan (optional) names the weekdays that play a timetable, for the questions before a
    // timetable in use loses its programmes.
    TimetableEditor(Timetables &timetables, Prompts &prompts, WeeklyPlan *plan = nullptr,
                    QObject *parent = nullptr);

    const QStringList &names() const { return m_names; }
    const QString &editedTimetable() const { return m_edited; }
    const QList<Programme> &programmes() const { return m_programmes; }

    // The page was shown: the names are read again and the first one is edited (none when
    // there is no timetable).
    void activate();
    // The operator chose or typed a name: its programmes are shown; an empty name shows none.
    void editTimetable(const QString &name);
    // Reads the edited timetable's programmes again.
    void reloadProgrammes();
    // Reads the names again and keeps the edited name.
    void reloadNames();

    // "导入": the edited timetable's programmes are replaced by copies of source's.
    void importFrom(const QString &source);
    // Whether a programme may be added ("编辑时间表不能为空！" when no timetable is edited).
    bool mayAddProgramme();
    // "删除一条", after the question.
    void deleteProgramme(int iid);
    // "删除全部", after the question: the edited timetable loses every programme.
    void deleteAllProgrammes();

    // The weekdays whose weekly plan names a timetable (1 = Monday), letter case ignored.
    QList<int> weekdaysPlaying(const QString &timetable);
    // "星期一至星期五", "星期一、星期三", "星期一至星期三、星期六".
    static QString weekdaysText(const QList<int> &weekdays);

    // "撤销": the changes of this page that can be undone, newest first; undoing one undoes it
    // and every newer one, after a question naming them.
    QList<UndoLog::Entry> undoEntries();
    bool undo(int entryIid);
    // What a programme is called in an undo entry and a question: 「name」(start-end).
    static QString describe(const Programme &programme);

signals:
    void namesChanged();
    // The edited name was set by the editor itself (not by the operator's typing).
    void editedTimetableChanged(const QString &name);
    void programmesChanged();

private:
    bool refuseWithoutTimetable();
    // The question before the edited timetable loses its programmes; Yes: go on.
    bool askBeforeEmptying(const QString &usual, const QString &inUse);

    Timetables &m_timetables;
    Prompts &m_prompts;
    WeeklyPlan *m_plan;
    QStringList m_names;
    QString m_edited;
    QList<Programme> m_programmes;
};

} // namespace belvox
