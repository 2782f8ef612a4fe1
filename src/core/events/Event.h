#pragma once

#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QTime>

#include <optional>

namespace belvox {

struct Programme;
enum class SourceKind;

// What happened. Each kind has the keyword the as-run log has always written for it.
enum class EventKind {
    Start,             // "start": the scheduler started a programme
    End,               // "end": the scheduler ended it (and marked it played)
    Skip,              // "skip": a programme that did not play and counts as done
    Failure,           // "failure": something could not be done; the cause says what
    Recover,           // "recover": a programme's stream sounds again after a failure
    Check,             // "check": the check of a source before its programme's start
    ManualStart,       // "manual-start": the operator played a programme by hand
    ManualStop,        // "manual-stop": the operator stopped what played
    Rebuild,           // "rebuild": today's schedule was built from the weekly plan
    Shutdown,          // "shutdown": the program ends, or the computer is shut down
    ShutdownCancelled, // "shutdown-cancelled": the operator cancelled a shutdown for today
    Reconnect,         // "reconnect": the database server answers again
    Acknowledged,      // "acknowledge": the operator has read the failures shown
    ConsoleAction,     // "console": a user of the remote console logged in or asked for
                       // something (the action itself is told as well, by whoever did it)
    Announcement,      // "announce": an announcement was asked for, sounded, ended or failed
    Emergency,         // "emergency": an emergency (lockdown) started, or its message sounded
    AllClear,          // "all-clear": the emergency ended
    Held,              // "held": a programme did not start because an emergency holds the day
    CutShort,          // "cut-short": an announcement interrupted a programme whose window
                       // passed before it could go on
};

// Why something failed (or passed), as a kind the program tells apart without reading words,
// and the words of whatever reported it (a library, the system, a driver), kept for the log.
struct EventCause
{
    enum class Kind {
        None,
        NothingToPlay,      // a missing file, an empty folder or song list
        SourceUnreadable,   // the source could not be read into the play list
        PlaybackFailed,     // a file that would not play, or broke off
        StreamFailed,       // a broadcast address that does not connect, or broke off
        NoSoundDevice,      // sound reaches no device
        TimesUnreadable,    // a programme's start or end does not read as a time
        FolderTooLarge,     // a folder with more entries than are searched
        CheckFailed,        // the check before air found a problem
        DatabaseFailed,     // the database refused a read or a write
        ServerUnreachable,  // the database server cannot be reached
        AnnouncementFailed, // an announcement could not be spoken or played
        StateNotStored,     // the emergency's state could not be written to the disk
    };
    Kind kind = Kind::None;
    QString text;

    bool isNone() const { return kind == Kind::None; }
};

// One thing that happened, as every follower takes it: the as-run log writes it as a line, the
// row states, the failure strip, the window and the console follow it.
struct Event
{
    EventKind kind = EventKind::Failure;
    // The programme's row in the day's schedule; 0 for an event of no programme.
    int iid = 0;
    // The day of the schedule the programme's row belongs to (today's rows, or yesterday's for
    // a programme that ended after midnight).
    QDate day;
    // The names the log shows: timetable, programme, source (file, folder, list or address).
    QString timetable;
    QString programme;
    QString source;
    // The programme's window as scheduled.
    QTime scheduledStart;
    QTime scheduledEnd;
    // When it happened: a start or an end at the moment the player was told.
    QDateTime at;
    // In the operator's words (Chinese); the cause's own words follow it in text().
    QString detail;
    EventCause cause;
    // A programme's row that another's end marked as played (a skip), by its name.
    QString overlappedBy;
    // Read from a line of a log written before lines carried the iid: its programme's row is
    // found by its names and time, as such lines were always read.
    bool legacyLine = false;

    // The detail with the cause's words after it: what the log's detail column holds.
    QString text() const;
    bool isOfProgramme() const { return !programme.isEmpty(); }
    // A check that found nothing wrong.
    bool checkPassed() const { return kind == EventKind::Check && cause.isNone(); }
    // The database server could not be reached: the day plays on from what was loaded.
    bool isServerOutage() const
    {
        return kind == EventKind::Failure && cause.kind == EventCause::Kind::ServerUnreachable;
    }

    // An event about a programme's row: its names, window and iid filled in.
    static Event about(EventKind kind, const Programme &programme);
    // An event of no programme.
    static Event plain(EventKind kind, const QString &detail, const EventCause &cause = {});
};

// The as-run log's keyword of a kind, and back; nullopt for a word that is none of them.
QString eventKeyword(EventKind kind);
std::optional<EventKind> eventKindOf(const QString &keyword);

// The detail of a check that passed, and the start of one that found a problem.
QString checkPassedText();
QString checkFailedPrefix();

// The operator's words for a source that gave nothing to play, by its kind of source.
QString nothingToPlayText(SourceKind kind);

} // namespace belvox

Q_DECLARE_METATYPE(belvox::Event)
