#pragma once

#include "ports/System.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <optional>

namespace belvox {

// The desktop session around the program on Linux: an XDG autostart entry, logind for powering
// off, the desktop's URL handler for opening files, folders and addresses.
class LinuxSystem : public System
{
public:
    struct Options
    {
        // Where the autostart entry goes; empty: $XDG_CONFIG_HOME/autostart, by default
        // ~/.config/autostart.
        QString autostartFolder;
        // The program the entry starts; empty: this executable.
        QString executable;
        // Given to the program after its path, e.g. {"--data-dir", "/srv/belvox"}.
        QStringList arguments;
        // How long powerOff() waits for logind's answer.
        int powerOffTimeoutMs = 3000;
    };

    LinuxSystem();
    explicit LinuxSystem(Options options);
    // Asks the logind service found on `bus` instead of the system bus's.
    LinuxSystem(Options options, const QDBusConnection &bus);

    bool setAutostart(bool enabled, QString *error) override;
    bool autostartEnabled() const override;
    bool powerOff(const QString &message) override;
    bool openInFileManager(const QString &pathOrUrl) override;
    QString computerName() const override;

    // The entry's file, "belvox.desktop" in the autostart folder.
    QString autostartFilePath() const;
    static QString defaultAutostartFolder();
    // The whole desktop entry that starts `executable` with `arguments`.
    static QString desktopEntry(const QString &executable, const QStringList &arguments);
    // One argument of an Exec line, quoted where the desktop-entry rules ask for it, before
    // the escapes of a string value are applied.
    static QString execArgument(const QString &argument);
    // What the program's own entry passes: the program folder (absolute) when one was given,
    // nothing else. Where sound goes is kept in that folder's settings, and a trial's
    // "--no-poweroff" never starts with the desktop session.
    static QStringList autostartArguments(const QString &dataDir);

protected:
    const Options &options() const { return m_options; }

private:
    Options m_options;
    // Connected on first use; the system bus unless one was given.
    std::optional<QDBusConnection> m_bus;
};

// For `--no-poweroff`: everything as LinuxSystem, but powering off is only logged and refused,
// so the program ends normally instead.
class NoPowerOffSystem final : public LinuxSystem
{
public:
    using LinuxSystem::LinuxSystem;
    bool powerOff(const QString &message) override;
};

} // namespace belvox
