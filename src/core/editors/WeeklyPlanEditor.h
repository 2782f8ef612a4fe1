#pragma once

#include "ports/CalendarReader.h"
#include "store/Holidays.h"
#include "store/Result.h"
#include "store/UndoLog.h"

#include <QDateTime>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace belvox {

class Clock;
class Prompts;
class WeeklyPlan;

// The page "时间表设置" without its widgets: the timetable chosen for each weekday, saved so
// that today's schedule is built again from it within seconds (a request to the day's builder,
// which the scheduler's day check honours), and the holiday list.
class WeeklyPlanEditor
{
public:
    struct Deps
    {
        WeeklyPlan &plan;
        Holidays &holidays;
        const Clock &clock;
        Prompts &prompts;
        // Asks for today's schedule to be built again (DayBuilder::requestRebuild).
        std::function<void()> rebuildToday;
        // Reads the calendar files of "导入日历"; none: there is nothing to import with.
        CalendarReader *calendar = nullptr;
    };

    // What a calendar file would add to the holiday list, shown before anything is written.
    struct CalendarImport
    {
        struct Day
        {
            QDate date;
            QString name; // the event that makes it a holiday
        };
        QString path;
        // The days taken: from the first day of this year to the last of the next.
        QDate from, until;
        QList<Day> added;   // not in the list yet: these are written
        QList<Day> present; // in the list already
        QList<CalendarDays::TimedEvent> timed;
        int outside = 0;
        int cancelled = 0;
        QString encoding;
    };

    // What the seven lists offer and show: every timetable name, then "无"; for each weekday
    // the index of its stored name (names compare without regard to letter case, as the
    // database does), or -1 when the stored name is offered no more.
    struct Choices
    {
        QStringList items;
        std::array<int, 7> selected{-1, -1, -1, -1, -1, -1, -1};
        // What is wrong with a day's stored choice, for a warning beside it: a timetable
        // without programmes (offered too, so that the list shows it rather than nothing), or
        // no timetable at all. Empty where the day is as it should be.
        std::array<QString, 7> problems;
    };

    explicit WeeklyPlanEditor(Deps deps) : m_d(deps) {}

    // A failure is shown and gives only "无".
    Choices load();
    // "保存": chosen holds each weekday's selected text, empty where nothing is selected. The
    // first weekday without a selection is named in a message and nothing is saved.
    bool savePlan(const std::array<QString, 7> &chosen);

    // The holiday list in the order entered; a failure is shown and gives none.
    QList<Holiday> holidays();
    // Holiday "保存": the text as typed: a date "yyyy-MM-dd", optionally followed by a time.
    bool addHoliday(const QString &typed);
    // Holiday "删除": asks, then deletes the entry (none selected: nothing happens).
    bool deleteHoliday(std::optional<int> iid);

    // "导入日历": asks for a calendar file and reads it on a thread of its own (the events go
    // on meanwhile); nothing when cancelled, or when the file cannot be read (the reason is
    // shown). Writes nothing.
    std::optional<CalendarImport> readCalendar();
    // Adds the new days of a calendar read before, in one transaction (days added meanwhile
    // are not added twice), and says how many were added. False, with nothing written, on a
    // failure.
    bool importCalendar(const CalendarImport &calendar);
    // The message shown once a calendar was imported.
    static QString importedMessage(int added);
    // The same day typed twice.
    static QString duplicateMessage() { return QStringLiteral("该日期已在节假日列表中！"); }
    // "撤销": the plan saves and holiday deletions that can be undone, newest first; undoing
    // one undoes every newer one too, and today's schedule is built again when the plan
    // changed.
    QList<UndoLog::Entry> undoEntries();
    bool undo(int entryIid);

    // The date picker opens on this day.
    QDate today() const;

    // A date as typed: "yyyy-MM-dd" (month and day may have one digit), optionally followed by
    // a time "H:mm" or "H:mm:ss". None when it is not a date.
    static std::optional<QDateTime> readDate(const QString &typed);
    // A holiday as the list and the date field show it: the date, and the time when it has one.
    static QString dateText(const QDateTime &day);

private:
    Result<CalendarDays> readOffTheThread(const QString &path, const QDate &from,
                                          const QDate &until);

    Deps m_d;
};

} // namespace belvox
