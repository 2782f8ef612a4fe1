#pragma once

#include "store/Programme.h"

#include <QList>
#include <QObject>
#include <QStringList>

namespace belvox {

class Prompts;
class Timetables;

// The page "时间表编辑" without its widgets: the timetable names, the edited timetable (a name
// chosen or typed) and its programmes, copying one timetable over another, and deleting
// programmes. Messages and questions go through the prompts; a failed database operation is
// reported there and leaves what was shown.
class TimetableEditor : public QObject
{
    Q_OBJECT
public:
    TimetableEditor(Timetables &timetables, Prompts &prompts, QObject *parent = nullptr);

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

signals:
    void namesChanged();
    // The edited name was set by the editor itself (not by the operator's typing).
    void editedTimetableChanged(const QString &name);
    void programmesChanged();

private:
    bool refuseWithoutTimetable();

    Timetables &m_timetables;
    Prompts &m_prompts;
    QStringList m_names;
    QString m_edited;
    QList<Programme> m_programmes;
};

} // namespace belvox
