#pragma once

#include "Result.h"
#include "Statement.h"

#include <QList>
#include <QString>
#include <QTime>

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

// The saved song lists (b_gqlbmxbak): a list is the songs that share one name, in iid order.
class SongLists
{
public:
    explicit SongLists(Database &db);

    // The songs of a saved list in play order (the name compares without regard to letter
    // case); empty for a name no list has.
    Result<QList<Song>> songsOf(const QString &name);

    // Editing (the song-list page and its dialog) goes here: the list names, the working list
    // b_gqlbmx, a list saved under a name or deleted.

private:
    Statement m_songsOf;
};

} // namespace belvox
