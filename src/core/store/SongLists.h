#pragma once

#include "Result.h"
#include "Statement.h"
#include "UndoLog.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>

namespace belvox {

class Database;

// One song of a song list (a row of b_gqlbmxbak, or of the working list b_gqlbmx).
struct Song
{
    int iid = 0;
    QString wjpath; // full path of the audio file
    QString wjmc;   // file name without folder
    QString lbmc;   // song-list name
    QTime zsc;      // length (the list's total length in a saved list)
};

// The saved song lists (b_gqlbmxbak): a list is the songs that share one name, in iid order;
// and the working list (b_gqlbmx) of the song-list dialog. List names compare without regard
// to letter case.
class SongLists
{
public:
    explicit SongLists(Database &db);

    // The songs of a saved list in play order (the name compares without regard to letter
    // case); empty for a name no list has. A list read once is remembered: when the database
    // cannot be read (a server outage, a server that stopped answering), the list as it was
    // last read is given, so that a song-list programme plays on through an outage as the
    // rest of the day does. Today's lists are read ahead by the check before air.
    Result<QList<Song>> songsOf(const QString &name);

    // The names of the saved lists, sorted.
    Result<QStringList> names();
    // The file names of a saved list's songs, sorted alphabetically (not in play order).
    Result<QStringList> songNamesOf(const QString &name);
    // Saves a list under a name in one transaction, replacing every song the name had: the
    // songs in their order, each with the list's total length. beforeCommit (may be empty) runs
    // last inside the transaction; its failure undoes the save.
    Result<void> replaceList(const QString &name, const QList<Song> &songs, const QTime &total,
                             const std::function<Result<void>()> &beforeCommit = {});
    // Deleting lists can be undone (undoNote says what it was); a song-list file moved aside
    // before (kept) goes back with the undo.
    Result<void> deleteList(const QString &name, const QString &undoNote = {},
                            const QList<UndoLog::KeptFile> &kept = {});
    Result<void> deleteAllLists(const QString &undoNote = {});
    // What was done to the saved lists, for "撤销".
    UndoLog &undoLog() { return m_undo; }

    // The working list, in the order the songs were added.
    Result<QList<Song>> workingList();
    Result<void> clearWorkingList();
    // Appends songs (path, name, length; no list name) in one transaction.
    Result<void> addToWorking(const QList<Song> &songs);
    Result<void> removeFromWorking(int iid);
    // Empties the working list and copies a saved list into it (its name with each song), in
    // one transaction. The songs' lengths are left empty: a saved list keeps only its total.
    Result<void> openInWorking(const QString &name);
    // Sets the lengths of working songs by iid, in one transaction.
    Result<void> setWorkingLengths(const QList<std::pair<int, QTime>> &lengths);

private:
    Database &m_db;
    UndoLog m_undo;
    Statement m_songsOf;
    Statement m_names;
    Statement m_songNames;
    Statement m_deleteList;
    Statement m_deleteAll;
    Statement m_insertSaved;
    Statement m_working;
    Statement m_clearWorking;
    Statement m_addWorking;
    Statement m_copyToWorking;
    Statement m_removeWorking;
    Statement m_setWorkingLength;
    // By name in lower case (names compare without regard to ASCII letter case).
    QHash<QString, QList<Song>> m_remembered;
};

} // namespace belvox
