#pragma once

#include "common/AudioKind.h"
#include "store/Programme.h"
#include "store/Result.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <memory>

namespace belvox {

class PlayList;
class Prompts;
class SongLists;
class UrlPlayer;

// Turns a programme's source into the play list, or hands a broadcast address to the URL
// player; the play list's context menu ("添加文件", "删除选项", "清空列表") and the folder
// dialog "添加目录". Writes the play-list file once at the end of every operation that
// changes the list.
//
// Source kinds: "1" one file, "2" a saved song list (its name), "3" a folder (all MP3, then
// all WAV, then all MID files of the tree), "4" a broadcast address. A relative file or
// folder path is taken relative to the program folder.
class SourceLoader : public QObject
{
    Q_OBJECT
public:
    SourceLoader(const QString &programFolder, PlayList &playList, SongLists &songLists,
                 UrlPlayer &urlPlayer, Prompts &prompts, QObject *parent = nullptr);
    ~SourceLoader() override;

    // The most entries (files and folders) a folder source's search looks at; a larger tree
    // plays what was found up to there.
    static constexpr int MaxFolderEntries = 100000;

    // Empties the list, loads the source, makes the first item current. Kind "4" shows the
    // URL player and starts it; kinds "1" to "3" show the transport panel. Fails when a song
    // list cannot be read (the list is then empty).
    //
    // With background folder searches, a folder that prepareSource() has searched (recently)
    // is taken from that search; another one is searched on a worker thread while the list
    // stays empty and isLoading() holds, and folderLoaded() follows.
    // fromCue: a broadcast address plays from the URL player's cue when it holds it.
    Result<void> importSource(SourceKind kind, const QString &source, bool fromCue = false);
    // The items the import of a file, song-list or folder source would put into the play
    // list, without changing anything. A folder whose search has not been done (or is not
    // fresh) is searched on the worker (with background folder searches) and *searching is
    // set; searched() follows.
    QStringList itemsOf(SourceKind kind, const QString &source, bool *searching);
    // Searches a folder source ahead of its import on a worker thread (with background folder
    // searches); other kinds need nothing ahead.
    void prepareSource(SourceKind kind, const QString &source);
    // Folder sources are searched on a worker thread, never on the caller's.
    void setBackgroundFolderSearch(bool on) { m_backgroundSearch = on; }
    // A folder import waits for its search.
    bool isLoading() const { return !m_loadingFolder.isEmpty(); }
    // Drops a folder import still waiting for its search.
    void cancelLoading();

    // The files a folder source plays: all MP3, then all WAV, then all MIDI files of the tree
    // (lower-cased paths, as the play list shows them), looking at no more than maxEntries
    // entries. Safe on any thread.
    struct FolderFiles
    {
        QStringList paths;
        // The tree had more entries than were looked at.
        bool capped = false;
    };
    static FolderFiles findFolderFiles(const QString &root, int maxEntries = MaxFolderEntries);

    // "添加文件": loads the sources of today's programmes (broadcast addresses add nothing,
    // the panels stay) and leaves nothing current. Does nothing without programmes.
    Result<void> addTodaysFiles(const QList<Programme> &programmes);
    // "删除选项" and "清空列表": empty the whole list and write the file.
    void clearPlayList();

    // "确定" of the folder dialog "添加目录" for a chosen folder. When the folder holds no file
    // it shows "没有播放文件存在！　　", adds nothing and returns false (the dialog stays open).
    // Otherwise it appends the folder's audio files (not those of subfolders), writes the file
    // and returns true. What was current stays current: the index of a file in the folder's
    // listing says nothing about the play list.
    bool addFolder(const QString &folder);

    // The URL player covers the play list after a broadcast import; the transport buttons are
    // shown after a file, song-list or folder import.
    bool urlPanelVisible() const { return m_urlPanelVisible; }
    bool transportPanelVisible() const { return m_transportPanelVisible; }
    // The URL player has stopped: the play list and the transport panel come back.
    void showTransportPanel() { showPanels(false); }

    // The files of one kind below a folder (lower-cased paths), by scanFolder().
    const QStringList &lastScan() const { return m_lastScan; }
    void scanFolder(const QString &folder, AudioKind kind);

    // Appends to found (lower-cased) and, when given, to actual (the same files as named on
    // disk) every file of a kind (by its extension) below the folder: the files of a folder,
    // by name, before those of its subfolders, depth first. Hidden files are included; hidden
    // folders are not entered.
    static void scanFolder(const QString &folder, AudioKind kind, QStringList &found,
                           QStringList *actual = nullptr);
    // The folder path with one trailing separator.
    static QString withTrailingSeparator(const QString &folder);

    // A source path as a full path: relative ones are taken from the program folder.
    QString resolvePath(const QString &path) const;

signals:
    void panelsChanged();
    // A folder import that waited for its search has its files in the list now.
    void folderLoaded();
    // A folder source has more entries than a search looks at.
    void folderTooLarge(const QString &folder, int maxEntries);
    // A search made ahead of an import is done (root: the folder's full path).
    void searched(const QString &root);

private:
    // Whether a folder import may wait for its search on a worker thread (the scheduler's), or
    // is searched now (the operator's "添加文件").
    enum class FolderSearch { InBackground, Now };
    // Appends the playable files of one source to the list in memory.
    Result<void> appendSource(SourceKind kind, const QString &source,
                              FolderSearch search = FolderSearch::InBackground);
    Result<void> appendSongList(const QString &name);
    void appendFolder(const QString &folder, FolderSearch how);
    void appendFolderFiles(const QString &root, const FolderFiles &files);
    void showPanels(bool urlPanel);
    // Starts a search of a folder (full path) on the worker unless one runs or is fresh.
    void searchInBackground(const QString &root);
    void searchFinished(const QString &root, const FolderFiles &files);

    QString m_programFolder;
    PlayList &m_playList;
    SongLists &m_songLists;
    UrlPlayer &m_urlPlayer;
    Prompts &m_prompts;
    QStringList m_lastScan;
    bool m_urlPanelVisible = false;
    bool m_transportPanelVisible = true;

    bool m_backgroundSearch = false;
    struct Search
    {
        FolderFiles files;
        bool done = false;
        qint64 finishedAtMs = 0;
    };
    // Folder searches by full path, running or done (taken by the import that needs them).
    QHash<QString, Search> m_searches;
    // The folder whose import waits for its search.
    QString m_loadingFolder;
    QThreadPool m_searchPool;
};

} // namespace belvox
