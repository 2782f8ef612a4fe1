// Any bytes at all, as a file named .wma may hold: the ASF reader stays inside them (the
// sanitizers watch that).
#include "media/AsfLength.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<qint64> ms = belvox::readAsfLengthMs(std::span<const uchar>(data, size));
    if (ms && *ms <= 0)
        __builtin_trap();
    return 0;
}
