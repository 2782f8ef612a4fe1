#include "AsfLength.h"

#include "FileBytes.h"

#include <cstring>

namespace belvox {

namespace {

// GUIDs as they are stored (the first three fields little-endian).
constexpr uchar kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uchar kFilePropertiesObject[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                             0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

quint64 le64(const uchar *p)
{
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
quint32 le32(const uchar *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

} // namespace

std::optional<qint64> readAsfLengthMs(std::span<const uchar> bytes)
{
    FileBytes file(bytes);
    return readAsfLengthMs(file);
}

std::optional<qint64> readAsfLengthMs(FileBytes &bytes)
{
    // Header object: GUID, size, number of objects, two reserved bytes; then its objects.
    const uchar *head = bytes.at(0, 30);
    if (!head || memcmp(head, kHeaderObject, 16) != 0)
        return std::nullopt;
    const quint64 headerEnd = qMin(le64(head + 16), quint64(bytes.size()));
    quint64 pos = 30;
    while (pos + 24 <= headerEnd) {
        const uchar *object = bytes.at(qint64(pos), 24);
        if (!object)
            return std::nullopt;
        const quint64 objectSize = le64(object + 16);
        if (objectSize < 24 || objectSize > headerEnd - pos)
            return std::nullopt;
        if (memcmp(object, kFilePropertiesObject, 16) == 0) {
            // File ID, file size, creation date, packet count, play duration, send duration
            // (100 ns units), preroll (ms), flags.
            const uchar *properties = objectSize >= 104 ? bytes.at(qint64(pos), 104) : nullptr;
            if (!properties)
                return std::nullopt;
            const quint64 playDuration = le64(properties + 64);
            const quint64 preroll = le64(properties + 80);
            const quint32 flags = le32(properties + 88);
            if (flags & 1) // broadcast: the durations are not filled in
                return std::nullopt;
            const quint64 playMs = playDuration / 10000;
            if (playMs <= preroll || playMs - preroll > quint64(1) << 40)
                return std::nullopt;
            return qint64(playMs - preroll);
        }
        pos += objectSize;
    }
    return std::nullopt;
}

} // namespace belvox
