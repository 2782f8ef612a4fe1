/*
 * Writes a file through a temporary sibling and renames it into place. open() picks a fresh
 * temporary name and sets its permissions, write() and flush() fill and sync it, and commit() or
 * commitAs() close it, rename it and sync the folder. cancel(), which the destructor and each
 * failing step call, closes and unlinks the temporary. m_fd at or above zero marks the open state,
 * and m_flushed lets commit() skip a second fsync after flush().
 */
#include "DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace belvox {

DurableFile::DurableFile(QString path) : m_path(std::move(path)) {}

DurableFile::~DurableFile()
{
    cancel();
}

// Records strerror of the errno the caller saved and builds "path: what (reason)"; callers copy
// errno before cancel(), because its close and unlink may change it.
Failure DurableFile::failure(const QString &what, int error)
{
    m_systemError = QString::fromLocal8Bit(std::strerror(error));
    return Failure{QStringLiteral("%1: %2 (%3)").arg(m_path, what, m_systemError)};
}

Result<void> DurableFile::open()
{
    // Any temporary left by an earlier open() is dropped first, so open() may be called again on
    // the same object.
    cancel();
    const QFileInfo info(m_path);
    const QString folder = info.absolutePath();
    // The permissions of the regular file replaced; a link's target is not looked at.
    struct stat old = {};
    const bool replacesFile =
        ::lstat(QFile::encodeName(m_path).constData(), &old) == 0 && S_ISREG(old.st_mode);
    // Up to 100 random names are tried. Only EEXIST, a name already taken, tries again; any other
    // error stops the loop at once.
    for (int attempt = 0; m_fd < 0 && attempt < 100; ++attempt) {
        m_tempName = QFile::encodeName(
            QDir(folder).filePath(QStringLiteral(".%1.%2.tmp")
                                      .arg(info.fileName())
                                      .arg(QRandomGenerator::system()->generate64(), 0, 36)));
        // The file is created as 0600 whenever fchmod below sets the final bits, so it is not
        // readable by others in between; otherwise it is created 0644, less the umask, and fchmod
        // is skipped.
        m_fd = ::open(m_tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      replacesFile || m_ownerOnly ? 0600 : 0644);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const int error = errno;
        m_tempName.clear();
        return failure(QStringLiteral("cannot create a temporary file"), error);
    }
    m_flushed = false;
    // Example: replacing a 0640 file with setOwnerOnly(true) gives 0640 & ~077 = 0600, while
    // replacing a 0755 file without it keeps 0755.
    mode_t mode = replacesFile ? mode_t(old.st_mode & 07777) : mode_t(0644);
    if (m_ownerOnly)
        mode &= ~mode_t(077);
    if ((replacesFile || m_ownerOnly) && ::fchmod(m_fd, mode) != 0) {
        const int error = errno;
        cancel();
        return failure(QStringLiteral("cannot keep the file's permissions"), error);
    }
    return {};
}

Result<void> DurableFile::write(const char *data, qsizetype size)
{
    if (m_fd < 0)
        return failure(QStringLiteral("not open for writing"), EBADF);
    qsizetype done = 0;
    // Loops because write() may take fewer bytes than asked, and EINTR retries the same chunk. A
    // failure removes the temporary, so later calls report EBADF.
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            cancel();
            return failure(QStringLiteral("cannot write"), error);
        }
        done += n;
    }
    m_flushed = false;
    return {};
}

Result<void> DurableFile::flush()
{
    if (m_fd < 0)
        return failure(QStringLiteral("not open for writing"), EBADF);
    if (::fsync(m_fd) != 0) {
        const int error = errno;
        cancel();
        return failure(QStringLiteral("cannot flush"), error);
    }
    m_flushed = true;
    return {};
}

QString DurableFile::temporaryPath() const
{
    return m_fd >= 0 ? QFile::decodeName(m_tempName) : QString();
}

Result<void> DurableFile::commit()
{
    return commitAs(m_path);
}

Result<void> DurableFile::commitAs(const QString &path)
{
    // A failing flush() has already cancelled, so there is nothing left to clean up here.
    if (!m_flushed) {
        if (Result<void> flushed = flush(); !flushed)
            return flushed;
    }
    // m_fd becomes -1 before close, so no later cancel() closes it a second time. A failing close
    // is reported as a write error.
    if (::close(std::exchange(m_fd, -1)) != 0) {
        const int error = errno;
        ::unlink(m_tempName.constData());
        m_tempName.clear();
        return failure(QStringLiteral("cannot write"), error);
    }
    // The temporary sits in the target's folder, so the rename stays on one file system and swaps
    // the name in one step.
    if (::rename(m_tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(m_tempName.constData());
        m_tempName.clear();
        return failure(QStringLiteral("cannot replace the file"), error);
    }
    m_tempName.clear();
    // The rename itself reaches the disk with the folder.
    const QString folder = QFileInfo(path).absolutePath();
    // Its result is not reported, because by then the new contents already stand under the name.
    const int dir =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

void DurableFile::cancel()
{
    // Does nothing after a commit, which clears both m_fd and m_tempName, so the destructor only
    // removes an abandoned temporary.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_tempName.isEmpty()) {
        ::unlink(m_tempName.constData());
        m_tempName.clear();
    }
    m_flushed = false;
}

Result<void> writeFileDurably(const QString &path, const QByteArray &data, bool ownerOnly)
{
    // Any early return lets the destructor remove the temporary. commit() flushes first, since
    // flush() was not called.
    DurableFile file(path);
    file.setOwnerOnly(ownerOnly);
    if (Result<void> opened = file.open(); !opened)
        return opened;
    if (Result<void> written = file.write(data); !written)
        return written;
    return file.commit();
}

} // namespace belvox
