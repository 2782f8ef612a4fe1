#include "FileBytes.h"

#include <algorithm>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace belvox {

namespace {

// A look after a jump reads this much: a tag header and the first frames, or a file's tail.
constexpr qint64 kSmallRead = 8 * 1024;
// Reads going forward double up to this.
constexpr qint64 kLargestRead = 256 * 1024;

// Each thread keeps one window's memory from file to file: fresh memory costs a page fault a
// page, which on a virtual machine costs more than reading the file into it.
struct SpareWindow
{
    std::vector<uchar> bytes;
    bool lent = false;
};
thread_local SpareWindow tlsSpareWindow;

} // namespace

FileBytes::FileBytes(const QString &path)
{
#ifdef Q_OS_UNIX
    // Straight to the system: measuring a folder is mostly opening files, and QFile asks for
    // the file's status twice where one answer will do.
    // Not blocking: a named pipe among the songs is not waited on (it is no regular file).
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status;
    if (m_fd >= 0 && ::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode))
        m_size = status.st_size;
#else
    m_file.setFileName(path);
    if (m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        m_size = m_file.size();
#endif
}

FileBytes::~FileBytes()
{
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
    if (m_borrowedWindow) {
        m_window.swap(tlsSpareWindow.bytes);
        tlsSpareWindow.lent = false;
    }
}

FileBytes::FileBytes(std::span<const uchar> bytes)
    : m_size(qint64(bytes.size())), m_data(bytes.data()), m_end(qint64(bytes.size())),
      m_inMemory(true)
{
}

const uchar *FileBytes::fetch(qint64 pos, qint64 length)
{
    if (m_inMemory || m_size < 0 || pos < 0 || length < 0 || pos > m_size - length)
        return nullptr;
    // A step just past the window (the next frame header, say) goes on; anything else is a jump.
    const bool forward = m_end > m_begin && pos >= m_begin && pos < m_end + kSmallRead;
    m_nextRead = forward ? std::min(m_nextRead * 2, kLargestRead) : kSmallRead;
    qint64 want = std::max(length, m_nextRead);
    qint64 start = pos;
    if (start + want > m_size) // near the end: the whole tail in one read
        start = std::max<qint64>(0, m_size - want);
    want = std::min(want, m_size - start);
    if (m_window.empty() && !tlsSpareWindow.lent) {
        m_window.swap(tlsSpareWindow.bytes);
        tlsSpareWindow.lent = true;
        m_borrowedWindow = true;
    }
    if (qint64(m_window.size()) < want)
        m_window.resize(size_t(want));

    qint64 got = 0;
#ifdef Q_OS_UNIX
    while (got < want) {
        const ssize_t n =
            ::pread(m_fd, m_window.data() + got, size_t(want - got), off_t(start + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
#else
    if (m_file.seek(start))
        got = std::max<qint64>(0, m_file.read(reinterpret_cast<char *>(m_window.data()), want));
#endif
    m_bytesRead += got;
    ++m_readCount;
    m_data = m_window.data();
    m_begin = start;
    m_end = start + got;
    if (pos + length > m_end) // the file shrank, or cannot be read
        return nullptr;
    return m_data + (pos - m_begin);
}

qint64 FileBytes::find(uchar value, qint64 from, qint64 to)
{
    to = std::min(to, size());
    while (from < to) {
        if (!at(from, 1))
            return -1;
        const qint64 stop = std::min(to, m_end);
        const void *hit = memchr(m_data + (from - m_begin), value, size_t(stop - from));
        if (hit)
            return m_begin + (static_cast<const uchar *>(hit) - m_data);
        from = stop;
    }
    return -1;
}

} // namespace belvox
