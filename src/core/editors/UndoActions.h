#pragma once

#include "store/UndoLog.h"

#include <QList>
#include <optional>

namespace belvox {

class Prompts;

// "撤销" on an editor page: the page's changes that can be undone, and undoing one of them with
// every newer one, after a question that names them all.
namespace UndoActions {

// Newest first; a failure is shown and gives none.
QList<UndoLog::Entry> entries(UndoLog &log, UndoLog::Page page, Prompts &prompts);
// How an entry reads in the menu and the question: "06-01 08:30  删除全部：...".
QString entryText(const UndoLog::Entry &entry);
// Asks, then undoes; nullopt when answered No or when it failed (the failure is shown and
// nothing changed).
std::optional<UndoLog::Undone> undo(UndoLog &log, UndoLog::Page page, int entryIid,
                                    Prompts &prompts);

} // namespace UndoActions

} // namespace belvox
