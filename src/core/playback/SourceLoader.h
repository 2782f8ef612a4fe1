#pragma once

#include <QObject>
#include <QStringList>

namespace belvox {

class PlayList;
class Prompts;
class Tdbhouse;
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
    SourceLoader(const QString &programFolder, PlayList &playList, Tdbhouse &db,
                 UrlPlayer &urlPlayer, Prompts &prompts, QObject *parent = nullptr);

    // "导入当前播放内容": loads the source of the current row of qjrjmcxls.
    void BitBtn26Click();
    // The same for a given source: empties the list, loads the source, makes the first item
    // current. Kind "4" shows the URL player and starts it; kinds "1" to "3" show the
    // transport panel. Throws DbError when a song list cannot be read.
    void importSource(const QString &kind, const QString &source);

    // "添加文件": loads the sources of all rows of the grid query qjrjm (broadcast addresses
    // add nothing, the panels stay) and leaves nothing current. Does nothing when qjrjm is
    // closed or empty. Throws DbError.
    void BitBtn6Click();
    // "删除选项" and "清空列表": empty the whole list and write the file.
    void BitBtn7Click();
    void N18Click();

    // "确定" of the folder dialog "添加目录" for a chosen folder. When the folder holds no file
    // it shows "没有播放文件存在！　　", adds nothing and returns false (the dialog stays open).
    // Otherwise it appends the folder's audio files (not those of subfolders), makes the index
    // of the last one in the folder listing current, writes the file and returns true.
    bool addFolder(const QString &folder);

    // Panel8 (the URL player) covers the play list after a broadcast import; Panel1 (the
    // transport buttons) is shown after a file, song-list or folder import.
    bool urlPanelVisible() const { return m_urlPanelVisible; }
    bool transportPanelVisible() const { return m_transportPanelVisible; }

    // Scratch list of the last folder scan (lower-cased paths).
    const QStringList &lbfiles2() const { return m_lbfiles2; }
    // Empties lbfiles2 and runs one scan into it.
    void scanFolder(const QString &folder, const QString &pattern);

    // Appends to found (lower-cased) and, when given, to actual (the same files as named on
    // disk) every file matching the pattern (letter case ignored) below the folder: the
    // files of a folder, by name, before those of its subfolders, depth first. Hidden files
    // are included; hidden folders are not entered.
    static void scanFolder(const QString &folder, const QString &pattern, QStringList &found,
                           QStringList *actual = nullptr);
    // The folder path with one trailing separator.
    static QString withTrailingSeparator(const QString &folder);
    static bool isDotEntry(const QString &name);

    // A source path as a full path: relative ones are taken from the program folder.
    QString resolvePath(const QString &path) const;

signals:
    void panelsChanged();

private:
    // Appends the playable files of one source to the list in memory.
    void appendSource(const QString &kind, const QString &source);
    void appendSongList(const QString &name);
    void appendFolder(const QString &folder);
    void showPanels(bool urlPanel);

    QString m_programFolder;
    PlayList &m_playList;
    Tdbhouse &m_db;
    UrlPlayer &m_urlPlayer;
    Prompts &m_prompts;
    QStringList m_lbfiles2;
    bool m_urlPanelVisible = false;
    bool m_transportPanelVisible = true;
};

} // namespace belvox
