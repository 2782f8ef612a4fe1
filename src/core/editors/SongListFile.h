#pragma once

#include "editors/BackgroundTask.h"
#include "store/DurableFile.h"
#include "store/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace belvox::SongListFile {

// A song-list file (".qv") carries the songs of a list so that the list can be taken to
// another computer:
//
//     4 bytes   the header's length L in decimal ASCII digits, padded with "a": "16aa"
//     L bytes   the header: lines ended by CR LF: the number of songs N, then for each song its
//               file name (no folder) and its size in bytes
//     ...       the songs' bytes one after the other, in list order
//
// The header's names are written in the Chinese 8-bit code page (GB18030, which holds GBK), as
// the programs that exchange these files read them; a header in UTF-8, as earlier versions of
// this program wrote it, is read as well.

inline constexpr qint64 LengthFieldSize = 4;
// The most the length field can say.
inline constexpr qint64 MaxHeaderLength = 9999;

// A song as a file names it.
struct StoredSong
{
    QString name;    // as stored
    qint64 size = 0; // bytes
    qint64 offset = 0;
};

struct Layout
{
    qint64 headerLength = 0;
    QList<StoredSong> songs;
};

// The four length bytes for a header of this many bytes (at most MaxHeaderLength).
QByteArray lengthField(qint64 headerLength);
// The header for songs of these names and sizes; none when a name cannot be written in the
// code page.
std::optional<QByteArray> headerText(const QList<std::pair<QString, qint64>> &songs);

// Reads where the songs of a file lie, from its first bytes (the length field and the header,
// or more) and its whole size. Refuses, with the reason, a file that is not a song-list file: a
// length field without digits, a header running past the end, fewer lines than its count of
// songs needs, a count or a size that is not a number, a song running past the end of the
// file, or a name that cannot be unpacked (unpackName()). The input may be anything at all.
Result<Layout> readLayout(QByteArrayView start, qint64 fileSize);

// The name a stored song is unpacked under, always inside the chosen folder: the last
// component of what the file says (after "/" or "\"). None for a name that is empty, "." or
// "..", holds a NUL, or is longer than a file name can be.
std::optional<QString> unpackName(const QString &stored);

// --- Writing -------------------------------------------------------------------------------

// What writing a list found out before writing anything: every song opened and measured.
struct WritePlan
{
    QString target;
    QStringList songs;
    QList<qint64> sizes;
    QByteArray header;
    qint64 totalBytes() const;
};

// Opens and measures every song and builds the header. Refuses, with a message for the
// operator, a song that cannot be opened, a name with a line break (it would break the
// header) and a header longer than the length field can say (a list of several hundred songs).
Result<WritePlan> planWrite(const QString &target, const QStringList &songs);

// Writes the file into a temporary file beside the target (file is made for plan.target and
// not open yet), which stays as it was until putInPlace(). The songs are copied in slices,
// reporting bytes; a song that changed size since it was measured fails the write.
Result<void> writeTemporary(const WritePlan &plan, DurableFile &file,
                            const WorkProgress &progress = {});
// Replaces the target with the file written, in one step.
Result<void> putInPlace(DurableFile &file);

// All of it at once: plan, write, put in place.
Result<void> write(const QString &target, const QStringList &songs,
                   const WorkProgress &progress = {});

// --- Unpacking -----------------------------------------------------------------------------

struct UnpackPlan
{
    QString source;
    QString folder;
    // With the names they are written under.
    QList<StoredSong> songs;
    qint64 totalBytes() const;
};

// Reads the file's layout and checks the folder. Nothing is written.
Result<UnpackPlan> planUnpack(const QString &source, const QString &folder);
// Writes every song into the folder under its name, each whole or not at all, replacing a file
// of the same name (a link of that name is replaced, never followed). The number written.
Result<int> unpack(const UnpackPlan &plan, const WorkProgress &progress = {});

} // namespace belvox::SongListFile
