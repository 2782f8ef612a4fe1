#include "WallMoment.h"

namespace belvox {

namespace {

constexpr int kSecondsPerDay = 24 * 60 * 60;
// Longer than any gap the time zone database knows.
constexpr int kLongestGapSeconds = 3 * 60 * 60;
constexpr int kRepeatedHourSeconds = 60 * 60;

// Seconds counted from the start of a day (beyond the day: into the next).
QDateTime secondOf(const QDate &day, int second)
{
    return QDateTime(day.addDays(second / kSecondsPerDay),
                     QTime::fromMSecsSinceStartOfDay((second % kSecondsPerDay) * 1000));
}

// The first second the clock shows after a gap that holds `second`.
QDateTime firstSecondAfterGap(const QDate &day, int second)
{
    int invalid = second;
    int valid = second + kLongestGapSeconds;
    if (!secondOf(day, valid).isValid())
        return {};
    while (valid - invalid > 1) {
        const int middle = invalid + (valid - invalid) / 2;
        (secondOf(day, middle).isValid() ? valid : invalid) = middle;
    }
    return secondOf(day, valid);
}

} // namespace

QDateTime wallMomentOf(const QDate &day, const QTime &time, const QDateTime &after)
{
    if (!day.isValid() || !time.isValid())
        return {};
    const QDateTime first(day, time);
    if (!first.isValid())
        return firstSecondAfterGap(day, time.msecsSinceStartOfDay() / 1000);
    if (!after.isValid())
        return first;
    // In the hour that repeats at the change back the time shows twice, an hour apart, and
    // which of the two QDateTime picks is its own choice: the earliest showing after `after`
    // is the one meant.
    for (const int secs : {-kRepeatedHourSeconds, 0, kRepeatedHourSeconds}) {
        const QDateTime showing = first.addSecs(secs);
        if (showing > after && showing.date() == day && showing.time() == time)
            return showing;
    }
    return first;
}

} // namespace belvox
