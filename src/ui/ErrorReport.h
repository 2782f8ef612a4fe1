#pragma once

#include "ports/Prompts.h"
#include "store/DbError.h"

#include <QLoggingCategory>
#include <QString>

#include <exception>

Q_DECLARE_LOGGING_CATEGORY(lcUi)

namespace belvox {

// The application's error report: an operation started by the operator that fails shows why
// in a box and ends there; nothing is thrown into the event loop.
void reportError(Prompts &prompts, const QString &message);

template <typename F> bool runReporting(Prompts &prompts, F &&operation)
{
    try {
        operation();
        return true;
    } catch (const DbError &e) {
        reportError(prompts, e.message());
    } catch (const std::exception &e) {
        reportError(prompts, QString::fromLocal8Bit(e.what()));
    }
    return false;
}

} // namespace belvox
