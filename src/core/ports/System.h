#pragma once

#include <QString>

namespace belvox {

// The operating system around the program.
class System
{
public:
    virtual ~System() = default;
    // Start with the desktop session, or stop doing so. false (with error) when it cannot.
    virtual bool setAutostart(bool enabled, QString *error) = 0;
    virtual bool autostartEnabled() const = 0;
    // Asks the system to power off. Returns whether the request was accepted; callers
    // close the program either way.
    virtual bool powerOff(const QString &message) = 0;
    // Opens a local file or folder in the file manager, an address with "://" in the browser.
    virtual bool openInFileManager(const QString &pathOrUrl) = 0;
    virtual QString computerName() const = 0;
};

} // namespace belvox
