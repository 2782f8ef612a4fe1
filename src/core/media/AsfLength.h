#pragma once

#include <QtGlobal>

#include <optional>
#include <span>

namespace belvox {

class FileBytes;

// The play length of an ASF file (WMA) from its File Properties object: the play duration less
// the preroll, in whole milliseconds, as GStreamer's demuxer reports it. nullopt when the bytes
// are no ASF file, the header is damaged, or the file is a live broadcast without a length.
// Reads nothing outside the bytes, whatever they hold.
std::optional<qint64> readAsfLengthMs(FileBytes &bytes);
std::optional<qint64> readAsfLengthMs(std::span<const uchar> bytes);

} // namespace belvox
