#pragma once

#include <QString>
#include <QTime>
#include <QVariant>

#include <optional>

namespace belvox {

// What a programme plays.
enum class SourceKind {
    File,      // one sound file
    SongList,  // a saved song list (a ".qv" file name)
    Folder,    // every sound file of a folder
    Broadcast, // an internet stream
    Other,     // a stored kind that is none of these: nothing is loaded for it
};

// The order in which a song list or a folder plays.
enum class PlayMode {
    Random,
    Sequential,
    Loop,
    Other, // a stored mode that is none of these: played as a loop
};

enum class PlayStatus {
    NotPlayed,
    Played,
    Other, // a stored status that is none of these
};

// The texts the operator reads for a play mode and a status ("随机播放", "未播放", ...); the
// database stores the same texts. Empty for Other.
QString playModeText(PlayMode mode);
QString playStatusText(PlayStatus status);
// The play mode a text names; nullopt when it names none.
std::optional<PlayMode> playModeOfText(const QString &text);

// One programme: a row of a timetable (b_sjb) or of today's schedule (b_sjbjr). The store
// reads and writes it through its table of columns (ProgrammeColumns.h); nothing else knows
// how its fields are stored.
struct Programme
{
    int iid = 0;
    QString timetable;
    QString name;
    // Read once, at whole seconds; invalid when what is stored is not a time.
    QTime start;
    QTime end;
    // A file, a song list's name, a folder or a stream address, as entered.
    QString source;
    // The length as entered or measured ("H:MM:SS"), as text.
    QString duration;
    double volume = 100.0;
    PlayMode playMode = PlayMode::Sequential;
    PlayStatus status = PlayStatus::NotPlayed;
    SourceKind kind = SourceKind::File;
    // Played today, or its window passed, or marked played because a later one ended.
    bool done = false;
    // Its place in today's schedule, 1..n.
    int position = 0;

    // What was stored, kept where the typed fields cannot say it, so that a copy of the row
    // writes back what it read: a start or end that is not a time (NULL stays NULL) or one
    // written another way than "HH:MM:SS"; a kind, play mode or status that is none of the
    // known ones (the field is Other); a "done" mark other than "N" or "Y" (done is true).
    struct AsStored
    {
        QVariant start, end, kind, playMode, status, done;
    } asStored;

    bool stillToPlay() const { return !done; }
    // Whether its window is open at a time: start <= t < end. A programme whose start is not
    // before its end (also one across midnight) has no window.
    bool windowOpenAt(const QTime &t) const
    {
        return start.isValid() && end.isValid() && start <= t && t < end;
    }
    bool hasWindow() const { return start.isValid() && end.isValid() && start < end; }
    // Whether its start and end read as times.
    bool timesReadable() const { return start.isValid() && end.isValid(); }

    // Marks it played: done, status played.
    void markPlayed();
    // Whether it carries the marks markPlayed() gives.
    bool isMarkedPlayed() const;

    // The play mode and status as the operator reads them: their text, or what was stored when
    // it is none of the known ones.
    QString playModeShown() const;
    QString statusShown() const;
    // The start and end as stored: what was read, or the time's "HH:MM:SS" text.
    QVariant startStored() const;
    QVariant endStored() const;
};

} // namespace belvox
