#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>

namespace belvox {

// A file replaced in one step, so that a crash or a power cut leaves the old contents or the
// new ones, never a part or an empty file:
//
// - the new contents go to a temporary name of their own in the target's folder, made with
//   O_EXCL | O_NOFOLLOW, so that a file or a link already standing under it is never written
//   through;
// - commit() flushes them to the disk, renames them over the target and flushes the folder;
//   a link standing at the target is replaced, never followed;
// - a failure, or an object destroyed without commit(), removes the temporary file and
//   leaves the target as it was.
//
// The new file keeps the permission bits of the regular file it replaces (a settings file
// may be readable by its owner alone).
class DurableFile
{
public:
    explicit DurableFile(QString path);
    ~DurableFile();
    DurableFile(const DurableFile &) = delete;
    DurableFile &operator=(const DurableFile &) = delete;

    const QString &path() const { return m_path; }
    bool isOpen() const { return m_fd >= 0; }

    // The new file may be read and written by its owner alone (it holds a secret), whatever
    // the bits of the file it replaces. Before open().
    void setOwnerOnly(bool ownerOnly) { m_ownerOnly = ownerOnly; }

    // Makes the temporary file.
    Result<void> open();
    Result<void> write(const char *data, qsizetype size);
    Result<void> write(const QByteArray &data) { return write(data.constData(), data.size()); }
    // Flushes what was written to the disk; for a caller that writes on one thread and puts
    // the file in place on another, so that commit() then waits for nothing but a rename.
    Result<void> flush();
    // Puts the new contents in place of the target (flushing them first if flush() was not
    // called).
    Result<void> commit();
    // Puts them in place under another name in the same folder instead (one that must not
    // replace the target), as commit() does.
    Result<void> commitAs(const QString &path);
    // The temporary file's name while it is open, for a writer that fills it by its name (a
    // recorder): what it wrote is flushed and put in place by commit() all the same.
    QString temporaryPath() const;
    // Gives up: removes the temporary file.
    void cancel();
    // The system's words for why the last step failed (strerror, in the user's language), for a
    // message that names the file its own way.
    const QString &systemError() const { return m_systemError; }

private:
    Failure failure(const QString &what, int error);

    QString m_path;
    QByteArray m_tempName;
    int m_fd = -1;
    bool m_flushed = false;
    bool m_ownerOnly = false;
    QString m_systemError;
};

// Replaces a file's contents with data through a DurableFile (one its owner alone may read and
// write when `ownerOnly`).
Result<void> writeFileDurably(const QString &path, const QByteArray &data, bool ownerOnly = false);

} // namespace belvox
