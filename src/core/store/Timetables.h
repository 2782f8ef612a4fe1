#pragma once

#include "Programme.h"
#include "Result.h"
#include "Statement.h"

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
    // target is left as it was.
    Result<int> copyTimetable(const QString &source, const QString &target);

    // How a saved programme takes the place of what it replaces.
    enum class Replacing {
        SameName, // a new programme: one of the same name in the same timetable goes
        Row,      // a changed programme: its own row (replacedIid) goes
    };
    // Writes a programme as a new row after deleting what it replaces, in one transaction: a
    // failure leaves the timetable as it was. The programme's iid is ignored.
    Result<void> saveProgramme(const Programme &programme, Replacing replacing,
                               int replacedIid = 0);

    Result<void> deleteProgramme(int iid);
    // Deletes every programme of a timetable (and so the timetable).
    Result<void> deleteTimetable(const QString &timetable);

private:
    Result<void> insert(const Programme &programme);

    Database &m_db;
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
