/*
 * Integration tests for LinuxSystem's desktop tasks: writing and removing the autostart entry,
 * opening paths and addresses through QDesktopServices, and asking logind to power off. The
 * autostart tests point the object at a temporary folder and read what it wrote back with
 * readEntry and parseExec, which parse the entry without using the code that wrote it. The URL
 * tests route every scheme they use to a UrlCatcher, so no real application is launched. The
 * power-off test runs a private dbus-daemon, where FakeLogind serves the logind name on its own
 * thread. Scope guards undo the changes to the environment, the URL handlers, the bus and the
 * thread.
 */
#include "LinuxSystem.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtTest>

#include <atomic>

using namespace belvox;

// Stands in for logind on a private bus.
class FakeLogind : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // Answer is stored in the atomic int below, so the test can switch the reply between calls.
    enum Answer { Accept, Refuse, Silent };
    // The fields are atomic because the slot runs on the service thread while the test reads and
    // sets them on the main thread.
    std::atomic<int> answer{Accept};
    std::atomic<int> calls{0};
    std::atomic<int> lastInteractive{-1};

public slots:
    // Accept returns normally, which sends an empty reply. Refuse sends an AccessDenied error.
    // Silent defers the reply and never sends it, so only the caller's timeout ends the call.
    Q_SCRIPTABLE void PowerOff(bool interactive)
    {
        ++calls;
        lastInteractive = interactive ? 1 : 0;
        if (answer == Refuse)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not allowed"));
        else if (answer == Silent)
            setDelayedReply(true); // and never answer
    }
};

// Receives what QDesktopServices would have handed to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

namespace {

// Reads an Exec value back as the desktop-entry rules say a launcher must: the escapes of a
// string value first, then the quoting of each argument, then "%%".
QStringList parseExec(const QString &value)
{
    // First stage: each backslash escape of a string value is replaced by its character. An
    // unknown escape becomes U+FFFD, so the comparison fails instead of passing silently. A lone
    // trailing backslash is kept as it is.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const QChar n = value[++i];
            unescaped += n == 's'    ? QChar(' ')
                         : n == 'n'  ? QChar('\n')
                         : n == 't'  ? QChar('\t')
                         : n == 'r'  ? QChar('\r')
                         : n == '\\' ? QChar('\\')
                                     : QChar(0xfffd);
        } else {
            unescaped += value[i];
        }
    }
    // Outside quotes these characters make parseExec return a marker string. QCOMPARE then prints
    // that reason instead of a list of arguments.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QStringList args;
    QString current;
    // inArg keeps an empty quoted argument ("") apart from the gap between arguments, so the row
    // with an empty --audio-sink value gets its "" back.
    bool inArg = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        // Only a plain space separates arguments. Tabs and newlines outside quotes are in the
        // reserved set and are rejected.
        if (c == ' ') {
            if (inArg)
                args.append(current);
            current.clear();
            inArg = false;
        } else if (c == '"') {
            inArg = true;
            for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
                if (unescaped[i] == '\\' && i + 1 < unescaped.size() &&
                    QStringLiteral("\"`$\\").contains(unescaped[i + 1]))
                    ++i;
                current += unescaped[i];
            }
            // The loop stopped without finding a closing quote.
            if (i >= unescaped.size())
                return {QStringLiteral("<unterminated quote>")};
        } else {
            if (reserved.contains(c))
                return {QStringLiteral("<unquoted reserved character>")};
            inArg = true;
            current += c;
        }
    }
    if (inArg)
        args.append(current);
    // The %% step comes last, so a literal "%%" inside quotes also becomes "%". The row with the
    // /srv/100% folder depends on this.
    for (QString &a : args)
        a.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return args;
}

// Returns the key=value pairs found after the group line. A file that cannot be opened, or whose
// first line is not exactly [Desktop Entry], gives an empty map, so every later key check fails.
QMap<QString, QString> readEntry(const QString &path)
{
    QMap<QString, QString> keys;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return keys;
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    if (lines.value(0) != QLatin1String("[Desktop Entry]"))
        return keys;
    for (const QString &line : lines.mid(1)) {
        // The key is everything before the first '='. Lines without '=', or starting with it, are
        // skipped, and a repeated key keeps its last value.
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            keys.insert(line.left(eq), line.mid(eq + 1));
    }
    return keys;
}

} // namespace

