#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace belvox {

// The moment at which the wall clock, after `after`, shows a time of day on a day, as the
// scheduler's comparisons of times of day see it:
// - a time in the gap of a change to daylight saving time is the first second after the gap
//   (the clock never shows it; comparisons see it passed then);
// - a time in the hour that repeats at the change back is its next showing after `after`.
// Invalid only for an invalid day or time. Whether it lies after `after` is for the caller to
// check (a time of day already behind the clock lies before it).
QDateTime wallMomentOf(const QDate &day, const QTime &time, const QDateTime &after);

// A day and a time of day on the wall clock, compared the way the scheduler compares them.
struct LocalMoment
{
    QDate day;
    QTime time;
    friend bool operator==(const LocalMoment &, const LocalMoment &) = default;
    friend bool operator<(const LocalMoment &a, const LocalMoment &b)
    {
        return a.day != b.day ? a.day < b.day : a.time < b.time;
    }
    friend bool operator>=(const LocalMoment &a, const LocalMoment &b) { return !(a < b); }
};

} // namespace belvox
