#pragma once

#include "store/Result.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

namespace belvox {

// What a calendar file says about days off.
struct CalendarDays
{
    // An event with a time of day: not a day off. Shown to the operator and left out.
    struct TimedEvent
    {
        QString summary;
        // As the file gives it; a time in UTC is shown in local time.
        QDateTime start;
        // It repeats (a rule or further dates).
        bool repeats = false;
    };

    // Every day that an all-day event covers, from..until, with the name of the first event
    // that covers it.
    QMap<QDate, QString> days;
    QList<TimedEvent> timed;
    // Days of all-day events outside from..until, left out.
    int outside = 0;
    // Cancelled events, left out.
    int cancelled = 0;
    // The character set the file was read in: "UTF-8" or "GB18030".
    QString encoding;
};

// Reads a school calendar in the iCalendar format (.ics).
class CalendarReader
{
public:
    virtual ~CalendarReader() = default;

    // All-day events and ranges of days become days off; repetitions (a rule, further dates)
    // are expanded and their exceptions (excluded dates, instances moved or cancelled) honoured.
    // Only days from..until are taken. A file that is not a calendar, or holds a line that
    // cannot be read, fails as a whole with a Chinese sentence that says what is wrong.
    virtual Result<CalendarDays> read(const QString &path, const QDate &from,
                                      const QDate &until) = 0;
};

} // namespace belvox
