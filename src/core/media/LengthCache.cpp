/*
 * Keeps measured lengths keyed by path in a QCache, with every call under one mutex, and returns a
 * length only while the file's size and modification time still match.
 */
#include "LengthCache.h"

namespace belvox {

// Each entry costs one, so the capacity counts entries, and it is kept at least 1.
LengthCache::LengthCache(int capacity) : m_entries(qMax(1, capacity)) {}

std::optional<qint64> LengthCache::find(const QString &path, qint64 size, qint64 modifiedMs)
{
    QMutexLocker lock(&m_mutex);
    const Entry *entry = m_entries.object(path);
    if (!entry || entry->size != size || entry->modifiedMs != modifiedMs)
        return std::nullopt;
    return entry->lengthMs;
}

void LengthCache::insert(const QString &path, qint64 size, qint64 modifiedMs, qint64 lengthMs)
{
    QMutexLocker lock(&m_mutex);
    m_entries.insert(path, new Entry{size, modifiedMs, lengthMs});
}

void LengthCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
}

int LengthCache::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.count());
}

int LengthCache::capacity() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.maxCost());
}

} // namespace belvox
