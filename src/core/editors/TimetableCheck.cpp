/*
 * Walks the programmes one by one and appends each programme's problems in a fixed order: its time
 * window, overlaps with others, its source (only when deps.isFile is given) and its volume. The
 * result is therefore grouped by programme, in input order.
 */
#include "TimetableCheck.h"
#include "common/TimeOfDayText.h"

#include "TimetableEditor.h"

namespace belvox {

QList<TimetableProblem> checkTimetable(const QList<Programme> &programmes,
                                       const TimetableCheckDeps &deps)
{
    QList<TimetableProblem> problems;
    const auto add = [&problems](const Programme &p, const QString &text) {
        problems.append({p.iid, p.name, text});
    };
    for (qsizetype i = 0; i < programmes.size(); ++i) {
        const Programme &p = programmes[i];
        if (!p.timesReadable())
            add(p, QStringLiteral("开始或结束时间不是有效的时间，这个节目不会播放"));
        else if (!p.hasWindow())
            add(p, QStringLiteral("结束时间%1不在开始时间%2之后，这个节目不会播放")
                       .arg(timeOfDayText(p.end), timeOfDayText(p.start)));
        // Every pair is compared both ways, so an overlap is listed under each of its two
        // programmes. The windows are half-open: one ending at 08:00 and another starting at 08:00
        // do not overlap.
        for (qsizetype j = 0; j < programmes.size(); ++j) {
            const Programme &o = programmes[j];
            if (j != i && p.hasWindow() && o.hasWindow() && p.start < o.end && o.start < p.end)
                add(p, QStringLiteral("与%1时间重叠").arg(TimetableEditor::describe(o)));
        }
        if (deps.isFile) {
            switch (p.kind) {
            case SourceKind::File:
                if (!deps.isFile(p.source))
                    add(p, QStringLiteral("文件不存在：%1").arg(p.source));
                break;
            case SourceKind::Folder:
                // Without deps.isFolder, a folder source is reported as missing.
                if (!deps.isFolder || !deps.isFolder(p.source))
                    add(p, QStringLiteral("文件夹不存在：%1").arg(p.source));
                break;
            case SourceKind::SongList:
                // A song list is matched by its name, with letter case ignored.
                if (!deps.songLists.contains(p.source, Qt::CaseInsensitive))
                    add(p, QStringLiteral("歌曲列表不存在(没有保存过)：%1").arg(p.source));
                break;
            case SourceKind::Broadcast:
                break;
            case SourceKind::Other:
                add(p, QStringLiteral("节目来源的类型不明，播放时不会载入任何歌曲"));
                break;
            }
        }
        if (p.volume == 0)
            add(p, QStringLiteral("音量为0，播放时没有声音"));
        else if (p.volume < 0 || p.volume > 100)
            add(p, QStringLiteral("音量%1不在0到100之间").arg(p.volume));
    }
    return problems;
}

} // namespace belvox
