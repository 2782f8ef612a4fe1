#pragma once

#include "store/Programme.h"
#include "store/Result.h"

#include <QString>

namespace belvox {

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
