/*
 * Turns programme sources into play-list entries: single files and song-list songs are resolved
 * against the program folder and kept when they exist, folders are walked into MP3, WAV and MID
 * paths, and broadcast addresses go to the URL player instead. Folder searches run either on the
 * caller's thread or on a one-thread pool. A finished pool search is posted back to this object's
 * thread and stored in m_searches by full path, where it serves an import for two minutes.
 * m_loadingFolder ties a waiting import to its search, and the list is saved and its index
 * advanced only when that search reports back.
 */
#include "SourceLoader.h"

#include "PlayList.h"
#include "ports/Media.h"
#include "ports/Prompts.h"
#include "store/SongLists.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <functional>
#include <limits>

Q_DECLARE_LOGGING_CATEGORY(lcPlayback)

namespace belvox {

namespace {

// An empty path is refused before QFileInfo is asked; folders and missing paths give false.
bool isExistingFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Calls `found` with the folder (with its separator) and the name of every file below it:
// the files of a folder, by name, before those of its subfolders, depth first. Stops once it
// has looked at `entriesLeft` entries (files and folders); false then.
bool walk(const QString &folder, const std::function<void(const QString &, const QString &)> &found,
          QSet<QString> &visited, qint64 &entriesLeft)
{
    // The separator is added once here, so `found` can build a path as folder plus name.
    const QString d = SourceLoader::withTrailingSeparator(folder);
    const QDir dir(d);
    // canonicalPath resolves links, so a link that leads back into a scanned folder has the same
    // key as that folder and is skipped; an empty result means the folder does not exist.
    const QString canonical = dir.canonicalPath();
    if (canonical.isEmpty() || visited.contains(canonical))
        return true; // missing, or a link back into a folder already scanned
    visited.insert(canonical);

    const QStringList files =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : files) {
        // Every file and every folder costs one entry, counted before it is used. With 3 entries
        // left and a folder of two files and one subfolder holding a file: the files leave 1, the
        // subfolder leaves 0, and its file drives the count to -1, so the walk stops and false
        // goes up the whole chain.
        if (--entriesLeft < 0)
            return false;
        found(d, name);
    }
    const QStringList folders =
        dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : folders) {
        // A false from a subfolder means the budget ran out, so the remaining sibling folders are
        // not looked at either.
        if (--entriesLeft < 0 || !walk(d + name, found, visited, entriesLeft))
            return false;
    }
    return true;
}

// A search done ahead of an import serves it this long.
constexpr qint64 kSearchFreshMs = 2 * 60 * 1000;

// The value only means something as a difference between two calls; the clock is monotonic, so a
// change of the wall clock neither ages nor refreshes a search.
qint64 monotonicNowMs()
{
    return QDeadlineTimer::current().deadline();
}

} // namespace

SourceLoader::SourceLoader(const QString &programFolder, PlayList &playList, SongLists &songLists,
                           UrlPlayer &urlPlayer, Prompts &prompts, QObject *parent)
    : QObject(parent), m_programFolder(programFolder), m_playList(playList), m_songLists(songLists),
      m_urlPlayer(urlPlayer), m_prompts(prompts)
{
    // With one worker thread, searches run one after another in the order they were started, never
    // two at once.
    m_searchPool.setMaxThreadCount(1);
}

SourceLoader::~SourceLoader()
{
    // A search still running reports to this object; let it finish first.
    m_searchPool.waitForDone();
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
    // Absolute paths come back unchanged, not cleaned. A relative one such as "music/../a.mp3"
    // with program folder "/opt/p" becomes "/opt/p/a.mp3".
    if (QDir::isAbsolutePath(path))
        return path;
    return QDir::cleanPath(QDir(m_programFolder).absoluteFilePath(path));
}

void SourceLoader::scanFolder(const QString &folder, AudioKind kind, QStringList &found,
                              QStringList *actual)
{
    QSet<QString> visited;
    // With no cap the walk always returns true, so its result is ignored.
    qint64 unlimited = std::numeric_limits<qint64>::max();
    walk(
        folder,
        [&](const QString &dir, const QString &name) {
            if (audioKindOf(name, AudioMatch::Extension) != kind)
                return;
            found.append((dir + name).toLower());
            if (actual)
                actual->append(dir + name);
        },
        visited, unlimited);
}

void SourceLoader::scanFolder(const QString &folder, AudioKind kind)
{
    // The previous scan is dropped first, so lastScan() holds only this folder's files.
    m_lastScan.clear();
    scanFolder(resolvePath(folder), kind, m_lastScan);
}

void SourceLoader::showPanels(bool urlPanel)
{
    // Emits only on a real change, so asking for the layout already shown sends no signal.
    if (m_urlPanelVisible == urlPanel && m_transportPanelVisible == !urlPanel)
        return;
    m_urlPanelVisible = urlPanel;
    m_transportPanelVisible = !urlPanel;
    emit panelsChanged();
}

