/*
 * Connects an UndoLog to the prompts. It lists a page's entries, formats one entry for display,
 * and undoes through a chosen entry after a Yes. Every failure is reported through
 * reportEditingFailure.
 */
#include "UndoActions.h"

#include "ProgrammeRules.h"
#include "ports/Prompts.h"

#include <QDir>

namespace belvox::UndoActions {

QList<UndoLog::Entry> entries(UndoLog &log, UndoLog::Page page, Prompts &prompts)
{
    const Result<QList<UndoLog::Entry>> list = log.entries(page);
    if (!list) {
        reportEditingFailure(prompts, list.error());
        return {};
    }
    return *list;
}

QString entryText(const UndoLog::Entry &entry)
{
    return QStringLiteral("%1  %2").arg(entry.madeAt.toString(QStringLiteral("MM-dd HH:mm")),
                                        entry.description);
}

std::optional<UndoLog::Undone> undo(UndoLog &log, UndoLog::Page page, int entryIid,
                                    Prompts &prompts)
{
    QStringList undone;
    // Entries come newest first, so this collects every newer entry and then the chosen one, and
    // all of them are undone together.
    for (const UndoLog::Entry &e : entries(log, page, prompts)) {
        undone.append(entryText(e));
        if (e.iid == entryIid)
            break;
    }
    if (undone.isEmpty())
        return std::nullopt;
    const QString question = undone.size() == 1
                                 ? QStringLiteral("要撤销这个修改吗？\n%1").arg(undone.first())
                                 : QStringLiteral("要撤销这%1个修改吗(从最近的一个起)？\n%2")
                                       .arg(undone.size())
                                       .arg(undone.join(QLatin1Char('\n')));
    if (!prompts.askYesNo(QStringLiteral("询问"), question))
        return std::nullopt;
    // undoThrough undoes every collected entry. When it fails, the log has changed nothing.
    const Result<UndoLog::Undone> done = log.undoThrough(page, entryIid);
    if (!done) {
        reportEditingFailure(prompts,
                             QStringLiteral("撤销失败，什么也没有改变：%1").arg(done.error()));
        return std::nullopt;
    }
    // The log's undo has already succeeded here, so file problems are reported but the result is
    // still returned.
    if (!done->fileProblems.isEmpty()) {
        QStringList paths;
        for (const QString &p : done->fileProblems)
            paths.append(QDir::toNativeSeparators(p));
        reportEditingFailure(prompts, QStringLiteral("已撤销，但下列歌曲列表文件没能放回原处"
                                                     "(那里已有文件，或无法移动)：\n%1")
                                          .arg(paths.join(QLatin1Char('\n'))));
    }
    return *done;
}

} // namespace belvox::UndoActions
