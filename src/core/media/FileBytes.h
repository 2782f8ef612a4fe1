#pragma once

#include <QFile>
#include <QString>

#include <span>
#include <vector>

namespace belvox {

// The bytes of a file for readers that look at a few places of it (a header at the start, tags
// at the end) or walk through it once: each look is served from a window of the file read with
// one positional read, small after a jump and growing while the reader goes forward.
//
// Positional reads rather than a memory map: on the machines Belvox runs on (virtual machines
// included) a page fault in a fresh mapping costs more than reading the page, and a file cut
// short by another program while it is mapped would end the program with SIGBUS; here it only
// ends the bytes early.
//
// The same class serves bytes already in memory (tests, other readers' copies).
class FileBytes
{
public:
    explicit FileBytes(const QString &path);
    explicit FileBytes(std::span<const uchar> bytes);
    ~FileBytes();

    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;

    // false when the file cannot be opened: missing, not a regular file, unreadable.
    bool isOpen() const { return m_size >= 0; }
    qint64 size() const { return qMax<qint64>(0, m_size); }

    // The bytes [pos, pos + length) of the file, valid until the next call; nullptr when they
    // lie outside the file or cannot be read (the file shrank, a read error).
    const uchar *at(qint64 pos, qint64 length)
    {
        if (pos >= m_begin && length >= 0 && pos + length <= m_end)
            return m_data + (pos - m_begin);
        return fetch(pos, length);
    }

    // The first byte of the given value in [from, to); -1 when there is none.
    qint64 find(uchar value, qint64 from, qint64 to);

    // Bytes read from the file so far, and in how many reads.
    qint64 bytesRead() const { return m_bytesRead; }
    int readCount() const { return m_readCount; }

private:
    const uchar *fetch(qint64 pos, qint64 length);

#ifdef Q_OS_UNIX
    int m_fd = -1;
#else
    QFile m_file;
#endif
    qint64 m_size = -1;
    std::vector<uchar> m_window;
    const uchar *m_data = nullptr; // the bytes [m_begin, m_end) of the file
    qint64 m_begin = 0;
    qint64 m_end = 0;
    qint64 m_nextRead = 4096;
    qint64 m_bytesRead = 0;
    int m_readCount = 0;
    bool m_inMemory = false;
    bool m_borrowedWindow = false;
};

} // namespace belvox