Result<void> SourceLoader::importSource(SourceKind kind, const QString &source, bool fromCue)
{
    // Once the pending folder is forgotten, a search still running for an earlier import is kept
    // as an ahead search when it finishes, instead of filling this list.
    m_loadingFolder.clear();
    // The play-list file is written once, with the new list: each write waits for the disk,
    // and this runs between a programme's second and its sound.
    m_playList.clear();
    // A broadcast, or any kind not handled below, leaves this as success.
    Result<void> loaded;
    if (kind == SourceKind::File || kind == SourceKind::SongList || kind == SourceKind::Folder) {
        showPanels(false);
        loaded = appendSource(kind, source);
    } else if (kind == SourceKind::Broadcast) {
        showPanels(true);
        m_urlPlayer.setUrl(source);
        if (!fromCue || !m_urlPlayer.playCued())
            m_urlPlayer.play();
    }
    // For a folder that waits for its search the list is still empty here; searchFinished() saves
    // it and moves the index again once the files are in.
    m_playList.save();
    m_playList.setCurrentIndex(m_playList.currentIndex() + 1);
    return loaded;
}

QStringList SourceLoader::itemsOf(SourceKind kind, const QString &source, bool *searching)
{
    *searching = false;
    if (kind == SourceKind::File) {
        const QString path = resolvePath(source);
        return isExistingFile(path) ? QStringList{path} : QStringList();
    }
    if (kind == SourceKind::SongList) {
        const Result<QList<Song>> songs = m_songLists.songsOf(source);
        QStringList paths;
        // An unreadable song list gives no items and no error here, unlike appendSongList().
        if (!songs)
            return paths;
        for (const Song &song : *songs) {
            if (const QString path = resolvePath(song.wjpath); isExistingFile(path))
                paths.append(path);
        }
        return paths;
    }
    if (kind != SourceKind::Folder)
        return {};
    const QString root = resolvePath(source);
    if (root.isEmpty())
        return {};
    if (!m_backgroundSearch)
        return findFolderFiles(root).paths;
    // A fresh search answers without being taken out of m_searches, so the import that follows can
    // still use it.
    const auto search = m_searches.constFind(root);
    if (search != m_searches.constEnd() && search->done &&
        monotonicNowMs() - search->finishedAtMs <= kSearchFreshMs)
        return search->files.paths;
    *searching = true;
    // If this folder is already being searched, nothing new starts; the caller learns of the
    // result through searched().
    searchInBackground(root);
    return {};
}

