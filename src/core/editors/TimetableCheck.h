#pragma once

#include "store/Programme.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace belvox {

// What may keep a timetable's programmes from playing as meant, programme by programme: a
// window that is inverted (or not a time), one overlapping another, a file, folder or song list
// that is not there, a silent volume or one outside 0-100. Rows stored before these checks
// existed still load and play as they always did; this only says what is wrong with them.
struct TimetableProblem
{
    int iid = 0;
    QString programme;
    QString text;
};

struct TimetableCheckDeps
{
    // Whether a source path (absolute, or relative to the program folder) is a file / a folder.
    std::function<bool(const QString &)> isFile;
    std::function<bool(const QString &)> isFolder;
    // The stored song lists' names.
    QStringList songLists;
};

// Every problem of the programmes, in their order. Without deps.isFile the sources are not
// looked at (only what the rows themselves say).
QList<TimetableProblem> checkTimetable(const QList<Programme> &programmes,
                                       const TimetableCheckDeps &deps = {});

} // namespace belvox
