#pragma once

#include "ConsoleServer.h"
#include "ports/RemoteConsole.h"

#include <memory>

namespace belvox::remote {

// A console's server options from belvox.ini's [Console] group: where it listens, how long an
// idle login lasts, how many connections it takes, and HTTPS with the certificate and key
// named there, or a self-signed pair made in the program folder at the first start. Plain
// HTTP only where asked for on a loopback address. The certificate's fingerprint goes to
// `fingerprint` (empty for plain HTTP).
Result<ConsoleServer::Options> serverOptions(const Settings::Console &settings,
                                             const QString &programFolder, QString *fingerprint);

// The web console of this site over its state, as the program runs it.
class SiteConsole : public RemoteConsole
{
public:
    // Listens as the settings say.
    explicit SiteConsole(RemoteConsoleParts parts);
    // Listens as the options say (the tests' address, clock and limits).
    SiteConsole(RemoteConsoleParts parts, ConsoleServer::Options options);
    ~SiteConsole() override;

    Result<void> start() override;
    QString url() const override;
    QString fingerprint() const override { return m_fingerprint; }

    // Once started.
    ConsoleServer *server() { return m_server.get(); }

    // What the program makes its console with.
    static RemoteConsoleFactory factory();

private:
    RemoteConsoleParts m_parts;
    std::optional<ConsoleServer::Options> m_options;
    QString m_fingerprint;
    std::unique_ptr<ConsoleServer> m_server;
};

// Adds an administrator of the console, as "系统设置" does before the console is turned on: an
// error in the operator's words, or empty once added. An existing name is refused.
QString addAdministrator(ConsoleUsers &users, const QString &name, const QString &password);

} // namespace belvox::remote
