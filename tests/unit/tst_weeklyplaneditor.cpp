// The weekly plan and the holidays as the page "时间表设置" edits them.
#include "FakeClock.h"
#include "FakePrompts.h"
#include "TestDb.h"

#include "editors/WeeklyPlanEditor.h"
#include "store/Database.h"
#include "store/Holidays.h"
#include "store/WeeklyPlan.h"

#include <QSqlQuery>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

// Gives the days it is set up with, and notes what it was asked to read.
struct FakeCalendar final : CalendarReader
{
    // Logs the path and range it was asked for in ISO form, and returns the set failure instead of
    // days when one is given.
    Result<CalendarDays> read(const QString &path, const QDate &from, const QDate &until) override
    {
        asked << path + " " + from.toString(Qt::ISODate) + " " + until.toString(Qt::ISODate);
        if (!failure.isEmpty())
            return Failure{failure};
        CalendarDays read;
        for (const auto &[day, name] : days)
            read.days.insert(day, QString::fromUtf8(name));
        read.timed = timed;
        read.outside = outside;
        read.encoding = QStringLiteral("UTF-8");
        return read;
    }
    // Day and name pairs returned as the calendar's all-day entries.
    QList<std::pair<QDate, const char *>> days;
    QList<CalendarDays::TimedEvent> timed;
    // Count handed back as is in outside.
    int outside = 0;
    // Empty means the read succeeds.
    QString failure;
    // One line per read: path, first day, last day.
    QStringList asked;
};

// The editor over the weekly plan and holidays tables of a fresh test database, with a fixed
// clock, fake prompts, a counter for rebuild requests and the fake calendar.
struct Rig
{
    // The folder is set up for the engine of the current test row; opening the database can fail,
    // and then the test run stops.
    Rig() : folder(globalEngine())
    {
        const Result<void> opened = folder.open(db);
        if (!opened)
            qFatal("cannot open the test database: %s", qPrintable(opened.error()));
    }

    // The stored seven days, or seven empty strings if the read fails.
    std::array<QString, 7> stored() { return plan.read().valueOr({}).days; }

    // Holiday texts exactly as stored, in iid order, which is the order they were inserted.
    QStringList storedHolidays()
    {
        QStringList rows;
        QSqlQuery q(db.connection());
        q.exec(QStringLiteral("select rq from x_jrb order by iid"));
        while (q.next())
            rows << q.value(0).toString();
        return rows;
    }

    TestFolder folder;
    Database db;
    WeeklyPlan plan{db};
    Holidays holidays{db};
    // The clock's day decides what counts as today and which years a calendar read covers.
    FakeClock clock{QDateTime(QDate(2027, 3, 1), QTime(10, 0))};
    FakePrompts prompts;
    // Counts each time the editor asks for the day's schedule to be rebuilt.
    int rebuildRequests = 0;
    FakeCalendar calendar;
    // The callback only counts; the calendar reader is passed as a pointer to the fake.
    WeeklyPlanEditor editor{
        {plan, holidays, clock, prompts, [this] { ++rebuildRequests; }, &calendar}};
};

// Seven "无", the plan the page treats as empty.
const std::array<QString, 7> kAllNone = {"无", "无", "无", "无", "无", "无", "无"};

} // namespace

// Runs every slot once for each database engine row.
class TestWeeklyPlanEditor : public QObject
{
    Q_OBJECT
private slots:
    // Every test on both engines.
    void initTestCase_data() { engineRows(); }
    // Before each test, checks the row's engine with BELVOX_REQUIRE_ENGINE.
    void init()
    {
        QFETCH_GLOBAL(Engine, engine);
        BELVOX_REQUIRE_ENGINE(engine);
    }
    void choicesEndWithNone();
    void savesPlanAndAsksForRebuild();
    void namesFirstDayWithoutChoice_data();
    void namesFirstDayWithoutChoice();
    void planWithoutItsRowIsSavedAnyway();
    void holidayTexts_data();
    void holidayTexts();
    void holidayAddedOnceDeletedOnce();
    void calendarShownThenImportedOnce();
    void calendarFailuresWriteNothing();
};

