#pragma once

// bench_lengths' corpus of real songs (made once by build/bench/bench_lengths and kept in a
// cache folder) as other benchmarks lay it out, and emptying the page cache for a cold pass.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace belvox::bench {

struct CorpusSong
{
    QString kind; // "mp3 cbr", "mp3 vbr", "mp3 vbr+xing", "mp3 cover", "wav", "mid", "wma"
    QString path;
    double trueMs = 0;
};

inline QString defaultCorpusFolder()
{
    const QString cacheHome =
        qEnvironmentVariable("XDG_CACHE_HOME", QDir::homePath() + QStringLiteral("/.cache"));
    return cacheHome + QStringLiteral("/belvox-bench/lengths-v1-1550-100");
}

inline std::vector<CorpusSong> readManifest(const QString &folder)
{
    std::vector<CorpusSong> songs;
    QFile manifest(QDir(folder).filePath(QStringLiteral("manifest.tsv")));
    if (!manifest.open(QIODevice::ReadOnly))
        return songs;
    while (!manifest.atEnd()) {
        const QString line = QString::fromUtf8(manifest.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() == 4)
            songs.push_back({f[0], QDir(folder).filePath(f[1]), f[2].toDouble()});
    }
    return songs;
}

// The corpus's songs; says on standard error how to make it when there is none.
inline std::vector<CorpusSong> readCorpus(const QString &folder)
{
    std::vector<CorpusSong> songs = readManifest(folder);
    if (songs.empty())
        std::fprintf(stderr,
                     "no corpus in %s: run build/bench/bench_lengths once to make it, or give "
                     "--corpus\n",
                     qPrintable(folder));
    return songs;
}

// Takes every n-th song of those wanted so that the choice spreads over the corpus; fewer when
// there are not as many.
template <typename Wanted>
std::vector<const CorpusSong *> pick(const std::vector<CorpusSong> &all, Wanted wanted, int count)
{
    std::vector<const CorpusSong *> kind;
    for (const CorpusSong &s : all) {
        if (wanted(s))
            kind.push_back(&s);
    }
    std::vector<const CorpusSong *> chosen;
    if (kind.empty())
        return chosen;
    const std::size_t n = std::min(kind.size(), std::size_t(count));
    for (std::size_t i = 0; i < n; ++i)
        chosen.push_back(kind[i * kind.size() / n]);
    return chosen;
}

// A hard link where the file system allows it (no copy of the bytes), else a copy.
inline bool linkInto(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to);
}

// The files' pages leave the page cache (their directories' entries stay).
inline void dropFromPageCache(const QStringList &paths)
{
    for (const QString &path : paths) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (fd >= 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
}

// Every clean page, directory entry and inode leaves the caches: echo 3 > drop_caches after a
// sync. false where that is not permitted (not root, a container).
inline bool dropAllCaches()
{
    ::sync();
    QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
    if (!drop.open(QIODevice::WriteOnly))
        return false;
    return drop.write("3\n") == 2 && drop.flush();
}

inline double loadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace belvox::bench
