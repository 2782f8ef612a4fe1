#pragma once

#include "store/Programme.h"

#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

class QObject;

namespace belvox {

class Prompts;

// The rules the programme dialog applies to what the operator entered.
namespace ProgrammeRules {

// The longest texts the timetable table holds: timetable name, programme name, source and
// duration text.
inline constexpr int MaxTimetableName = 100;
inline constexpr int MaxProgrammeName = 200;
inline constexpr int MaxSource = 255;
inline constexpr int MaxDuration = 50;

// The source kind of a source text: a folder when chosen as such, else a song list for a
// song-list file (the upper-cased extension contains "QV"), else a file; and a broadcast above
// all for any text containing "://" (an internet address).
SourceKind sourceKindOf(const QString &source, bool folderSource);
// Whether a path names a song-list file by its extension (".qv", ".QV", ".Qv", ".aqvx", ...).
bool isSongListFile(const QString &path);

// The play modes offered for a source: all three for a song list or a folder; "顺序播放" and
// "顺序循环" for a single file or a broadcast address.
QStringList playModesFor(bool songListOrFolder);

// A duration text read as a length: "H:MM:SS" (hours 0 to 23; parts of one or two digits);
// nullopt for anything else.
std::optional<int> durationSeconds(const QString &text);
// The end proposed for a start and a duration text: start + duration + 4 seconds, as a time of
// day (past midnight it starts again from 00:00:00); nullopt when the text is not a duration.
std::optional<QTime> proposedEnd(const QTime &start, const QString &duration);

// The duration text of a measured file: its whole seconds as "HH:MM:SS" (hours may pass 23).
QString fileDurationText(qint64 lengthMs);
// The duration text of a folder: whole seconds in the long time format "H:mm:ss". A total of
// a day or more keeps its whole hours ("25:00:00"), which proposes no end time.
QString folderDurationText(qint64 seconds);

} // namespace ProgrammeRules

// An editing operation that failed in the store: logged, and shown in the application's error
// box.
void reportEditingFailure(Prompts &prompts, const QString &message);

} // namespace belvox