class TestLinuxSystem : public QObject
{
    Q_OBJECT

private slots:
    void autostartEntry_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("plain") << "/opt/belvox/bin/belvox" << QStringList{};
        QTest::newRow("data folder")
            << "/opt/belvox/bin/belvox" << QStringList{"--data-dir", "/srv/belvox"};
        // Spaces and non-ASCII text in both the program path and an argument, all of which must be
        // quoted in Exec.
        QTest::newRow("blanks") << "/home/ann/My Programs/bel vox/belvox"
                                << QStringList{"--data-dir", "/home/ann/广播 数据"};
        // Each of these characters must be quoted or escaped in Exec, and the % must be doubled.
        QTest::newRow("quotes, dollars, backslashes, percent")
            << "/opt/it's \"new\"/be\\l$HOME`x`/belvox" << QStringList{"--data-dir", "/srv/100%"};
        QTest::newRow("empty argument") << "/opt/belvox" << QStringList{"--audio-sink", ""};
        // As the program writes its own: the program folder alone, made absolute.
        QTest::newRow("the program's entry")
            << "/opt/belvox/bin/belvox"
            << LinuxSystem::autostartArguments(QStringLiteral("/srv/广播 数据"));
        QTest::newRow("the program's entry, relative folder")
            << "/opt/belvox/bin/belvox" << LinuxSystem::autostartArguments(QStringLiteral("data"));
        QTest::newRow("the program's entry, no folder")
            << "/opt/belvox/bin/belvox" << LinuxSystem::autostartArguments(QString());
    }

    void autostartEntry()
    {
        QFETCH(QString, executable);
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        // The folder does not exist yet, so setAutostart must create config/autostart itself.
        const QString folder = dir.filePath("config/autostart"); // made on demand
        LinuxSystem system({folder, executable, arguments});

        QVERIFY(!system.autostartEnabled());
        QString error;
        QVERIFY2(system.setAutostart(true, &error), qPrintable(error));
        QVERIFY(system.autostartEnabled());
        QCOMPARE(system.autostartFilePath(), folder + "/belvox.desktop");

        const auto keys = readEntry(system.autostartFilePath());
        QCOMPARE(keys.value("Type"), QStringLiteral("Application"));
        QVERIFY(!keys.value("Name").isEmpty());
        // The Exec value must parse back to exactly the program followed by its arguments,
        // whatever characters they hold.
        QCOMPARE(parseExec(keys.value("Exec")), QStringList{executable} + arguments);
        if (arguments.value(0) == QLatin1String("--data-dir"))
            QVERIFY(QDir::isAbsolutePath(arguments.value(1)));

        // The validator is used only when it is installed. Without it, this part of the check is
        // skipped.
        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        if (!validator.isEmpty()) {
            QProcess p;
            p.start(validator, {system.autostartFilePath()});
            QVERIFY(p.waitForFinished(10000));
            const QByteArray out = p.readAllStandardOutput() + p.readAllStandardError();
            // Output that mentions "error" fails the test even when the exit code is 0.
            QVERIFY2(p.exitCode() == 0 && !out.contains("error"), out.constData());
        }

        // Writing again replaces the entry.
        QVERIFY(system.setAutostart(true, &error));
        // After the second write the folder holds only the entry, with no temporary or backup file
        // beside it.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"belvox.desktop"});
    }

    void removeAutostart()
    {
        QTemporaryDir dir;
        LinuxSystem system({dir.path(), "/opt/belvox/belvox", {}});
        QString error;
        QVERIFY(system.setAutostart(true, &error));
        QVERIFY(system.setAutostart(false, &error));
        QVERIFY(!QFile::exists(system.autostartFilePath()));
        QVERIFY(!system.autostartEnabled());
        // A missing entry is not an error.
        QVERIFY(system.setAutostart(false, &error));
        QVERIFY(error.isEmpty());
        // Nor is a missing folder.
        LinuxSystem nowhere({dir.filePath("absent/autostart"), "/opt/belvox/belvox", {}});
        QVERIFY(nowhere.setAutostart(false, &error));
    }

    // A link planted at the entry's name (pointing at another of the user's files) is
    // replaced by the entry; what it pointed at stays as it was.
    void plantedLinkIsReplaced()
    {
        QTemporaryDir dir;
        const QString victim = dir.filePath("bashrc");
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("untouched\n");
        file.close();
        LinuxSystem system({dir.filePath("autostart"), "/opt/belvox/belvox", {}});
        QVERIFY(QDir().mkpath(dir.filePath("autostart")));
        // A symbolic link at the entry's path, pointing at the user's file.
        QVERIFY(QFile::link(victim, system.autostartFilePath()));
        QString error;
        QVERIFY2(system.setAutostart(true, &error), qPrintable(error));
        // The entry replaces the link itself instead of writing through it.
        QVERIFY(!QFileInfo(system.autostartFilePath()).isSymLink());
        QVERIFY(readEntry(system.autostartFilePath()).contains("Exec"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("untouched\n"));
    }

    void unwritableFolderFails()
    {
        // A file where the folder should be stops even root.
        QTemporaryDir dir;
        // A regular file named config stops mkpath of config/autostart whatever the permissions
        // are.
        QFile blocker(dir.filePath("config"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LinuxSystem system({dir.filePath("config/autostart"), "/opt/belvox/belvox", {}});
        QString error;
        QVERIFY(!system.setAutostart(true, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!system.autostartEnabled());
    }

    void defaultFolderFollowsXdgConfigHome()
    {
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        // Recorded separately, because qgetenv returns an empty value both when the variable is
        // unset and when it is set to an empty string.
        const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        auto restore = qScopeGuard([&] {
            if (wasSet)
                qputenv("XDG_CONFIG_HOME", saved);
            else
                qunsetenv("XDG_CONFIG_HOME");
        });

        QTemporaryDir dir;
        // The entry must land under this folder instead of the user's real configuration.
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        LinuxSystem system;
        QCOMPARE(system.autostartFilePath(), dir.path() + "/autostart/belvox.desktop");
        QString error;
        QVERIFY2(system.setAutostart(true, &error), qPrintable(error));
        // Without an executable given, the entry starts this very program.
        QCOMPARE(parseExec(readEntry(system.autostartFilePath()).value("Exec")),
                 QStringList{QCoreApplication::applicationFilePath()});
        // Removes the entry again, though the temporary folder would be deleted anyway.
        QVERIFY(system.setAutostart(false, &error));

        // With the variable unset, the default falls back to ~/.config/autostart.
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(LinuxSystem::defaultAutostartFolder(), QDir::homePath() + "/.config/autostart");
    }

    void openInFileManager_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QUrl>("expected");

        // A folder name with a blank and non-ASCII characters; it need not exist.
        const QString folder = QDir::tempPath() + "/操作 说明";
        QTest::newRow("folder with blanks") << folder << QUrl::fromLocalFile(folder);
        const QString shelly = "/tmp/a; touch /tmp/belvox-pwned $(id) `id` 'q' \"d\" & | >x";
        QTest::newRow("shell characters stay in the path") << shelly << QUrl::fromLocalFile(shelly);
        // A relative path is resolved against the current directory before it becomes a file URL.
        QTest::newRow("relative path")
            << "dat/a b.mp3"
            << QUrl::fromLocalFile(QDir::current().absoluteFilePath("dat/a b.mp3"));
        // Addresses with a scheme are passed on as URLs, query and all.
        QTest::newRow("stream address") << "http://radio.example:8000/live?x=1&y=2"
                                        << QUrl("http://radio.example:8000/live?x=1&y=2");
        QTest::newRow("mms address")
            << "mms://media.example/school" << QUrl("mms://media.example/school");
    }

    void openInFileManager()
    {
        QFETCH(QString, text);
        QFETCH(QUrl, expected);
        UrlCatcher catcher;
        // Handlers for these schemes catch every URL the rows produce, so nothing reaches the
        // desktop.
        const QStringList schemes{"file", "http", "mms"};
        for (const QString &s : schemes)
            QDesktopServices::setUrlHandler(s, &catcher, "open");
        auto unset = qScopeGuard([&] {
            for (const QString &s : schemes)
                QDesktopServices::unsetUrlHandler(s);
        });

        LinuxSystem system;
        QVERIFY(system.openInFileManager(text));
        QCOMPARE(catcher.urls, QList<QUrl>{expected});
        // For local files the handed path must equal the cleaned absolute path of the text, so the
        // shell characters arrive literally.
        if (expected.isLocalFile())
            QCOMPARE(catcher.urls[0].toLocalFile(),
                     QDir::cleanPath(QFileInfo(text).absoluteFilePath()));
        QVERIFY(!QFile::exists("/tmp/belvox-pwned"));

        // Empty text returns false and hands nothing over; the count stays at the one URL from the
        // row.
        QVERIFY(!system.openInFileManager(QString()));
        QCOMPARE(catcher.urls.size(), 1);
    }

    void powerOffAsksLogind()
    {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");

        // A private bus: the real system bus is never asked.
        QProcess bus;
        bus.start(daemon, {"--session", "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForStarted());
        // The guards run in reverse order: the connections close first, then the thread stops, and
        // the bus is killed last.
        auto stopBus = qScopeGuard([&] {
            bus.kill();
            bus.waitForFinished();
        });
        QVERIFY(bus.waitForReadyRead(5000));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        QVERIFY(address.startsWith("unix:"));

        QThread serviceThread;
        FakeLogind logind;
        // The object's slot then runs on serviceThread instead of the main thread that calls
        // powerOff.
        logind.moveToThread(&serviceThread);
        serviceThread.start();
        auto stopThread = qScopeGuard([&] {
            serviceThread.quit();
            serviceThread.wait();
        });
        // Two named connections to the same private bus: one serves the fake, the other is given
        // to LinuxSystem.
        QDBusConnection service = QDBusConnection::connectToBus(address, "fake-logind");
        QDBusConnection caller = QDBusConnection::connectToBus(address, "belvox-caller");
        auto disconnect = qScopeGuard([] {
            QDBusConnection::disconnectFromBus("fake-logind");
            QDBusConnection::disconnectFromBus("belvox-caller");
        });
        QVERIFY(service.isConnected());
        QVERIFY(caller.isConnected());

        LinuxSystem::Options options;
        // Bounds the wait on the Silent case below to half a second.
        options.powerOffTimeoutMs = 500;

        // Nobody owns the name yet.
        LinuxSystem system(options, caller);
        // No one owns org.freedesktop.login1 on this bus yet, so the call fails, and FakeLogind is
        // not even exported.
        QVERIFY(!system.powerOff("系统正在关机！"));

        QVERIFY(service.registerObject("/org/freedesktop/login1", &logind,
                                       QDBusConnection::ExportScriptableSlots));
        QVERIFY(service.registerService("org.freedesktop.login1"));

        QVERIFY(system.powerOff("系统正在关机！"));
        QCOMPARE(logind.calls.load(), 1);
        // The request must be sent non-interactive.
        QCOMPARE(logind.lastInteractive.load(), 0);

        logind.answer = FakeLogind::Refuse;
        QVERIFY(!system.powerOff("系统正在关机！"));
        // The count shows the refused call did reach the service; only the reply made powerOff
        // return false.
        QCOMPARE(logind.calls.load(), 2);

        // A service that never answers does not hold the program.
        logind.answer = FakeLogind::Silent;
        // The service took the call but never replied; powerOff gives up after powerOffTimeoutMs.
        QVERIFY(!system.powerOff("系统正在关机！"));
        QCOMPARE(logind.calls.load(), 3);

        // --no-poweroff never asks.
        logind.answer = FakeLogind::Accept;
        // Same options and connection, but the count stays at 3: no call reaches the bus.
        NoPowerOffSystem noPowerOff(options, caller);
        QVERIFY(!noPowerOff.powerOff("系统正在关机！"));
        QCOMPARE(logind.calls.load(), 3);
    }
};

QTEST_MAIN(TestLinuxSystem)
#include "tst_linuxsystem.moc"