Result<void> SourceLoader::addTodaysFiles(const QList<Programme> &programmes)
{
    if (programmes.isEmpty())
        return {};
    // The file is written empty first, so the save at the end is needed only when something was
    // added.
    m_playList.clearAndSave();
    Result<void> loaded;
    for (const Programme &p : programmes) {
        if (p.kind == SourceKind::File || p.kind == SourceKind::SongList ||
            p.kind == SourceKind::Folder) {
            // The operator waits for the list: every folder is searched now, in its place.
            loaded = appendSource(p.kind, p.source, FolderSearch::Now);
            // A failure stops at that programme: items of earlier programmes stay in the list and
            // the failure is returned.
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

Result<void> SourceLoader::appendSource(SourceKind kind, const QString &source, FolderSearch search)
{
    if (kind == SourceKind::File) {
        const QString path = resolvePath(source);
        // A missing file is skipped without an error; broadcast and other kinds add nothing and
        // also succeed.
        if (isExistingFile(path))
            m_playList.append(path);
    } else if (kind == SourceKind::SongList) {
        return appendSongList(source);
    } else if (kind == SourceKind::Folder) {
        appendFolder(source, search);
    }
    return {};
}

Result<void> SourceLoader::appendSongList(const QString &name)
{
    const Result<QList<Song>> songs = m_songLists.songsOf(name);
    // The failure comes back as it is and nothing is appended.
    if (!songs)
        return songs.failure();
    QStringList paths;
    for (const Song &song : *songs) {
        const QString path = resolvePath(song.wjpath);
        if (isExistingFile(path))
            paths.append(path);
    }
    m_playList.append(paths);
    return {};
}

// Touches no member and no shared state, which is why it can run on the search worker.
SourceLoader::FolderFiles SourceLoader::findFolderFiles(const QString &root, int maxEntries)
{
    FolderFiles files;
    if (root.isEmpty())
        return files;
    // One walk over the tree, the files sorted by kind: all MP3, then all WAV, then all MID.
    struct Found
    {
        QStringList shown;  // lower-cased, as the play list shows them
        QStringList actual; // as named on disk
    };
    // There is one bucket per entry of kFolderSourceKinds, in that order, so concatenating the
    // buckets gives the kind order without sorting.
    Found byKind[std::size(kFolderSourceKinds)];
    QSet<QString> visited;
    qint64 entriesLeft = maxEntries;
    // walk() returns false only when the entry budget ran out, so capped is its negation.
    files.capped = !walk(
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
        visited, entriesLeft);
    for (Found &found : byKind) {
        for (qsizetype i = 0; i < found.shown.size(); ++i) {
            // Existence is checked on the name as it is on disk, since the lower-cased form may
            // name no file on a case-sensitive file system; a listed entry that is not a regular
            // file at this point is left out.
            if (isExistingFile(found.actual.at(i)))
                files.paths.append(found.shown.at(i));
        }
    }
    return files;
}

void SourceLoader::appendFolderFiles(const QString &root, const FolderFiles &files)
{
    // A capped search still plays what it found; the warning and the signal only report the rest.
    if (files.capped) {
        qCWarning(lcPlayback).noquote() << "the folder" << root << "has more than"
                                        << MaxFolderEntries << "entries; the rest is not searched";
        emit folderTooLarge(root, MaxFolderEntries);
    }
    m_playList.append(files.paths);
}

void SourceLoader::appendFolder(const QString &folder, FolderSearch how)
{
    const QString root = resolvePath(folder);
    if (root.isEmpty())
        return;
    const auto search = m_searches.constFind(root);
    // Fresh means finished no more than two minutes ago; a running search is never fresh.
    const bool fresh = search != m_searches.constEnd() && search->done &&
                       monotonicNowMs() - search->finishedAtMs <= kSearchFreshMs;
    // The operator's path reads the ahead search but leaves it in m_searches.
    if (fresh && how == FolderSearch::Now) {
        // Searched ahead for its programme, and kept for it.
        appendFolderFiles(root, search->files);
        return;
    }
    if (!m_backgroundSearch || how == FolderSearch::Now) {
        appendFolderFiles(root, findFolderFiles(root));
        return;
    }
    if (fresh) {
        // The files are copied first, because erasing the entry invalidates `search`.
        const FolderFiles files = search->files;
        m_searches.erase(search);
        appendFolderFiles(root, files);
        return;
    }
    // The list stays empty until the search is done.
    m_loadingFolder = root;
    searchInBackground(root);
}

void SourceLoader::prepareSource(SourceKind kind, const QString &source)
{
    if (kind != SourceKind::Folder || !m_backgroundSearch)
        return;
    if (const QString root = resolvePath(source); !root.isEmpty())
        searchInBackground(root);
}

void SourceLoader::searchInBackground(const QString &root)
{
    const auto search = m_searches.constFind(root);
    // A running entry blocks a second start; a stale finished one is overwritten by an empty,
    // running entry.
    if (search != m_searches.constEnd() &&
        (!search->done || monotonicNowMs() - search->finishedAtMs <= kSearchFreshMs))
        return;
    m_searches.insert(root, Search{});
    m_searchPool.start([this, root] {
        // Runs on the worker. findFolderFiles is static and root and files are captured by value,
        // so no member of this object is read there.
        const FolderFiles files = findFolderFiles(root);
        // Queued to this object's thread, so m_searches and the play list are only changed on that
        // thread.
        QMetaObject::invokeMethod(
            this, [this, root, files] { searchFinished(root, files); }, Qt::QueuedConnection);
    });
}

void SourceLoader::searchFinished(const QString &root, const FolderFiles &files)
{
    // This covers searches started by prepareSource() or itemsOf(), and those whose import was
    // dropped by cancelLoading() or a new importSource().
    if (root != m_loadingFolder) {
        // Searched ahead: kept for the import.
        m_searches.insert(root, Search{files, true, monotonicNowMs()});
        emit searched(root);
        return;
    }
    // The waiting import takes its search, so a later import of this folder needs a new one.
    m_searches.remove(root);
    m_loadingFolder.clear();
    appendFolderFiles(root, files);
    if (!m_playList.isEmpty())
        m_playList.save();
    m_playList.setCurrentIndex(m_playList.currentIndex() + 1);
    emit folderLoaded();
}

void SourceLoader::cancelLoading()
{
    // The search goes on, and its result is stored as an ahead search.
    m_loadingFolder.clear();
}

bool SourceLoader::addFolder(const QString &folder)
{
    const QDir dir(resolvePath(folder));
    // The emptiness test is on the path as given; a relative one is read from the program folder.
    // Only the folder's own files are listed, without hidden ones.
    const QStringList files = folder.isEmpty()
                                  ? QStringList()
                                  : dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    // A folder that holds files, none of them audio, passes this check, adds nothing and still
    // returns true.
    if (files.isEmpty()) {
        m_prompts.notice(QStringLiteral("没有播放文件存在！　　"));
        return false;
    }
    for (const QString &name : files) {
        // Unlike folder sources, matching uses AudioMatch::AnywhereLowerOrUpper rather than
        // AudioMatch::Extension, and paths keep their case as on disk.
        if (audioKindOf(name, AudioMatch::AnywhereLowerOrUpper) != AudioKind::None)
            m_playList.append(dir.filePath(name));
    }
    // The file is written even when no file matched.
    m_playList.save();
    return true;
}

} // namespace belvox
