#pragma once

#include "store/Result.h"
#include "store/Settings.h"

#include <QString>

#include <functional>
#include <memory>

namespace belvox {

class ConsoleUsers;
class SiteState;

// The web console that serves a site's state and actions from afar (HTTPS, its users, the
// live feed). The program makes it from its remote part; a build of the core alone has none.
class RemoteConsole
{
public:
    virtual ~RemoteConsole() = default;

    // Starts listening where the settings say; why it cannot (a library's words, for the log).
    virtual Result<void> start() = 0;
    // Where it listens ("https://0.0.0.0:8443"), once started.
    virtual QString url() const = 0;
    // The SHA-256 fingerprint of its certificate, for the operator to compare with what a
    // browser shows the first time; empty for plain HTTP.
    virtual QString fingerprint() const = 0;
};

// What a remote console is made over.
struct RemoteConsoleParts
{
    SiteState &state;
    ConsoleUsers &users;
    const Settings::Console &settings;
    // What the pages and the district's console call the site.
    QString siteName;
    // Where a certificate of its own is made and kept.
    QString programFolder;
    // The shared secret of signed calls; empty: they are refused.
    QByteArray callSecret = {};
};

using RemoteConsoleFactory = std::function<std::unique_ptr<RemoteConsole>(RemoteConsoleParts)>;

} // namespace belvox
