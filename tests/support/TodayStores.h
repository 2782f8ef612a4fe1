#pragma once

#include "TestDb.h"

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

// The program folder of a site, made before the stores and dropped after them.
struct SiteFolder
{
    explicit SiteFolder(Engine engine) : folder(engine) {}
    TestFolder folder;
};

// A site on either engine with the stores over its database, opened: the fixture of store
// tests that run on both engines (give the test an "engine" column with engineRows()).
//
//     QFETCH(Engine, engine);
//     BELVOX_REQUIRE_ENGINE(engine);
//     SiteStores site(engine);
//     QVERIFY2(site.opened, qPrintable(site.opened.error()));
//     site.folder.exec("insert into b_gbb(bt,strwz) values('a','http://x')");
struct SiteStores : SiteFolder, TodayStores
{
    explicit SiteStores(Engine engine) : SiteFolder(engine), opened(folder.open(db)) {}
    Result<void> opened;
};

} // namespace belvox::test
