// Any bytes at all, as a file named .mp3 may hold: the reader stays inside them (the sanitizers
// watch that) and gives a possible length or none.
#include "media/MpegAudioLength.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<belvox::MpegAudioLength> length =
        belvox::readMpegAudioLength(std::span<const uchar>(data, size));
    if (length) {
        const bool possible = length->samples >= 0 && length->sampleRate >= 8000 &&
                              length->frames > 0 && length->frames <= qint64(size) / 24;
        if (!possible)
            __builtin_trap();
    }
    return 0;
}
