#pragma once

#include "ports/CalendarReader.h"

namespace belvox {

// Reads .ics files with libical. The file may be UTF-8 (as the format asks) or GB18030, as
// some tools of Chinese offices write it.
class IcalCalendarReader final : public CalendarReader
{
public:
    // Larger files are refused: a school's calendar is a few kilobytes.
    static constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;

    Result<CalendarDays> read(const QString &path, const QDate &from, const QDate &until) override;
    // The same, from the file's bytes.
    static Result<CalendarDays> parse(const QByteArray &bytes, const QDate &from,
                                      const QDate &until);
};

} // namespace belvox
