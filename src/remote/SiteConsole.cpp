/*
 * Builds the web console's server options from the [Console] settings, starts a ConsoleServer with
 * them, and adds administrator accounts. serverOptions fills in the address, limits and idle time,
 * then either stops at plain HTTP or loads or makes a certificate pair and builds a TLS
 * configuration. SiteConsole::start uses the options given at construction, or makes them from the
 * settings on the first start. It fills an empty site name and call secret from the parts, and
 * keeps the server only once it listens. addAdministrator checks the name and password, refuses an
 * existing name, and stores only a hash of the password.
 */
#include "SiteConsole.h"

#include "Certificate.h"
#include "PasswordHash.h"
#include "Roles.h"
#include "store/ConsoleUsers.h"

namespace belvox::remote {

Result<ConsoleServer::Options> serverOptions(const Settings::Console &settings,
                                             const QString &programFolder, QString *fingerprint)
{
    ConsoleServer::Options o;
    o.address = QHostAddress(settings.address);
    // Text that does not parse as an IP address leaves the QHostAddress null; a host name is
    // refused here rather than resolved.
    if (o.address.isNull())
        return Failure{
            QStringLiteral("the console's address is not an IP address: %1").arg(settings.address)};
    o.port = quint16(settings.port);
    // Minutes are widened to qint64 before multiplying; 30 minutes gives 1,800,000 ms.
    o.sessionIdleMs = qint64(settings.sessionMinutes) * 60'000;
    o.limits.maxConnections = settings.maxConnections;
    o.limits.maxPerAddress = settings.maxConnectionsPerAddress;
    o.siteName = settings.siteName;
    // Cleared first, so plain HTTP leaves the caller's fingerprint empty rather than stale.
    if (fingerprint)
        fingerprint->clear();
    // Plain HTTP needs both the setting and a loopback address; on any other address the setting
    // is ignored and TLS is set up.
    if (settings.plainHttp && o.address.isLoopback())
        return o;
    // Each empty path falls back to its default file in the program folder; the flag passed on is
    // true only when neither path is set.
    const bool defaults = settings.certificate.isEmpty() && settings.key.isEmpty();
    const Result<ConsoleCertificate> pair = ConsoleCertificate::loadOrMake(
        settings.certificate.isEmpty() ? ConsoleCertificate::defaultCertificatePath(programFolder)
                                       : settings.certificate,
        settings.key.isEmpty() ? ConsoleCertificate::defaultKeyPath(programFolder) : settings.key,
        defaults);
    if (!pair)
        return Failure{pair.error()};
    if (fingerprint)
        *fingerprint = pair->fingerprint();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(pair->certificate);
    tls.setPrivateKey(pair->key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // The server presents its own certificate and does not ask clients for one.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    o.tls = tls;
    return o;
}

SiteConsole::SiteConsole(RemoteConsoleParts parts) : m_parts(parts) {}

SiteConsole::SiteConsole(RemoteConsoleParts parts, ConsoleServer::Options options)
    : m_parts(parts), m_options(std::move(options))
{
}

SiteConsole::~SiteConsole() = default;

Result<void> SiteConsole::start()
{
    // A second start while a server is running does nothing.
    if (m_server)
        return {};
    // Options passed to the constructor win; the settings are read, and the fingerprint set, only
    // when none were given.
    if (!m_options) {
        Result<ConsoleServer::Options> made =
            serverOptions(m_parts.settings, m_parts.programFolder, &m_fingerprint);
        if (!made)
            return Failure{made.error()};
        m_options = std::move(*made);
    }
    if (m_options->siteName.isEmpty())
        m_options->siteName = m_parts.siteName;
    if (m_options->callSecret.isEmpty())
        m_options->callSecret = m_parts.callSecret;
    // Held locally until it listens, so a failed start leaves m_server null and a later start()
    // tries again with the same options.
    auto server =
        std::make_unique<ConsoleServer>(m_parts.users, &m_parts.state, nullptr, *m_options);
    const Result<quint16> listening = server->start();
    if (!listening)
        return Failure{listening.error()};
    m_server = std::move(server);
    return {};
}

QString SiteConsole::url() const
{
    return m_server ? m_server->url() : QString();
}

RemoteConsoleFactory SiteConsole::factory()
{
    return [](RemoteConsoleParts parts) { return std::make_unique<SiteConsole>(parts); };
}

QString addAdministrator(ConsoleUsers &users, const QString &name, const QString &password)
{
    if (const QString problem = userNameProblem(name); !problem.isEmpty())
        return problem;
    if (const QString problem = newPasswordProblem(password.toUtf8()); !problem.isEmpty())
        return problem;
    // The outer Result is whether the read worked, the inner optional whether the name exists;
    // each gives its own message.
    const Result<std::optional<ConsoleUser>> existing = users.find(name);
    if (!existing)
        return QStringLiteral("无法读取用户：") + existing.error();
    if (existing->has_value())
        return QStringLiteral("用户已存在：") + name;
    const QString hashed = password::hash(password.toUtf8());
    if (hashed.isEmpty())
        return QStringLiteral("密码无法加密保存");
    // The new user always has the Administrator role and only the hashed password is stored.
    const Result<void> added = users.add({0, name, roles::Administrator, hashed, {}});
    return added ? QString() : QStringLiteral("无法保存用户：") + added.error();
}

} // namespace belvox::remote
