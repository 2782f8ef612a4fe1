#pragma once

#include "ports/Prompts.h"
#include "store/Result.h"

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcUi)

namespace belvox {

// The application's error report: an operation started by the operator that fails shows why
// in a box and ends there.
void reportError(Prompts &prompts, const QString &message);

// Reports a failed outcome; true when it succeeded.
inline bool reportIfFailed(Prompts &prompts, const Result<void> &outcome)
{
    if (!outcome)
        reportError(prompts, outcome.error());
    return outcome.ok();
}

} // namespace belvox
