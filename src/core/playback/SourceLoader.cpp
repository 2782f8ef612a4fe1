#include "SourceLoader.h"

#include "PlayList.h"
#include "ports/Media.h"
#include "ports/Prompts.h"
#include "store/SongLists.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcPlayback)

namespace belvox {

namespace {

bool isExistingFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Calls `found` with the folder (with its separator) and the name of every file below it:
// the files of a folder, by name, before those of its subfolders, depth first.
void walk(const QString &folder, const std::function<void(const QString &, const QString &)> &found,
          QSet<QString> &visited)
{
    const QString d = SourceLoader::withTrailingSeparator(folder);
    const QDir dir(d);
    const QString canonical = dir.canonicalPath();
    if (canonical.isEmpty() || visited.contains(canonical))
        return; // missing, or a link back into a folder already scanned
    visited.insert(canonical);

    const QStringList files =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : files)
        found(d, name);
    const QStringList folders =
        dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : folders)
        walk(d + name, found, visited);
}

} // namespace

SourceLoader::SourceLoader(const QString &programFolder, PlayList &playList, SongLists &songLists,
                           UrlPlayer &urlPlayer, Prompts &prompts, QObject *parent)
    : QObject(parent), m_programFolder(programFolder), m_playList(playList), m_songLists(songLists),
      m_urlPlayer(urlPlayer), m_prompts(prompts)
{
}

QString SourceLoader::withTrailingSeparator(const QString &folder)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

QString SourceLoader::resolvePath(const QString &path) const
{
    if (path.isEmpty())
        return {};
    if (QDir::isAbsolutePath(path))
        return path;
    return QDir::cleanPath(QDir(m_programFolder).absoluteFilePath(path));
}

void SourceLoader::scanFolder(const QString &folder, AudioKind kind, QStringList &found,
                              QStringList *actual)
{
    QSet<QString> visited;
    walk(
        folder,
        [&](const QString &dir, const QString &name) {
            if (audioKindOf(name, AudioMatch::Extension) != kind)
                return;
            found.append((dir + name).toLower());
            if (actual)
                actual->append(dir + name);
        },
        visited);
}

void SourceLoader::scanFolder(const QString &folder, AudioKind kind)
{
    m_lastScan.clear();
    scanFolder(resolvePath(folder), kind, m_lastScan);
}

void SourceLoader::showPanels(bool urlPanel)
{
    if (m_urlPanelVisible == urlPanel && m_transportPanelVisible == !urlPanel)
        return;
    m_urlPanelVisible = urlPanel;
    m_transportPanelVisible = !urlPanel;
    emit panelsChanged();
}

Result<void> SourceLoader::importSource(const QString &kind, const QString &source)
{
    m_playList.clearAndSave();
    Result<void> loaded;
    if (kind == SourceKind::File || kind == SourceKind::SongList || kind == SourceKind::Folder) {
        showPanels(false);
        loaded = appendSource(kind, source);
    } else if (kind == SourceKind::Broadcast) {
        showPanels(true);
        m_urlPlayer.setUrl(source);
        m_urlPlayer.play();
    }
    if (!m_playList.isEmpty())
        m_playList.save();
    m_playList.setCurrentIndex(m_playList.currentIndex() + 1);
    return loaded;
}

Result<void> SourceLoader::addTodaysFiles(const QList<Programme> &programmes)
{
    if (programmes.isEmpty())
        return {};
    m_playList.clearAndSave();
    Result<void> loaded;
    for (const Programme &p : programmes) {
        if (p.wjbz == SourceKind::File || p.wjbz == SourceKind::SongList ||
            p.wjbz == SourceKind::Folder) {
            loaded = appendSource(p.wjbz, p.wjpath);
            if (!loaded)
                break;
        }
    }
    if (!m_playList.isEmpty())
        m_playList.save();
    return loaded;
}

void SourceLoader::clearPlayList()
{
    m_playList.clearAndSave();
}

Result<void> SourceLoader::appendSource(const QString &kind, const QString &source)
{
    if (kind == SourceKind::File) {
        const QString path = resolvePath(source);
        if (isExistingFile(path))
            m_playList.append(path);
    } else if (kind == SourceKind::SongList) {
        return appendSongList(source);
    } else if (kind == SourceKind::Folder) {
        appendFolder(source);
    }
    return {};
}

Result<void> SourceLoader::appendSongList(const QString &name)
{
    const Result<QList<Song>> songs = m_songLists.songsOf(name);
    if (!songs)
        return Failure{songs.error()};
    QStringList paths;
    for (const Song &song : *songs) {
        const QString path = resolvePath(song.wjpath);
        if (isExistingFile(path))
            paths.append(path);
    }
    m_playList.append(paths);
    return {};
}

void SourceLoader::appendFolder(const QString &folder)
{
    const QString root = resolvePath(folder);
    if (root.isEmpty())
        return;
    // One walk over the tree, the files sorted by kind: all MP3, then all WAV, then all MID.
    struct Found
    {
        QStringList shown;  // lower-cased, as the play list shows them
        QStringList actual; // as named on disk
    };
    Found byKind[std::size(kFolderSourceKinds)];
    QSet<QString> visited;
    walk(
        root,
        [&](const QString &dir, const QString &name) {
            const AudioKind kind = audioKindOf(name, AudioMatch::Extension);
            for (std::size_t i = 0; i < std::size(kFolderSourceKinds); ++i) {
                if (kFolderSourceKinds[i] == kind) {
                    byKind[i].shown.append((dir + name).toLower());
                    byKind[i].actual.append(dir + name);
                }
            }
        },
        visited);
    QStringList paths;
    for (Found &found : byKind) {
        for (qsizetype i = 0; i < found.shown.size(); ++i) {
            if (isExistingFile(found.actual.at(i)))
                paths.append(found.shown.at(i));
        }
    }
    m_playList.append(paths);
}

bool SourceLoader::addFolder(const QString &folder)
{
    const QDir dir(resolvePath(folder));
    const QStringList files = folder.isEmpty()
                                  ? QStringList()
                                  : dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (files.isEmpty()) {
        m_prompts.notice(QStringLiteral("没有播放文件存在！　　"));
        return false;
    }
    for (const QString &name : files) {
        if (audioKindOf(name, AudioMatch::AnywhereLowerOrUpper) != AudioKind::None)
            m_playList.append(dir.filePath(name));
    }
    m_playList.save();
    return true;
}

} // namespace belvox
