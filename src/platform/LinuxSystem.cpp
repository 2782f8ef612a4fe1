/*
 * Implements the desktop-session services on Linux: writing or removing an XDG autostart entry,
 * asking logind over D-Bus to power off, opening paths or URLs through the desktop's handler, and
 * reporting the host name. The entry's Exec line is built in two stages in a fixed order. First
 * each argument is quoted by execArgument and the arguments are joined with spaces; then
 * escapeStringValue applies the string-value escapes to the whole line. setAutostart writes the
 * finished text with writeFileDurably. The D-Bus connection is made on the first powerOff and
 * kept. NoPowerOffSystem changes only powerOff.
 */
#include "LinuxSystem.h"

#include "store/DurableFile.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>

Q_LOGGING_CATEGORY(lcLinuxSystem, "belvox.system")

namespace belvox {

namespace {

const QString kEntryName = QStringLiteral("belvox.desktop");

// Characters that make an Exec argument need quotes.
const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
// Characters escaped with a backslash inside a quoted Exec argument.
const QString kEscapedInQuotes = QStringLiteral("\"`$\\");

// The escapes of a desktop-entry string value, applied after the quoting of the arguments.
QString escapeStringValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    // Backslashes are doubled so that those added by quoting survive: a quoted argument holding \"
    // is written as \\", which a reader turns back into \" before splitting Exec.
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

LinuxSystem::LinuxSystem() : LinuxSystem(Options{}) {}

LinuxSystem::LinuxSystem(Options options) : m_options(std::move(options)) {}

LinuxSystem::LinuxSystem(Options options, const QDBusConnection &bus)
    : m_options(std::move(options)), m_bus(bus)
{
}

QString LinuxSystem::defaultAutostartFolder()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is treated as unset, as the XDG base-directory rules require.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(config).filePath(QStringLiteral("autostart"));
}

QString LinuxSystem::autostartFilePath() const
{
    const QString folder =
        m_options.autostartFolder.isEmpty() ? defaultAutostartFolder() : m_options.autostartFolder;
    return QDir(folder).filePath(kEntryName);
}

QString LinuxSystem::execArgument(const QString &argument)
{
    QString text = argument;
    // In Exec, % begins a field code, so a literal one is doubled: "50%" becomes "50%%".
    text.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // An empty argument must be quoted as "", or it would vanish from the line.
    bool needsQuotes = text.isEmpty();
    for (const QChar c : text) {
        if (kReserved.contains(c)) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes)
        return text;
    QString quoted = QStringLiteral("\"");
    // Example: /srv/my data becomes "/srv/my data", and a$b, once it needs quotes, becomes "a\$b".
    for (const QChar c : text) {
        if (kEscapedInQuotes.contains(c))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QStringList LinuxSystem::autostartArguments(const QString &dataDir)
{
    if (dataDir.isEmpty())
        return {};
    // A relative folder is resolved against the current working directory now, so the entry does
    // not depend on where the session later starts the program.
    return {QStringLiteral("--data-dir"), QDir(dataDir).absolutePath()};
}

QString LinuxSystem::desktopEntry(const QString &executable, const QStringList &arguments)
{
    QStringList exec{execArgument(executable)};
    for (const QString &a : arguments)
        exec.append(execArgument(a));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Belvox\n"
                          "Comment=Plays the public-address programmes at their times\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(escapeStringValue(exec.join(QLatin1Char(' '))));
}

bool LinuxSystem::setAutostart(bool enabled, QString *error)
{
    const QString path = autostartFilePath();
    // Logs the text, copies it to error when a pointer was given, and returns false, so each
    // failure branch is a single return.
    auto fail = [&](const QString &text) {
        qCWarning(lcLinuxSystem).noquote() << text;
        if (error)
            *error = text;
        return false;
    };

    if (!enabled) {
        // Disabling when no entry exists counts as success.
        if (!QFileInfo::exists(path)) {
            qCDebug(lcLinuxSystem) << "no autostart entry to remove at" << path;
            return true;
        }
        QFile file(path);
        if (!file.remove())
            return fail(QStringLiteral("Cannot remove the autostart entry %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
        return true;
    }

    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("Cannot create the autostart folder %1")
                        .arg(QDir::toNativeSeparators(folder)));
    // The executable path is made absolute before it is quoted into the entry.
    const QString executable = m_options.executable.isEmpty()
                                   ? QCoreApplication::applicationFilePath()
                                   : m_options.executable;
    // A link planted at the entry's name is replaced, never written through.
    const Result<void> written = writeFileDurably(
        path, desktopEntry(QFileInfo(executable).absoluteFilePath(), m_options.arguments).toUtf8());
    if (!written)
        return fail(QStringLiteral("Cannot write the autostart entry: %1").arg(written.error()));
    qCInfo(lcLinuxSystem) << "autostart entry written:" << path;
    return true;
}

bool LinuxSystem::autostartEnabled() const
{
    // Only the presence of a regular file is checked, not its content; a folder at that name
    // counts as disabled.
    return QFileInfo(autostartFilePath()).isFile();
}

bool LinuxSystem::powerOff(const QString &message)
{
    qCInfo(lcLinuxSystem).noquote() << "asking logind to power off:" << message;
    // The bus stays empty until the first call; after that the same connection is reused.
    if (!m_bus)
        m_bus = QDBusConnection::systemBus();
    if (!m_bus->isConnected()) {
        qCWarning(lcLinuxSystem).noquote()
            << "no system bus, cannot power off:" << m_bus->lastError().message();
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
    call << false; // not interactive: no authentication dialog
    // Blocks the calling thread for up to powerOffTimeoutMs. An error reply or a timeout gives a
    // non-reply message, and the method returns false.
    const QDBusMessage reply = m_bus->call(call, QDBus::Block, m_options.powerOffTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcLinuxSystem).noquote()
            << "power off refused:" << reply.errorName() << reply.errorMessage();
        return false;
    }
    return true;
}

bool LinuxSystem::openInFileManager(const QString &pathOrUrl)
{
    if (pathOrUrl.trimmed().isEmpty())
        return false;
    const QUrl url = pathOrUrl.contains(QStringLiteral("://"))
                         ? QUrl(pathOrUrl.trimmed(), QUrl::TolerantMode)
                         : QUrl::fromLocalFile(QFileInfo(pathOrUrl).absoluteFilePath());
    if (!url.isValid()) {
        qCWarning(lcLinuxSystem) << "cannot open" << pathOrUrl << url.errorString();
        return false;
    }
    const bool opened = QDesktopServices::openUrl(url);
    if (!opened)
        qCWarning(lcLinuxSystem) << "the desktop could not open" << url;
    return opened;
}

QString LinuxSystem::computerName() const
{
    return QSysInfo::machineHostName();
}

bool NoPowerOffSystem::powerOff(const QString &message)
{
    qCInfo(lcLinuxSystem).noquote() << "power off skipped (--no-poweroff):" << message;
    // Returns false, so callers carry on as if logind had refused.
    return false;
}

} // namespace belvox
