#pragma once

#include "SoundWindow.h"
#include "store/Programme.h"
#include "store/Result.h"

#include <QString>

namespace belvox {

// The programme that starts next, as the scheduler cues it ahead of its start second.
struct ProgrammeCue
{
    SourceKind kind = SourceKind::Other;
    QString source;
    SoundWindow window;
    // The main volume slider's position (0..169) the programme sets at its start.
    int volumePosition = 0;
    // The play-order flags it sets at its start (what follows its first item).
    bool randomPlay = false;
    bool loopPlay = false;

    friend bool operator==(const ProgrammeCue &, const ProgrammeCue &) = default;
};

// What the scheduler and the manual controls need from playback. They drive the player as an
// operator would press its buttons.
class ProgrammePlayer
{
public:
    virtual ~ProgrammePlayer() = default;

    // Turns a programme's source into the play list, or, for a broadcast address,
    // points the URL player at it and starts it. Fails when a song list cannot be read.
    virtual Result<void> importProgramme(SourceKind kind, const QString &source) = 0;
    // Makes a programme's source ready ahead of its start (a folder searched, a song list
    // read), so that importProgramme() then costs no search. Returns at once.
    virtual void prepareProgramme(SourceKind kind, const QString &source)
    {
        Q_UNUSED(kind);
        Q_UNUSED(source);
    }
    // Makes the programme that starts next ready a few seconds ahead of its start: its first
    // item (the file, the first track of its song list or folder, its stream's connection) is
    // built and prerolled, and set to sound at window.start at its own volume, without
    // touching what plays now. Called again while it stays the next programme: the same cue is
    // kept; a different one replaces it; one whose item failed is built anew (at most about
    // once a second). Returns at once.
    virtual void cueProgramme(const ProgrammeCue &cue) { Q_UNUSED(cue); }
    // Drops the cue (nothing sounds from it).
    virtual void dropCue() {}
    // Whether a cue is held and not failed (for the window and the tests).
    virtual bool holdsCue() const { return false; }
    // The window of the programme imported next: its cue, when it is that programme's, sounds
    // from window.start, and its sound stops at window.end. Taken by the next
    // importProgramme() alone; an import without it plays at once and until stopped, and drops
    // a cue.
    virtual void setSoundWindow(const SoundWindow &window) { Q_UNUSED(window); }
    // "播放": plays the play list's current item (or resumes). false when there is nothing to
    // play (the silent abort of an empty list).
    virtual bool play() = 0;
    // "结束": stops file playback; never throws.
    virtual void stop() = 0;
    // Stops the URL player; never throws.
    virtual void stopUrlPlayer() = 0;
    // Starts the URL player on its current address once more.
    virtual void playUrlPlayer() = 0;
    // Empties the play list and writes the play-list file.
    virtual void clearPlayList() = 0;
    // Moves the main volume slider to a position 0..169 and applies it to the output.
    virtual void setVolumePosition(int position) = 0;
    // The play-order flags read at the end of each track.
    virtual void setPlayOrder(bool randomPlay, bool loopPlay) = 0;
};

} // namespace belvox
