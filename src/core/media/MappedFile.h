#pragma once

#include <QFile>
#include <QString>

#include <functional>
#include <span>

namespace belvox {

// A file mapped read-only into memory, for readers that look at a few places of a large file
// without copying it.
//
// Another program may cut the file short while it is mapped (a song overwritten by a copy);
// touching a page past its new end then raises SIGBUS, which would end the whole program.
// read() catches that for the pages of its own mapping: the reader is left where it stopped and
// read() returns false. A reader must therefore hold nothing that needs undoing (no allocation,
// no lock) while it touches the bytes.
class MappedFile
{
public:
    explicit MappedFile(const QString &path);
    ~MappedFile();

    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    // false when the file cannot be opened or mapped: missing, a folder, unreadable or empty.
    bool isMapped() const { return m_data != nullptr; }
    qint64 size() const { return m_size; }

    // Runs the reader over the whole file. false when nothing is mapped, or when the file was cut
    // short under the reader (whatever it produced is then to be thrown away).
    bool read(const std::function<void(std::span<const uchar>)> &reader) const;

private:
    QFile m_file;
    uchar *m_data = nullptr;
    qint64 m_size = 0;
};

} // namespace belvox
