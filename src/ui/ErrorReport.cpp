/*
 * Logs a failed operation as a belvox.ui warning, then shows its message in an error box with the
 * application's title.
 */
#include "ErrorReport.h"

#include "common/AppTitle.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUi, "belvox.ui")

namespace belvox {

void reportError(Prompts &prompts, const QString &message)
{
    qCWarning(lcUi).noquote() << "operation failed:" << message;
    prompts.message(applicationTitle(), message, Prompts::Icon::Error);
}

} // namespace belvox
