#pragma once

#include "Programme.h"
#include "Result.h"
#include "Statement.h"
#include "UndoLog.h"

#include <QList>
#include <QStringList>

namespace belvox {

class Database;

// The timetables (b_sjb): named sets of programmes. A timetable has no row of its own: it
// exists while a programme carries its name. Names compare without regard to letter case.
class Timetables
{
public:
    explicit Timetables(Database &db);

    // The programmes of a timetable in start-time order (today's schedule is built from these).
    Result<QList<Programme>> programmesOf(const QString &timetable);

    // The timetable names, each once, in order.
    Result<QStringList> names();
    // The programmes of a timetable as the editor lists them (by name, then start).
    Result<QList<Programme>> editedProgrammes(const QString &timetable);

    // Replaces every programme of target by a copy of source's programmes, in one transaction:
    // the source is read first, so that a timetable may be copied into itself. The copies are
    // marked not played. Returns how many were copied; 0 when source has no programme, and then
    // target is left as it was. The change can be undone (undoNote says what it was).
    Result<int> copyTimetable(const QString &source, const QString &target,
                              const QString &undoNote = {});

    // How a saved programme takes the place of what it replaces.
    enum class Replacing {
        SameName, // a new programme: one of the same name in the same timetable goes
        Row,      // a changed programme: its own row (replacedIid) goes
    };
    // Writes a programme as a new row after deleting what it replaces, in one transaction: a
    // failure leaves the timetable as it was. The programme's iid is ignored. When a programme
    // was replaced, the change can be undone (undoNote says what it was).
    Result<void> saveProgramme(const Programme &programme, Replacing replacing, int replacedIid = 0,
                               const QString &undoNote = {});
    // Writes several new programmes of one timetable, each replacing one of the same name, in
    // one transaction: all of them or none. The change can be undone.
    Result<void> saveProgrammes(const QList<Programme> &programmes, const QString &undoNote);

    // Deletes one programme, or every programme of a timetable (and so the timetable); the
    // change can be undone.
    Result<void> deleteProgramme(int iid, const QString &undoNote = {});
    Result<void> deleteTimetable(const QString &timetable, const QString &undoNote = {});

    // What was done to the timetables, for "撤销".
    UndoLog &undoLog() { return m_undo; }

private:
    Result<void> insert(const Programme &programme);
    // Records what a change did to a timetable: the rows it removed, and the rows it wrote
    // (those of the timetable that were not there before).
    Result<void> recordChange(const QString &timetable, const QList<int> &iidsBefore,
                              const QList<QVariantMap> &removed, const QString &undoNote);

    Database &m_db;
    UndoLog m_undo;
    Statement m_programmesOf;
    Statement m_names;
    Statement m_edited;
    Statement m_copySource;
    Statement m_deleteTimetable;
    Statement m_insert;
    Statement m_deleteSameName;
    Statement m_deleteRow;
};

} // namespace belvox
