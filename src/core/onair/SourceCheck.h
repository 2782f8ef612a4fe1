#pragma once

#include "store/Programme.h"
#include "store/Result.h"

#include <QString>
#include <QStringList>

namespace belvox {

class StreamProbe;

// A programme's source as it is checked before air: what the window thread gathers (the song
// list is read from the database there), and what a worker thread then looks at on disk or on
// the network.
struct SourceToCheck
{
    SourceKind kind;
    QString source;   // as stored
    QString resolved; // a file or folder as a full path; the address of a broadcast
    // A song list: its songs as full paths, or why the list could not be read.
    QStringList songs;
    QString listError;
    // The kind as stored, when it is none of the known ones.
    QString otherKind;
};

// Checks a source without playing it: a file exists and holds audio of the kind its name
// says; a folder holds files the programme can play; every song of a song list is there; a
// broadcast address answers within streamTimeoutMs. The failure says why, in the operator's
// words. Safe on any thread; blocks (a folder scan, the stream's answer).
Result<void> checkSource(const SourceToCheck &source, StreamProbe *probe,
                         int streamTimeoutMs = 5000);

// Whether a file's bytes are audio of the kind its name selects ("not audio" and the like
// when not).
Result<void> checkAudioFile(const QString &path);

} // namespace belvox
