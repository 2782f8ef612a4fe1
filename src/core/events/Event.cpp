/*
 * Maps each event kind to the keyword the as-run log writes for it, and back. It builds events
 * about a programme's row or about nothing in particular, and joins an event's detail with its
 * cause's words. The remaining functions return fixed operator texts for checks and for sources
 * that gave nothing to play.
 */
#include "Event.h"

#include "store/Programme.h"

#include <array>
#include <utility>

namespace belvox {

namespace {

// Both lookups walk this table in order. Each kind and each keyword appears once, so eventKeyword
// and eventKindOf undo each other. A kind left out of the table would get an empty keyword.
const std::array<std::pair<EventKind, const char *>, 19> kKeywords = {{
    {EventKind::Start, "start"},
    {EventKind::End, "end"},
    {EventKind::Skip, "skip"},
    {EventKind::Failure, "failure"},
    {EventKind::Recover, "recover"},
    {EventKind::Check, "check"},
    {EventKind::ManualStart, "manual-start"},
    {EventKind::ManualStop, "manual-stop"},
    {EventKind::Rebuild, "rebuild"},
    {EventKind::Shutdown, "shutdown"},
    {EventKind::ShutdownCancelled, "shutdown-cancelled"},
    {EventKind::Reconnect, "reconnect"},
    {EventKind::Acknowledged, "acknowledge"},
    {EventKind::ConsoleAction, "console"},
    {EventKind::Announcement, "announce"},
    {EventKind::Emergency, "emergency"},
    {EventKind::AllClear, "all-clear"},
    {EventKind::Held, "held"},
    {EventKind::CutShort, "cut-short"},
}};

} // namespace

// Either part alone is returned as it is, and both empty give an empty text. For example, detail
// "无法播放" with cause "not found" gives "无法播放：not found".
QString Event::text() const
{
    if (cause.text.isEmpty())
        return detail;
    if (detail.isEmpty())
        return cause.text;
    return detail + QStringLiteral("：") + cause.text;
}

// `day` and `at` stay unset here, and EventHub::publish fills them from its clock.
Event Event::about(EventKind kind, const Programme &programme)
{
    Event e;
    e.kind = kind;
    e.iid = programme.iid;
    e.timetable = programme.timetable;
    e.programme = programme.name;
    e.source = programme.source;
    e.scheduledStart = programme.start;
    e.scheduledEnd = programme.end;
    return e;
}

Event Event::plain(EventKind kind, const QString &detail, const EventCause &cause)
{
    Event e;
    e.kind = kind;
    e.detail = detail;
    e.cause = cause;
    return e;
}

QString eventKeyword(EventKind kind)
{
    for (const auto &[k, word] : kKeywords) {
        if (k == kind)
            return QString::fromLatin1(word);
    }
    return {};
}

// The comparison is exact and case-sensitive: "Start" or " start" gives nullopt.
std::optional<EventKind> eventKindOf(const QString &keyword)
{
    for (const auto &[k, word] : kKeywords) {
        if (keyword == QLatin1String(word))
            return k;
    }
    return std::nullopt;
}

QString checkPassedText()
{
    return QStringLiteral("通过");
}

QString checkFailedPrefix()
{
    return QStringLiteral("未通过：");
}

// Any kind but Folder and SongList gets the text for a single file.
QString nothingToPlayText(SourceKind kind)
{
    if (kind == SourceKind::Folder)
        return QStringLiteral("文件夹中没有可播放的文件");
    if (kind == SourceKind::SongList)
        return QStringLiteral("歌曲列表是空的，或其中的歌曲都不存在");
    return QStringLiteral("文件不存在或无法读取");
}

} // namespace belvox
