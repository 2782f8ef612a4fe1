#pragma once

#include "store/Result.h"
#include "store/UndoLog.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace belvox {

class BackgroundTask;
class Prompts;
class SongLists;

// The page "歌曲列表编辑" without its widgets: the saved song lists by name, the songs of one,
// deleting one list (with its song-list file) or all of them (the files stay), and unpacking a
// song-list file into a folder ("解压文件"), which copies off the window's thread with progress.
class SongListLibrary : public QObject
{
    Q_OBJECT
public:
    SongListLibrary(SongLists &store, Prompts &prompts, QString programFolder,
                    QObject *parent = nullptr);
    ~SongListLibrary() override;

    // The names of the saved lists, sorted; a failure is shown and gives none.
    QStringList names();
    // The file names of a list's songs, sorted alphabetically.
    QStringList songNamesOf(const QString &name);

    // "删除一条": asks, then deletes the list's rows and its song-list file. true when deleted.
    bool deleteList(const QString &name);
    // "清除全部": asks, then deletes every list's rows; the files stay. true when deleted.
    bool deleteAll();

    // "撤销": the deletions that can be undone, newest first; undoing one undoes every newer
    // one too. A deleted list's file was kept aside and goes back.
    QList<UndoLog::Entry> undoEntries();
    bool undo(int entryIid);
    // Where deleted song-list files wait for an undo: "dat/undo" in the program folder.
    QString keptFilesFolder() const;

    // "解压文件": asks for a song-list file and the folder to unpack it into, then writes the
    // songs there. A file that is not a song-list file is refused before anything is written.
    void unpack();

signals:
    void unpackStarted();
    void unpackProgress(qint64 done, qint64 total);
    void unpackFinished();

private:
    SongLists &m_store;
    Prompts &m_prompts;
    QString m_programFolder;
    std::unique_ptr<BackgroundTask> m_unpacking;
};

} // namespace belvox