// The editor's choices list the timetable names sorted in any letter case, then names stored in
// the plan that no timetable has, and "无" last.
void TestWeeklyPlanEditor::choicesEndWithNone()
{
    Rig rig;
    // No timetable at all: only "无", which every delivered day shows.
    WeeklyPlanEditor::Choices choices = rig.editor.load();
    QCOMPARE(choices.items, QStringList{"无"});
    for (const int selected : choices.selected)
        QCOMPARE(selected, 0);

    rig.folder.addProgramme("Winter", "a", QTime(8, 0), QTime(8, 1));
    rig.folder.addProgramme("夏季", "b", QTime(8, 0), QTime(8, 1));
    rig.folder.addProgramme("Winter", "c", QTime(9, 0), QTime(9, 1));
    rig.folder.addProgramme("autumn", "d", QTime(9, 0), QTime(9, 1));
    // A name in another letter case is the same timetable; a name no timetable has any more
    // is shown as it is stored, with the warning that the day stays silent.
    rig.folder.setWeeklyPlan({"WINTER", "夏季", "无", "gone", "autumn", "无", "无"});
    // Four programmes, three distinct timetables once letter case is ignored.
    choices = rig.editor.load();
    QCOMPARE(choices.items, (QStringList{"autumn", "Winter", "夏季", "gone", "无"}));
    // Traced: WINTER picks Winter (1), 夏季 picks 2, gone picks 3, autumn picks 0, and every "无"
    // picks 4.
    QCOMPARE(choices.selected, (std::array<int, 7>{1, 2, 4, 3, 0, 4, 4}));
    // Only the day naming a missing timetable carries a warning.
    QCOMPARE(choices.problems[3], QStringLiteral("「gone」没有节目，这天不播放"));
    QVERIFY(choices.problems[0].isEmpty());
}

// A save writes all seven days, shows the success message and asks for exactly one rebuild.
void TestWeeklyPlanEditor::savesPlanAndAsksForRebuild()
{
    Rig rig;
    std::array<QString, 7> chosen = kAllNone;
    chosen[0] = QStringLiteral("Winter");
    QVERIFY(rig.editor.savePlan(chosen));
    QCOMPARE(rig.stored(), chosen);
    QCOMPARE(rig.prompts.shown.back().text, QStringLiteral("数据保存成功！"));
    // The next day check builds today's schedule again from the new plan.
    QCOMPARE(rig.rebuildRequests, 1);
    // All seven days "无" is a plan as well.
    QVERIFY(rig.editor.savePlan(kAllNone));
    QCOMPARE(rig.stored(), kAllNone);
    QCOMPARE(rig.rebuildRequests, 2);
}

// Rows give the days left empty and the message, which names only the first of them.
void TestWeeklyPlanEditor::namesFirstDayWithoutChoice_data()
{
    QTest::addColumn<QList<int>>("empty");
    QTest::addColumn<QString>("message");
    QTest::newRow("Monday") << QList<int>{0} << "星期一不能为空！";
    QTest::newRow("Wednesday and Friday") << QList<int>{2, 4} << "星期三不能为空！";
    QTest::newRow("Sunday") << QList<int>{6} << "星期日不能为空！";
}

void TestWeeklyPlanEditor::namesFirstDayWithoutChoice()
{
    QFETCH(QList<int>, empty);
    QFETCH(QString, message);
    Rig rig;
    std::array<QString, 7> chosen = {"A", "B", "C", "D", "E", "F", "G"};
    for (const int day : empty)
        chosen[std::size_t(day)].clear();
    // Refused with a single message; the stored plan stays at the default and no rebuild is asked
    // for.
    QVERIFY(!rig.editor.savePlan(chosen));
    QCOMPARE(rig.prompts.shown.size(), std::size_t(1));
    QCOMPARE(rig.prompts.shown.back().text, message);
    QCOMPARE(rig.stored(), kAllNone);
    QCOMPARE(rig.rebuildRequests, 0);
}

