#pragma once

#include "Programme.h"
#include "Result.h"
#include "Statement.h"

#include <QList>

namespace belvox {

class Database;

// The timetables (b_sjb): named sets of programmes.
class Timetables
{
public:
    explicit Timetables(Database &db);

    // The programmes of a timetable in start-time order (the name compares without regard to
    // letter case).
    Result<QList<Programme>> programmesOf(const QString &timetable);

    // Editing (the timetable editor and the programme dialog) goes here: the timetable names,
    // a programme added, changed or deleted, a timetable copied or deleted.

private:
    Statement m_programmesOf;
};

} // namespace belvox
