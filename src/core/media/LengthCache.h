#pragma once

#include <QCache>
#include <QMutex>
#include <QString>

#include <optional>

namespace belvox {

// Lengths measured before, by path, size and modification time: a file that was replaced or
// written since is measured again. The least recently used entries make room for new ones.
// Safe to use from several threads.
class LengthCache
{
public:
    explicit LengthCache(int capacity = 4096);

    // The length stored for this path when the file still has this size and modification time.
    std::optional<qint64> find(const QString &path, qint64 size, qint64 modifiedMs);
    void insert(const QString &path, qint64 size, qint64 modifiedMs, qint64 lengthMs);
    void clear();

    int count() const;
    int capacity() const;

private:
    struct Entry
    {
        qint64 size;
        qint64 modifiedMs;
        qint64 lengthMs;
    };

    mutable QMutex m_mutex;
    QCache<QString, Entry> m_entries;
};

} // namespace belvox
