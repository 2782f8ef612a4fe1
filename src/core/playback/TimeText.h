#pragma once

#include <QString>

namespace belvox {

// A count of 1/25-second units as "HH:MM:SS.FF"; every part has at least two digits, the
// hours may have more.
inline QString FramesToText(qint64 frames)
{
    if (frames < 0)
        frames = 0;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(frames / 90000) + QLatin1Char(':') + two((frames / 1500) % 60) + QLatin1Char(':') +
           two((frames / 25) % 60) + QLatin1Char('.') + two(frames % 25);
}

// A number of seconds as "HH:MM:SS", the way the player shows durations.
inline QString secondsToText(qint64 seconds)
{
    const QString t = FramesToText(seconds * 25);
    return t.left(t.size() - 3);
}

} // namespace belvox
