// Any bytes at all, as a file named .qv may hold: the song-list reader either refuses them or
// finds songs that lie inside the file, one after the other, under names that stay inside the
// folder they are unpacked into.
#include "editors/SongListFile.h"

#include <cstddef>
#include <cstdint>

namespace {

void check(const belvox::Result<belvox::SongListFile::Layout> &layout, qint64 fileSize)
{
    if (!layout)
        return;
    if (layout->headerLength < 0 || layout->headerLength > belvox::SongListFile::MaxHeaderLength)
        __builtin_trap();
    qint64 next = belvox::SongListFile::LengthFieldSize + layout->headerLength;
    for (const belvox::SongListFile::StoredSong &song : layout->songs) {
        if (song.offset != next || song.size < 0 || song.size > fileSize - song.offset)
            __builtin_trap();
        next += song.size;
        const QString &name = song.name;
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
            name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
            name.contains(QChar(0)) || belvox::SongListFile::unpackName(name) != name)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // The whole file, as a test hands it over.
    check(belvox::SongListFile::readLayout(bytes, qint64(size)), qint64(size));
    // Only the part that can be the length field and the header, as unpacking reads it.
    const qsizetype head = qMin<qsizetype>(bytes.size(), belvox::SongListFile::LengthFieldSize +
                                                             belvox::SongListFile::MaxHeaderLength);
    check(belvox::SongListFile::readLayout(bytes.first(head), qint64(size)), qint64(size));
    // A file that goes on beyond the bytes read.
    check(belvox::SongListFile::readLayout(bytes, qint64(size) + 1000), qint64(size) + 1000);
    return 0;
}
