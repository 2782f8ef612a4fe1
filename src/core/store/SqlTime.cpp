/*
 * Converts between Qt time values and the fixed-width texts kept in SQL, writing with zero-padded
 * formats and reading leniently. Writers turn an invalid value into a null QString, and readers
 * turn null or unreadable input into an invalid value. A QTime or QDateTime that the driver
 * already typed is used as it is rather than parsed from text.
 */
#include "SqlTime.h"

namespace belvox::SqlTime {

QString timeText(const QTime &t)
{
    return t.isValid() ? t.toString(QStringLiteral("HH:mm:ss")) : QString();
}

QString dateTimeText(const QDateTime &dt)
{
    return dt.isValid() ? dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

QString dateText(const QDate &d)
{
    // A bare date gets a midnight time, so its text equals dateTimeText of that day at 00:00:00
    // and sorts among the stored date-times.
    return d.isValid() ? d.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00")
                       : QString();
}

QTime toTime(const QVariant &stored)
{
    if (stored.isNull())
        return {};
    if (stored.metaType().id() == QMetaType::QTime)
        return wholeSeconds(stored.toTime());
    if (stored.metaType().id() == QMetaType::QDateTime)
        return wholeSeconds(stored.toDateTime().time());
    // Text is cut after its first blank and then after a 'T', so both "date 7:05:09" and an ISO
    // "dateT07:05" leave only the time part.
    QString text = stored.toString().trimmed();
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    if (blank >= 0)
        text = text.mid(blank + 1).trimmed();
    const qsizetype tee = text.indexOf(QLatin1Char('T'));
    if (tee >= 0)
        text = text.mid(tee + 1);
    // Formats are tried in order. For "7:05", "H:mm:ss" fails and "H:mm" gives 07:05:00. A
    // fractional text is read by the last format and then truncated to whole seconds.
    for (const char *format : {"H:mm:ss", "H:mm", "H:mm:ss.zzz"}) {
        const QTime t = QTime::fromString(text, QLatin1String(format));
        if (t.isValid())
            return wholeSeconds(t);
    }
    return {};
}

QDateTime toDateTime(const QVariant &stored)
{
    if (stored.isNull())
        return {};
    // A typed QDateTime is returned untouched, so its milliseconds are kept, unlike toTime.
    if (stored.metaType().id() == QMetaType::QDateTime)
        return stored.toDateTime();
    const QString text = stored.toString().trimmed();
    QDateTime dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (dt.isValid())
        return dt;
    // Accepts a one-digit hour, as in "… 7:05:09", which the zero-padded format refuses.
    dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd H:mm:ss"));
    if (dt.isValid())
        return dt;
    const QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (d.isValid())
        return QDateTime(d, QTime(0, 0));
    return {};
}

} // namespace belvox::SqlTime
