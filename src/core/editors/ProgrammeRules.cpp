/*
 * Implements the checks and conversions the programme dialog applies to what the operator entered:
 * it sorts a source text into a kind, offers play modes, reads and writes duration texts, and
 * proposes an end time from a start and a duration. The rule functions keep no state; proposedEnd
 * builds on durationSeconds, and sourceKindOf on isSongListFile. reportEditingFailure logs a store
 * failure under the schedule-editing category and then shows it in an error box.
 */
#include "ProgrammeRules.h"

#include "common/AppTitle.h"
#include "playback/TimeText.h"
#include "ports/Prompts.h"
#include "store/Programme.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcScheduleEditing, "belvox.editors.schedule")

namespace belvox {

namespace ProgrammeRules {

bool isSongListFile(const QString &path)
{
    // The suffix is the text after the last dot, so "list.aqvx" gives "AQVX", which contains "QV";
    // a path with no dot has an empty suffix and is never a song list.
    return QFileInfo(path).suffix().toUpper().contains(QLatin1String("QV"));
}

SourceKind sourceKindOf(const QString &source, bool folderSource)
{
    // Tested first, so an address wins even when folderSource is set.
    if (source.contains(QLatin1String("://")))
        return SourceKind::Broadcast;
    if (folderSource)
        return SourceKind::Folder;
    if (isSongListFile(source))
        return SourceKind::SongList;
    return SourceKind::File;
}

QStringList playModesFor(bool songListOrFolder)
{
    if (songListOrFolder)
        return {playModeText(PlayMode::Random), playModeText(PlayMode::Sequential),
                playModeText(PlayMode::Loop)};
    return {playModeText(PlayMode::Sequential), playModeText(PlayMode::Loop)};
}

std::optional<int> durationSeconds(const QString &text)
{
    // Anchored on both ends and matched after trimming, so " 1:2:3 " is read as 3723 seconds while
    // "100:00:00" or "1:00" do not match.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2}):(\\d{1,2}):(\\d{1,2})$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const int h = m.captured(1).toInt();
    const int min = m.captured(2).toInt();
    const int s = m.captured(3).toInt();
    // "24:00:00" is refused here, so a folder total of a day or more proposes no end.
    if (h > 23 || min > 59 || s > 59)
        return std::nullopt;
    return h * 3600 + min * 60 + s;
}

std::optional<QTime> proposedEnd(const QTime &start, const QString &duration)
{
    const std::optional<int> seconds = durationSeconds(duration);
    if (!seconds || !start.isValid())
        return std::nullopt;
    // Milliseconds are dropped so the end falls on a whole second; addSecs wraps, so 23:59:00 with
    // "0:02:00" gives 00:01:04.
    const QTime whole(start.hour(), start.minute(), start.second());
    return whole.addSecs(*seconds + 4);
}

QString fileDurationText(qint64 lengthMs)
{
    // A negative length counts as 0, and milliseconds are cut off: 61999 ms gives 61 seconds.
    return secondsToText(qMax<qint64>(0, lengthMs) / 1000);
}

QString folderDurationText(qint64 seconds)
{
    seconds = qMax<qint64>(0, seconds);
    // Hours are neither padded nor wrapped: 90061 seconds gives "25:01:01".
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace ProgrammeRules

void reportEditingFailure(Prompts &prompts, const QString &message)
{
    qCWarning(lcScheduleEditing).noquote() << "editing failed:" << message;
    prompts.message(applicationTitle(), message, Prompts::Icon::Error);
}

} // namespace belvox
