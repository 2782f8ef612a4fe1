#pragma once

#include "ports/Prompts.h"

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcEditors)

namespace belvox {

// An editing operation that failed: the reason in the application's error box (and the log);
// the operation ends there.
void showEditorError(Prompts &prompts, const QString &message);

} // namespace belvox
