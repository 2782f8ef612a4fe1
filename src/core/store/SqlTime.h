#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>

namespace belvox::SqlTime {

// Times of day are stored as "HH:MM:SS" text and date-times as "YYYY-MM-DD HH:MM:SS" text, so
// that SQL compares and sorts them as the program does. Nothing else formats times for SQL.
QString timeText(const QTime &t);
QString dateTimeText(const QDateTime &dt);
// A date typed without a time: "YYYY-MM-DD 00:00:00".
QString dateText(const QDate &d);

// Reads a stored time of day at whole seconds. Accepts "H:MM[:SS]" and a date-time text (whose
// date is dropped). An invalid QTime when the value is not a time.
QTime toTime(const QVariant &stored);
// Reads a stored date-time; a bare date reads as midnight.
QDateTime toDateTime(const QVariant &stored);

// A time of day truncated to whole seconds, as the scheduler compares them.
inline QTime wholeSeconds(const QTime &t)
{
    return t.isValid() ? QTime(t.hour(), t.minute(), t.second()) : t;
}

} // namespace belvox::SqlTime