// With the plan's row deleted, saving inserts it instead of failing.
void TestWeeklyPlanEditor::planWithoutItsRowIsSavedAnyway()
{
    Rig rig;
    rig.folder.exec(QStringLiteral("delete from x_sjbsz"));
    std::array<QString, 7> chosen = kAllNone;
    chosen[6] = QStringLiteral("周日");
    QVERIFY(rig.editor.savePlan(chosen));
    QCOMPARE(rig.stored(), chosen);
    // After the save, the plan reads back as present.
    QVERIFY(rig.plan.read()->present);
    // And once it has its row, saving again keeps one row.
    QVERIFY(rig.editor.savePlan(kAllNone));
    QSqlQuery q(rig.db.connection());
    QVERIFY(q.exec(QStringLiteral("select count(*) from x_sjbsz")) && q.next());
    QCOMPARE(q.value(0).toInt(), 1);
}

// Typed dates are trimmed, stored as year-month-day with a time, and shown without the midnight
// time and with an hour that has no leading zero.
void TestWeeklyPlanEditor::holidayTexts_data()
{
    QTest::addColumn<QString>("typed");
    // An empty stored value marks a row that must be refused with the message.
    QTest::addColumn<QString>("stored"); // empty: refused with the message
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("message");
    QTest::newRow("a date") << "2027-05-01"
                            << "2027-05-01 00:00:00"
                            << "2027-05-01" << QString();
    QTest::newRow("one-digit month and day, blanks") << " 2027-5-1 "
                                                     << "2027-05-01 00:00:00"
                                                     << "2027-05-01" << QString();
    QTest::newRow("with a time") << "2027-05-01 8:30:15"
                                 << "2027-05-01 08:30:15"
                                 << "2027-05-01 8:30:15" << QString();
    QTest::newRow("with hours and minutes") << "2027-05-01 08:30"
                                            << "2027-05-01 08:30:00"
                                            << "2027-05-01 8:30:00" << QString();
    QTest::newRow("empty") << "" << QString() << QString() << "日期不能为空！";
    // The day does not exist in that year, so it is refused though its form is right.
    QTest::newRow("no such day") << "2027-02-29" << QString() << QString() << "日期格式不对！";
    QTest::newRow("not a date") << "五一" << QString() << QString() << "日期格式不对！";
    // Only "-" is accepted between the date parts.
    QTest::newRow("other separators") << "2027/05/01" << QString() << QString() << "日期格式不对！";
    QTest::newRow("a bad time") << "2027-05-01 25:00" << QString() << QString() << "日期格式不对！";
}

void TestWeeklyPlanEditor::holidayTexts()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, message);
    Rig rig;
    // addHoliday returns true exactly when a row is stored.
    QCOMPARE(rig.editor.addHoliday(typed), !stored.isEmpty());
    QCOMPARE(rig.storedHolidays(), stored.isEmpty() ? QStringList() : QStringList{stored});
    if (stored.isEmpty()) {
        QCOMPARE(rig.prompts.shown.back().text, message);
        return;
    }
    // An accepted date shows no prompt.
    QVERIFY(rig.prompts.shown.empty());
    const QList<Holiday> days = rig.editor.holidays();
    QCOMPARE(days.size(), 1);
    QCOMPARE(WeeklyPlanEditor::dateText(days[0].rq), shown);
}

