// Any bytes at all, as a file named .ics may hold: the calendar reader either refuses them
// with a sentence or gives days within the span asked for.
#include "IcalCalendarReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QDate from(2026, 1, 1);
    const QDate until(2027, 12, 31);
    const belvox::Result<belvox::CalendarDays> read = belvox::IcalCalendarReader::parse(
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), from, until);
    if (!read) {
        if (read.error().isEmpty())
            __builtin_trap();
        return 0;
    }
    for (auto it = read->days.cbegin(); it != read->days.cend(); ++it) {
        if (it.key() < from || it.key() > until || it.value().isEmpty())
            __builtin_trap();
    }
    return 0;
}
