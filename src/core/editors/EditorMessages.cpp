/*
 * Logs an editing error to the editors category and shows it in an error box captioned with the
 * application title.
 */
#include "EditorMessages.h"

#include "common/AppTitle.h"

Q_LOGGING_CATEGORY(lcEditors, "belvox.editors")

namespace belvox {

void showEditorError(Prompts &prompts, const QString &message)
{
    qCWarning(lcEditors).noquote() << message;
    prompts.message(applicationTitle(), message, Prompts::Icon::Error);
}

} // namespace belvox
