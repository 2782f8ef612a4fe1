#pragma once

#include "ports/Prompts.h"

#include <QLoggingCategory>

namespace belvox {

// Prompts without a screen: every message goes to the log, every question is declined and
// every chooser cancelled.
class HeadlessPrompts final : public Prompts
{
public:
    void notice(const QString &text) override { qInfo().noquote() << text; }
    void message(const QString &caption, const QString &text, Icon icon) override
    {
        if (icon == Icon::Error || icon == Icon::Warning)
            qWarning().noquote() << caption + QStringLiteral(": ") + text;
        else
            qInfo().noquote() << caption + QStringLiteral(": ") + text;
    }
    bool askYesNo(const QString &caption, const QString &text) override
    {
        qInfo().noquote() << caption + QStringLiteral(": ") + text + QStringLiteral(" -> No");
        return false;
    }
    QString chooseOpenFile(const QString &, const QString &) override { return {}; }
    QString chooseFolder(const QString &) override { return {}; }
};

} // namespace belvox