// Duplicates are found by day and time, whatever the spelling; a confirmed delete removes one row,
// and undo does not list a day twice.
void TestWeeklyPlanEditor::holidayAddedOnceDeletedOnce()
{
    Rig rig;
    QVERIFY(rig.editor.addHoliday(QStringLiteral("2027-10-01")));
    QVERIFY(rig.editor.addHoliday(QStringLiteral("2027-01-01")));
    QVERIFY(rig.prompts.shown.empty());
    // The same day again, however it is typed: refused, with a message, nothing written.
    for (const char *again : {"2027-10-01", " 2027-10-1", "2027-10-01 0:00:00"}) {
        QVERIFY(!rig.editor.addHoliday(QString::fromUtf8(again)));
        QCOMPARE(rig.prompts.shown.back().text, QStringLiteral("该日期已在节假日列表中！"));
    }
    // A row another program wrote in another spelling is the same day.
    rig.folder.addHoliday(QStringLiteral("2027-05-01"));
    QVERIFY(!rig.editor.addHoliday(QStringLiteral("2027-05-01")));
    // A day with a time of day is another entry.
    QVERIFY(rig.editor.addHoliday(QStringLiteral("2027-10-01 8:00")));
    QList<Holiday> days = rig.editor.holidays();
    QCOMPARE(days.size(), 4);
    // In the order entered.
    QCOMPARE(days[1].rq.date(), QDate(2027, 1, 1));

    // The first delete is declined and returns false; the second is confirmed.
    rig.prompts.answers = {false, true};
    QVERIFY(!rig.editor.deleteHoliday(days[0].iid));
    QVERIFY(rig.editor.deleteHoliday(days[0].iid));
    QCOMPARE(rig.prompts.asked.back().caption, QStringLiteral("询问"));
    QCOMPARE(rig.prompts.asked.back().text, QStringLiteral("您确定要删除选择了的这条记录吗？"));
    QCOMPARE(rig.storedHolidays(),
             (QStringList{"2027-01-01 00:00:00", "2027-05-01", "2027-10-01 08:00:00"}));
    // Nothing selected: no question.
    QVERIFY(!rig.editor.deleteHoliday(std::nullopt));
    QCOMPARE(rig.prompts.asked.size(), std::size_t(2));
    // Deleted, it may be entered again; a holiday entered today counts for today.
    QVERIFY(rig.editor.addHoliday(QStringLiteral("2027-10-01")));
    QVERIFY(rig.editor.addHoliday(QStringLiteral("2027-03-01")));
    QVERIFY(*rig.holidays.contains(rig.clock.today()));
    // Undoing the deletion of a day entered again since leaves it listed once.
    const QList<UndoLog::Entry> undoable = rig.editor.undoEntries();
    QCOMPARE(undoable.size(), 1);
    rig.prompts.answers = {true};
    // The undo succeeds, yet the day entered again is not inserted a second time.
    QVERIFY(rig.editor.undo(undoable.first().iid));
    QCOMPARE(rig.storedHolidays(),
             (QStringList{"2027-01-01 00:00:00", "2027-05-01", "2027-10-01 08:00:00",
                          "2027-10-01 00:00:00", "2027-03-01 00:00:00"}));
}

