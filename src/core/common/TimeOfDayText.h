#pragma once

#include <QDateTime>
#include <QString>
#include <QTime>

namespace belvox {

// A time of day as the window shows it and the log writes it: "HH:mm:ss". An invalid time gives
// whenInvalid (empty unless given).
inline QString timeOfDayText(const QTime &t, const QString &whenInvalid = {})
{
    return t.isValid() ? t.toString(QStringLiteral("HH:mm:ss")) : whenInvalid;
}

inline QString timeOfDayText(const QDateTime &t, const QString &whenInvalid = {})
{
    return t.isValid() ? timeOfDayText(t.time()) : whenInvalid;
}

} // namespace belvox
