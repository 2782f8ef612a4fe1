#pragma once

#include "ports/System.h"

#include <QStringList>

namespace belvox::test {

// Records every call in `calls` ("setAutostart(1)", "powerOff(<message>)", "open(<path>)") and
// never touches the machine. Test hooks may append their own entries to `calls` to check the
// order of a sequence.
class FakeSystem final : public System
{
public:
    bool setAutostart(bool enabled, QString *error) override
    {
        calls.append(QStringLiteral("setAutostart(%1)").arg(enabled ? 1 : 0));
        if (failAutostart) {
            if (error)
                *error = autostartError;
            return false;
        }
        autostart = enabled;
        return true;
    }
    bool autostartEnabled() const override { return autostart; }
    bool powerOff(const QString &message) override
    {
        calls.append(QStringLiteral("powerOff(%1)").arg(message));
        ++powerOffCount;
        return powerOffAccepted;
    }
    bool openInFileManager(const QString &pathOrUrl) override
    {
        calls.append(QStringLiteral("open(%1)").arg(pathOrUrl));
        opened.append(pathOrUrl);
        return openResult;
    }
    QString computerName() const override { return name; }

    QStringList calls;
    bool autostart = false;
    bool failAutostart = false;
    QString autostartError = QStringLiteral("cannot write the autostart entry");
    int powerOffCount = 0;
    bool powerOffAccepted = true;
    QStringList opened;
    bool openResult = true;
    QString name = QStringLiteral("TESTHOST");
};

} // namespace belvox::test