// Reading a calendar only builds a preview; importing then adds only the days not yet stored.
void TestWeeklyPlanEditor::calendarShownThenImportedOnce()
{
    Rig rig;
    rig.folder.addHoliday(QStringLiteral("2027-10-01 00:00:00"));
    // A stored entry with a time of day does not count as that day, so the calendar's day is still
    // new.
    rig.folder.addHoliday(QStringLiteral("2027-10-02 08:00:00")); // a time of day: another day
    rig.calendar.days = {{QDate(2027, 10, 1), "国庆节"},
                         {QDate(2027, 10, 2), "国庆节"},
                         {QDate(2027, 10, 3), "国庆节"},
                         {QDate(2027, 1, 1), "元旦"}};
    rig.calendar.timed = {{"运动会开幕", QDateTime(QDate(2027, 4, 20), QTime(8, 30)), false}};
    rig.calendar.outside = 3;
    // The file the fake open dialog returns.
    rig.prompts.files = {QStringLiteral("/calendars/2027.ics")};

    const std::optional<WeeklyPlanEditor::CalendarImport> read = rig.editor.readCalendar();
    QVERIFY(read);
    // From the first day of this year to the last of the next.
    QCOMPARE(rig.calendar.asked, (QStringList{"/calendars/2027.ics 2027-01-01 2028-12-31"}));
    auto dates = [](const QList<WeeklyPlanEditor::CalendarImport::Day> &days) {
        QStringList out;
        for (const auto &d : days)
            out << d.date.toString(Qt::ISODate) + " " + d.name;
        return out;
    };
    QCOMPARE(dates(read->added),
             (QStringList{"2027-01-01 元旦", "2027-10-02 国庆节", "2027-10-03 国庆节"}));
    // A day already stored at midnight is listed as present.
    QCOMPARE(dates(read->present), QStringList{"2027-10-01 国庆节"});
    QCOMPARE(read->timed.size(), 1);
    QCOMPARE(read->outside, 3);
    // Nothing is written before the operator says so.
    QCOMPARE(rig.storedHolidays().size(), 2);

    // A day typed meanwhile is not added twice.
    QVERIFY(rig.editor.addHoliday(QStringLiteral("2027-10-03")));
    QVERIFY(rig.editor.importCalendar(*read));
    QCOMPARE(rig.prompts.shown.back().text, QStringLiteral("已导入 2 个节假日。"));
    QCOMPARE(rig.storedHolidays(),
             (QStringList{"2027-10-01 00:00:00", "2027-10-02 08:00:00", "2027-10-03 00:00:00",
                          "2027-01-01 00:00:00", "2027-10-02 00:00:00"}));
    // The same calendar again adds nothing.
    rig.prompts.files = {QStringLiteral("/calendars/2027.ics")};
    const std::optional<WeeklyPlanEditor::CalendarImport> again = rig.editor.readCalendar();
    QVERIFY(again && again->added.isEmpty());
    // A calendar with nothing new still imports successfully and says so.
    QVERIFY(rig.editor.importCalendar(*again));
    QCOMPARE(rig.prompts.shown.back().text, QStringLiteral("没有新的节假日需要导入。"));
    QCOMPARE(rig.storedHolidays().size(), 5);
}

void TestWeeklyPlanEditor::calendarFailuresWriteNothing()
{
    Rig rig;
    // Cancelled: nothing read.
    QVERIFY(!rig.editor.readCalendar());
    QVERIFY(rig.calendar.asked.isEmpty());
    // A file the reader refuses: its reason, and the file, in the box.
    rig.calendar.failure =
        QStringLiteral("日历文件格式不对：事件“国庆节”中有一行无法读取（DTSTART:2027100）");
    rig.prompts.files = {QStringLiteral("/calendars/bad.ics")};
    QVERIFY(!rig.editor.readCalendar());
    // The reader's reason is shown, followed after a blank line by the file's path.
    QCOMPARE(rig.prompts.shown.back().text,
             rig.calendar.failure + QStringLiteral("\n\n文件：/calendars/bad.ics"));

    // The database refuses the third day: none of them is written.
    rig.calendar.failure.clear();
    rig.calendar.days = {{QDate(2027, 5, 1), "劳动节"},
                         {QDate(2027, 5, 2), "劳动节"},
                         {QDate(2027, 5, 3), "劳动节"}};
    rig.prompts.files = {QStringLiteral("/calendars/may.ics")};
    const std::optional<WeeklyPlanEditor::CalendarImport> read = rig.editor.readCalendar();
    QVERIFY(read);
    QCOMPARE(read->added.size(), 3);
    // Inserts into the holidays table are refused for the third day only.
    rig.folder.refuseInserts(QStringLiteral("x_jrb"), QStringLiteral("disk full"),
                             QStringLiteral("new.rq like '2027-05-03%'"));
    // The import fails with the database's reason in the message and writes none of the three
    // days.
    QVERIFY(!rig.editor.importCalendar(*read));
    QVERIFY2(rig.prompts.shown.back().text.contains(QStringLiteral("disk full")),
             qPrintable(rig.prompts.shown.back().text));
    QCOMPARE(rig.storedHolidays(), QStringList());
}

QTEST_GUILESS_MAIN(TestWeeklyPlanEditor)
#include "tst_weeklyplaneditor.moc"
