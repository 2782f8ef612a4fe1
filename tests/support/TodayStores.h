#pragma once

#include "store/Database.h"
#include "store/Holidays.h"
#include "store/SongLists.h"
#include "store/Timetables.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

namespace belvox::test {

// The database and the stores over it as the program builds them, for a test's fixture to
// derive from (the database still to be opened).
struct TodayStores
{
    Database db;
    Timetables timetables{db};
    SongLists songLists{db};
    WeeklyPlan plan{db};
    Holidays holidays{db};
    TodaySchedule today{db, timetables, plan, holidays};
};

} // namespace belvox::test
