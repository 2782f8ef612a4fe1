// Belvox: the one place that builds the concrete objects and wires them together.
#include "Display.h"
#include "HeadlessPrompts.h"
#include "Options.h"
#include "ProgramFolder.h"

#include "GstLengthProbe.h"
#include "GstMediaDevice.h"
#include "GstMp3Engine.h"
#include "GstOutputVolume.h"
#include "GstSoundOutput.h"
#include "GstSpectrumTap.h"
#include "GstStreamProbe.h"
#include "GstSupport.h"
#include "GstUrlPlayer.h"
#include "LinuxClock.h"
#include "LinuxSystem.h"
#include "SingleInstance.h"

#include "MainWindow.h"
#include "ManualPlayerWindow.h"
#include "WidgetPrompts.h"

#include "Certificate.h"
#include "ConsoleServer.h"
#include "DistrictMonitor.h"
#include "PasswordHash.h"
#include "Roles.h"

#include "media/LengthService.h"
#include "onair/FailureNotices.h"
#include "onair/OnAirFailures.h"
#include "onair/OnAirStatus.h"
#include "onair/PreAirCheck.h"
#include "onair/ProgrammeStates.h"
#include "onair/SiteState.h"
#include "onair/SiteStatusPublisher.h"
#include "playback/PlayList.h"
#include "playback/Playback.h"
#include "playback/SourceLoader.h"
#include "playback/TrackPlayer.h"
#include "playback/VolumeControl.h"
#include "scheduler/AsRunLog.h"
#include "scheduler/DayBuilder.h"
#include "scheduler/ManualControl.h"
#include "scheduler/Scheduler.h"
#include "scheduler/StartupRun.h"
#include "scheduler/TodayHeader.h"
#include "shell/ShutdownCountdown.h"
#include "shell/ShutdownRoutine.h"
#include "shell/ShutdownWatch.h"
#include "shell/SystemSettings.h"
#include "store/BroadcastAddresses.h"
#include "store/ConnectionKeeper.h"
#include "store/ConsoleUsers.h"
#include "store/Database.h"
#include "store/DatabaseCopy.h"
#include "store/DatabaseUrl.h"
#include "store/Holidays.h"
#include "store/LocalScheduleCopy.h"
#include "store/Settings.h"
#include "store/SongLists.h"
#include "store/Timetables.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QHostInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QStatusBar>
#include <QTextStream>
#include <QTranslator>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

using namespace belvox;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signo)
{
    const char c = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Another Belvox holds the program folder.
constexpr int kExitFolderInUse = 3;

// SIGINT, SIGTERM and SIGHUP end the event loop cleanly, so that the settings are saved and the
// end is logged on the way out. A hang-up that was ignored when the program started (nohup)
// stays ignored. A file-size limit makes writes fail instead of ending the program.
void quitOnSignals(QObject *context, std::function<void()> quit = &QCoreApplication::quit)
{
    ::signal(SIGXFSZ, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [quit] {
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
        qInfo().noquote() << "signal" << int(c) << "- ending";
        quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    struct sigaction hangUp = {};
    if (::sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN)
        ::sigaction(SIGHUP, &sa, nullptr);
}

// Takes the program folder for this process; the status to end with when it cannot, and why
// (for the window to say as well).
std::optional<int> claimFolder(SingleInstance &guard, const QString &folder,
                               QString *refusal = nullptr)
{
    auto refuse = [&](int status, const QString &why) {
        QTextStream(stderr) << "belvox: " << why << "\n";
        if (refusal)
            *refusal = why;
        return status;
    };
    switch (guard.acquire()) {
    case SingleInstance::Claim::Primary:
        return std::nullopt;
    case SingleInstance::Claim::ShownOther:
        qInfo().noquote() << "belvox is already running; its window is brought forward";
        return 0;
    case SingleInstance::Claim::HeldByOther: {
        QString holder = guard.holderPid() > 0 ? QStringLiteral("pid %1").arg(guard.holderPid())
                                               : QStringLiteral("pid unknown");
        if (!guard.holderMode().isEmpty())
            holder += QStringLiteral(", ") + guard.holderMode();
        if (!guard.holderHost().isEmpty())
            holder += QStringLiteral(", on ") + guard.holderHost();
        return refuse(kExitFolderInUse,
                      QStringLiteral("the program folder %1 is in use by another belvox (%2); "
                                     "only one may run on a folder")
                          .arg(QDir::toNativeSeparators(folder), holder));
    }
    case SingleInstance::Claim::Failed:
        return refuse(
            1, QStringLiteral("cannot lock the program folder: %1").arg(guard.errorString()));
    }
    return 1;
}

// Everything below the window: store, log, playback, scheduler, shell, and the checks and
// failure reports that the window and the log show.
struct Core
{
    Core(const QString &folder, const Options &options, Prompts &prompts)
        : settings(Settings::iniPath(folder)), timetables(db), songLists(db), weeklyPlan(db),
          holidays(db), addresses(db), today(db, timetables, weeklyPlan, holidays),
          localCopy(folder), keeper(db), log(folder, clock),
          mp3(&volume, failureHandler(), &output), device(&volume, failureHandler(), &output),
          url(&volume, failureHandler(), &output),
          lengths([] { return std::make_unique<GstLengthProbe>(); }),
          playback(folder, songLists, settings, prompts, mp3, device, url, volume), header(clock),
          days({clock, today, holidays, weeklyPlan, settings, playback, prompts, log, header}),
          scheduler({clock, today, days, settings, playback, log, header}),
          startup({clock, db, today, days, header, settings, playback, scheduler, log, folder}),
          system(options.noPowerOff
                     ? std::unique_ptr<LinuxSystem>(new NoPowerOffSystem(systemOptions(options)))
                     : std::make_unique<LinuxSystem>(systemOptions(options))),
          manual(scheduler, header, playback, *system, log), failures(scheduler, manual, log),
          check({clock, today, songLists, playback.loader(), &streamProbe, log}),
          shutdown(*system, &log), watch(clock, settings, prompts, [this] {
              shutdownDue(ShutdownCountdown::Kind::Timed, QStringLiteral("timed shutdown"));
          })
    {
        // On a server, today's schedule plays on through an outage from what was loaded, and
        // the marks wait in a journal in the program folder.
        if (settings.database.engine() == DatabaseEngine::PostgreSQL)
            today.keepLocalCopy(&localCopy);
        startup.setConnectionKeeper(&keeper);
        QObject::connect(&keeper, &ConnectionKeeper::reconnected, &keeper,
                         [this] { startup.serverAnswersAgain(); });
        QObject::connect(&keeper, &ConnectionKeeper::outageStarted, &keeper,
                         [this](const QString &reason) {
                             log.failure({}, QStringLiteral("the database server cannot be "
                                                            "reached: %1; playing on from today's "
                                                            "schedule as loaded")
                                                 .arg(reason));
                         });
        QObject::connect(&keeper, &ConnectionKeeper::reconnected, &keeper, [this](qint64 outageMs) {
            log.write(QStringLiteral("reconnect"), {}, {}, {},
                      QStringLiteral("the database server answers again after "
                                     "%1 s")
                          .arg(outageMs / 1000));
        });
        // The scheduler's starts wait for no measuring and no folder search.
        playback.trackPlayer().setLengthService(&lengths);
        playback.loader().setBackgroundFolderSearch(true);
        QObject::connect(&playback, &Playback::nothingToPlay, &playback,
                         [this](const QString &source) {
                             log.failure(source, QStringLiteral("the folder gave nothing to play"));
                         });
        QObject::connect(&playback.loader(), &SourceLoader::folderTooLarge, &playback,
                         [this](const QString &searched, int maxEntries) {
                             log.failure(searched, QStringLiteral("more than %1 entries; only the "
                                                                  "first %1 were searched")
                                                       .arg(maxEntries));
                         });
        useAudioSink(options);
        scheduler.setShutdownHandler([this] {
            shutdownDue(ShutdownCountdown::Kind::AfterTheDay,
                        QStringLiteral("the day's programmes have all played"));
        });
        manual.setPathResolver(
            [this](const QString &path) { return playback.loader().resolvePath(path); });
        QObject::connect(&output, &GstSoundOutput::failed, &output, [this](const QString &detail) {
            log.failure(gst::sinkDescription(), detail);
        });
        QObject::connect(&shutdown, &ShutdownRoutine::started, &scheduler, [this] {
            scheduler.setAutoPlay(false);
            watch.stop();
        });
    }

    // The sink given on the command line is kept in the settings; without one, the sink kept
    // there is used, so that a start by the desktop session plays where the operator's did.
    void useAudioSink(const Options &options)
    {
        if (!options.audioSink.isEmpty()) {
            settings.audioSink = options.audioSink;
            return;
        }
        if (settings.audioSink.isEmpty())
            return;
        QString error;
        if (gst::checkSinkDescription(settings.audioSink, &error)) {
            gst::setSinkDescription(settings.audioSink);
            return;
        }
        qWarning().noquote() << "the audio sink of the settings cannot be used, the automatic "
                                "output plays instead:"
                             << settings.audioSink << "-" << error;
    }

    // The autostart entry starts the program on this program folder; where sound goes is in
    // the settings of that folder, and powering off is never switched off by it.
    static LinuxSystem::Options systemOptions(const Options &options)
    {
        LinuxSystem::Options o;
        o.arguments = LinuxSystem::autostartArguments(options.dataDir);
        return o;
    }

    MediaFailureHandler failureHandler()
    {
        return [this](const QString &source, const QString &detail) {
            failures.report(source, detail);
        };
    }

    LinuxClock clock;
    Settings settings;
    Database db;
    Timetables timetables;
    SongLists songLists;
    WeeklyPlan weeklyPlan;
    Holidays holidays;
    BroadcastAddresses addresses;
    TodaySchedule today;
    LocalScheduleCopy localCopy;
    ConnectionKeeper keeper;
    AsRunLog log;
    GstOutputVolume volume;
    GstSoundOutput output;
    GstMp3Engine mp3;
    GstMediaDevice device;
    GstUrlPlayer url;
    LengthService lengths;
    Playback playback;
    TodayHeader header;
    DayBuilder days;
    Scheduler scheduler;
    StartupRun startup;
    std::unique_ptr<LinuxSystem> system;
    ManualControl manual;
    OnAirFailures failures;
    GstStreamProbe streamProbe;
    PreAirCheck check;
    ShutdownRoutine shutdown;
    ShutdownWatch watch;
    // A shutdown is due; headless it follows at once, the window counts down first.
    std::function<void(ShutdownCountdown::Kind, const QString &)> shutdownDue =
        [this](ShutdownCountdown::Kind, const QString &reason) { shutdown.run(reason); };
};

// The web console of this site, when belvox.ini turns it on: the state and actions of today's
// page (SiteState), the users of the site's database, the HTTPS server, and on a server the
// status row for the district. The one place where the console is wired to the program.
struct SiteConsole
{
    SiteConsole(Core &core, const QString &folder, OnAirStatus &onAir, ProgrammeStates &states,
                FailureNotices &notices)
        : state({core.header, core.today, core.scheduler, core.manual, core.days,
                 core.playback.volume(), onAir, states, notices, core.log, &core.keeper}),
          users(core.db), m_core(core), m_folder(folder)
    {
    }

    // Starts the server when the settings turn it on; a reason when it could not be started.
    QString start()
    {
        const Settings::Console &c = m_core.settings.console;
        const QString siteName = !c.siteName.isEmpty() ? c.siteName
                                 : m_core.settings.database.engine() == DatabaseEngine::PostgreSQL
                                     ? m_core.settings.database.name
                                     : QHostInfo::localHostName();
        if (m_core.settings.database.engine() == DatabaseEngine::PostgreSQL)
            publisher = std::make_unique<SiteStatusPublisher>(state, m_core.settings.database,
                                                              siteName, c.url);
        if (!c.enabled)
            return {};
        remote::ConsoleServer::Options o;
        o.address = QHostAddress(c.address);
        if (o.address.isNull())
            return QStringLiteral("the console's address is not an IP address: %1").arg(c.address);
        o.port = quint16(c.port);
        o.sessionIdleMs = qint64(c.sessionMinutes) * 60'000;
        o.limits.maxConnections = c.maxConnections;
        o.limits.maxPerAddress = c.maxConnectionsPerAddress;
        o.siteName = siteName;
        if (!(c.plainHttp && o.address.isLoopback())) {
            const bool defaults = c.certificate.isEmpty() && c.key.isEmpty();
            const auto pair = remote::ConsoleCertificate::loadOrMake(
                c.certificate.isEmpty()
                    ? remote::ConsoleCertificate::defaultCertificatePath(m_folder)
                    : c.certificate,
                c.key.isEmpty() ? remote::ConsoleCertificate::defaultKeyPath(m_folder) : c.key,
                defaults);
            if (!pair)
                return pair.error();
            fingerprint = pair->fingerprint();
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setLocalCertificate(pair->certificate);
            tls.setPrivateKey(pair->key);
            tls.setProtocol(QSsl::TlsV1_2OrLater);
            tls.setPeerVerifyMode(QSslSocket::VerifyNone);
            o.tls = tls;
        }
        server = std::make_unique<remote::ConsoleServer>(users, &state, nullptr, o);
        const Result<quint16> listening = server->start();
        if (!listening) {
            server.reset();
            return listening.error();
        }
        return {};
    }

    // What the operator reads of it: where it listens, and the certificate's fingerprint.
    QString description() const
    {
        if (!server)
            return {};
        QString text = QStringLiteral("remote console: %1").arg(server->url());
        if (!fingerprint.isEmpty())
            text += QStringLiteral(" - certificate SHA-256 %1").arg(fingerprint);
        return text;
    }

    // The same for the window's "系统设置".
    QString windowText() const
    {
        if (!server)
            return {};
        QString text = QStringLiteral("远程控制台正在运行：%1").arg(server->url());
        if (!fingerprint.isEmpty())
            text += QStringLiteral("\n证书 SHA-256 指纹（首次在浏览器中打开时核对）：%1")
                        .arg(fingerprint);
        return text;
    }

    SiteState state;
    ConsoleUsers users;
    std::unique_ptr<remote::ConsoleServer> server;
    std::unique_ptr<SiteStatusPublisher> publisher;
    QString fingerprint;

private:
    Core &m_core;
    QString m_folder;
};

// A password from standard input: one line, not echoed where it is typed at a terminal.
QByteArray readPasswordLine()
{
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        QTextStream(stderr) << "password: " << Qt::flush;
    }
    QByteArray line;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        line.append(c);
        if (line.size() > remote::MaxPasswordBytes + 1)
            break;
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        QTextStream(stderr) << "\n";
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// --add-user NAME --role ROLE: a user of the web console, the password from standard input.
// Status 0: added or changed; 1: the database could not take it; 2: a bad name, role or
// password.
int runAddUser(const QString &folder, const Options &options)
{
    if (!remote::roles::isKnown(options.role)) {
        QTextStream(stderr) << "belvox: unknown role " << options.role << "; give one of "
                            << remote::roles::known().join(QStringLiteral(", ")) << "\n";
        return 2;
    }
    if (const QString problem = remote::userNameProblem(options.addUser); !problem.isEmpty()) {
        QTextStream(stderr) << "belvox: " << problem << "\n";
        return 2;
    }
    const QByteArray password = readPasswordLine();
    if (const QString problem = remote::newPasswordProblem(password); !problem.isEmpty()) {
        QTextStream(stderr) << "belvox: " << problem << "\n";
        return 2;
    }
    const Settings settings(Settings::iniPath(folder));
    Database db;
    if (const Result<void> opened = db.open(folder, settings.database); !opened) {
        QTextStream(stderr) << "data error: " << opened.error() << "\n";
        return 1;
    }
    const QString hashed = remote::password::hash(password);
    if (hashed.isEmpty()) {
        QTextStream(stderr) << "belvox: the password could not be hashed\n";
        return 1;
    }
    ConsoleUsers users(db);
    const Result<std::optional<ConsoleUser>> existing = users.find(options.addUser);
    if (!existing) {
        QTextStream(stderr) << "data error: " << existing.error() << "\n";
        return 1;
    }
    const Result<void> done = existing->has_value()
                                  ? users.update(options.addUser, options.role, hashed)
                                  : users.add({0, options.addUser, options.role, hashed, {}});
    if (!done) {
        QTextStream(stderr) << "data error: " << done.error() << "\n";
        return 1;
    }
    QTextStream(stdout) << (existing->has_value() ? "changed" : "added") << " user "
                        << options.addUser << " (" << options.role << ")\n";
    return 0;
}

// --district-console: the page of every site on the server of [Database]; its own users live
// in that database (a database of its own, not a site's).
int runDistrictConsole(const QString &folder)
{
    Settings settings(Settings::iniPath(folder));
    if (settings.database.engine() != DatabaseEngine::PostgreSQL) {
        QTextStream(stderr) << "belvox: the district console needs [Database] driver=QPSQL in "
                            << QDir::toNativeSeparators(settings.path())
                            << ", naming the server and a database of its own\n";
        return 2;
    }
    Database db;
    if (const Result<void> opened = db.open(folder, settings.database); !opened) {
        QTextStream(stderr) << "data error: " << opened.error() << "\n";
        return 1;
    }
    quitOnSignals(qApp);
    ConsoleUsers users(db);
    remote::DistrictMonitor monitor(settings.database, settings.districtSites);
    const Settings::Console &c = settings.console;
    remote::ConsoleServer::Options o;
    o.address = QHostAddress(c.address);
    o.port = quint16(c.port);
    o.sessionIdleMs = qint64(c.sessionMinutes) * 60'000;
    o.limits.maxConnections = c.maxConnections;
    o.limits.maxPerAddress = c.maxConnectionsPerAddress;
    o.siteName = QStringLiteral("区域控制台");
    // Who did what: the as-run log of the district console's own folder.
    LinuxClock clock;
    AsRunLog log(folder, clock);
    o.audit = [&log](const SiteState::Actor &actor, const QString &what) {
        log.write(
            QStringLiteral("console"), {}, {}, {},
            QStringLiteral("区域控制台：用户 %1（%2）%3").arg(actor.user, actor.address, what));
    };
    QString fingerprint;
    if (!(c.plainHttp && o.address.isLoopback())) {
        const bool defaults = c.certificate.isEmpty() && c.key.isEmpty();
        const auto pair = remote::ConsoleCertificate::loadOrMake(
            c.certificate.isEmpty() ? remote::ConsoleCertificate::defaultCertificatePath(folder)
                                    : c.certificate,
            c.key.isEmpty() ? remote::ConsoleCertificate::defaultKeyPath(folder) : c.key, defaults);
        if (!pair) {
            QTextStream(stderr) << "belvox: the district console cannot start: " << pair.error()
                                << "\n";
            return 1;
        }
        fingerprint = pair->fingerprint();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(pair->certificate);
        tls.setPrivateKey(pair->key);
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        o.tls = tls;
    }
    remote::ConsoleServer server(users, nullptr, &monitor, o);
    if (const Result<quint16> listening = server.start(); !listening) {
        QTextStream(stderr) << "belvox: the district console cannot start: " << listening.error()
                            << "\n";
        return 1;
    }
    QTextStream(stdout) << "district console: " << server.url();
    if (!fingerprint.isEmpty())
        QTextStream(stdout) << " - certificate SHA-256 " << fingerprint;
    QTextStream(stdout) << "\n" << Qt::flush;
    return QCoreApplication::exec();
}

// At a normal end the settings reach the file, the slider positions above all, which are never
// saved on their own.
void saveSettings(Settings &settings)
{
    if (const Result<void> saved = settings.save(); !saved)
        qWarning().noquote() << "settings not saved:" << saved.error();
}

int runHeadless(const QString &folder, const Options &options)
{
    SingleInstance guard(folder, SingleInstance::Mode::Headless);
    if (const std::optional<int> status = claimFolder(guard, folder))
        return *status;
    HeadlessPrompts prompts;
    Core core(folder, options, prompts);
    quitOnSignals(qApp);
    QObject::connect(&core.days, &DayBuilder::failure, qApp,
                     [](const QString &message) { qWarning().noquote() << message; });
    QObject::connect(
        &core.keeper, &ConnectionKeeper::outageStarted, qApp, [](const QString &reason) {
            QTextStream(stderr) << "belvox: the database server cannot be reached (" << reason
                                << "); playing on from today's schedule as loaded, "
                                   "and trying to reconnect\n";
        });
    QObject::connect(&core.keeper, &ConnectionKeeper::reconnected, qApp, [](qint64 outageMs) {
        QTextStream(stderr) << "belvox: the database server answers again (after "
                            << outageMs / 1000 << " s); the journal is replayed\n";
    });
    if (!core.settings.loadProblem().isEmpty())
        qWarning().noquote() << core.settings.loadProblem();
    if (!core.startup.run()) {
        QTextStream(stderr) << "data error: " << core.startup.error() << "\n";
        return 1;
    }
    if (!core.startup.noLocalSchedule().isEmpty()) {
        QTextStream(stderr) << "belvox: no copy of today's schedule to play while the server "
                               "cannot be reached ("
                            << core.startup.noLocalSchedule()
                            << "); nothing plays until it answers\n";
    }
    // What today's page would show, for the web console and the district's status row; made
    // only where one of them is wanted.
    std::unique_ptr<ProgrammeStates> states;
    std::unique_ptr<FailureNotices> notices;
    std::unique_ptr<OnAirStatus> onAir;
    std::unique_ptr<SiteConsole> console;
    if (core.settings.console.enabled ||
        core.settings.database.engine() == DatabaseEngine::PostgreSQL) {
        states = std::make_unique<ProgrammeStates>(
            ProgrammeStates::Deps{core.clock, core.today, core.scheduler, core.log});
        notices = std::make_unique<FailureNotices>(core.log, core.today);
        onAir = std::make_unique<OnAirStatus>(
            OnAirStatus::Deps{core.clock, core.today, core.scheduler, core.manual, core.header});
        console = std::make_unique<SiteConsole>(core, folder, *onAir, *states, *notices);
        SiteState &state = console->state;
        QObject::connect(
            &core.output, &GstSoundOutput::failed, &state, [&state](const QString &text) {
                state.setWarning(QStringLiteral("sound"), QStringLiteral("没有声音输出：") + text);
            });
        QObject::connect(&core.output, &GstSoundOutput::restored, &state,
                         [&state] { state.setWarning(QStringLiteral("sound"), {}); });
        if (!core.startup.noLocalSchedule().isEmpty())
            state.setWarning(QStringLiteral("schedule"),
                             QStringLiteral("没有今天时间表的本地副本，服务器恢复前不会播放节目"));
        if (const QString refused = console->start(); !refused.isEmpty())
            QTextStream(stderr) << "belvox: the remote console is not started: " << refused << "\n";
        else if (console->server)
            QTextStream(stdout) << "belvox: " << console->description() << "\n" << Qt::flush;
    }
    core.watch.start();
    core.output.check();
    qInfo().noquote() << "belvox: running headless in" << QDir::toNativeSeparators(folder)
                      << "- today:" << core.header.date() << core.header.timetable();
    const int status = QCoreApplication::exec();
    core.playback.stop();
    core.playback.stopUrlPlayer();
    core.log.write(QStringLiteral("shutdown"), {}, {}, {}, QStringLiteral("program ended"));
    saveSettings(core.settings);
    return status;
}

int runDesktop(const QString &folder, const Options &options)
{
    SingleInstance guard(folder, SingleInstance::Mode::Window);
    QString refusal;
    if (const std::optional<int> status = claimFolder(guard, folder, &refusal)) {
        // Started from a menu or at log-in, nobody reads stderr: the window says it too, where
        // there is a screen to say it on.
        const QString platform = QGuiApplication::platformName();
        if (!refusal.isEmpty() && platform != QLatin1String("offscreen") &&
            platform != QLatin1String("minimal"))
            WidgetPrompts().noticeWithDetail(
                QStringLiteral("另一个 belvox 正在使用这个程序文件夹，本次启动已取消。"), refusal);
        return *status;
    }
    // The standard dialogs (files, folders, buttons) speak the program's language.
    auto *qtTranslations = new QTranslator(qApp);
    if (qtTranslations->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                             QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTranslations);

    WidgetPrompts prompts;
    Core core(folder, options, prompts);
    // A signal (the session ending, a service stop) ends the program without the question
    // that a click on the close box asks: nobody is there to answer it.
    MainWindow *windowToClose = nullptr;
    quitOnSignals(qApp, [&windowToClose] {
        if (windowToClose)
            windowToClose->closeWithoutAsking();
        QCoreApplication::quit();
    });
    SystemSettings systemSettings(core.settings, *core.system, prompts);
    systemSettings.setStartVolumeHandler(
        [&core](int position) { core.playback.volume().applyPosition(position); });
    // The play list as it was left; the start-up run empties it again.
    core.playback.playList().load();

    if (!core.settings.loadProblem().isEmpty())
        qWarning().noquote() << core.settings.loadProblem();
    // What the window shows of the day, and the warning before a shutdown.
    ProgrammeStates states({core.clock, core.today, core.scheduler, core.log});
    FailureNotices notices(core.log, core.today);
    OnAirStatus onAir({core.clock, core.today, core.scheduler, core.manual, core.header});
    GstSpectrumTap spectrum(core.volume);
    ShutdownCountdown countdown(core.clock, core.log,
                                [&core](const QString &reason) { core.shutdown.run(reason); });
    core.shutdownDue = [&countdown](ShutdownCountdown::Kind kind, const QString &reason) {
        countdown.request(kind, reason);
    };
    // A cancelled timed shutdown leaves the watch on for the days to come.
    QObject::connect(&countdown, &ShutdownCountdown::ended, &countdown, [&core] {
        if (!core.shutdown.isRunning())
            core.watch.start();
    });
    MainWindow window({core.today,     core.header,    core.days,       core.scheduler,
                       core.manual,    core.settings,  core.playback,   systemSettings,
                       *core.system,   prompts,        folder,          core.timetables,
                       core.songLists, core.addresses, core.weeklyPlan, core.holidays,
                       core.lengths,   core.clock,     onAir,           states,
                       notices,        &countdown,     &spectrum});
    windowToClose = &window;
    prompts.setParentWidget(&window);
    window.setStartupRun([&core] { return core.startup.run(); });
    core.startup.setWaitingHandler([&window](const QString &text) {
        if (text.isEmpty()) {
            window.statusBar()->clearMessage();
            return;
        }
        window.statusBar()->show();
        window.statusBar()->showMessage(text);
    });
    window.setManualPlayerFactory([&core, &prompts](QWidget *parent) {
        ManualPlayerWindow::Deps deps{
            [&core]() -> std::unique_ptr<MediaDevice> {
                return std::make_unique<GstMediaDevice>(&core.volume, core.failureHandler(),
                                                        &core.output);
            },
            core.volume, prompts, core.settings.mainVolume,
            [&core](int position) { core.playback.volume().applyPosition(position); }};
        return std::make_unique<ManualPlayerWindow>(std::move(deps), parent);
    });
    int status = 0;
    SiteConsole console(core, folder, onAir, states, notices);
    QObject::connect(&window, &MainWindow::startupFinished, &window, [&](bool ok) {
        if (ok) {
            core.watch.start();
            core.output.check();
            if (!core.startup.noLocalSchedule().isEmpty()) {
                const QString text =
                    QStringLiteral("没有今天时间表的本地副本，服务器恢复前不会播放节目");
                window.showWarning(QStringLiteral("schedule"), text);
                console.state.setWarning(QStringLiteral("schedule"), text);
            }
            if (const QString refused = console.start(); !refused.isEmpty()) {
                qWarning().noquote() << "the remote console is not started:" << refused;
                window.showRemoteConsole(QStringLiteral("远程控制台未能启动：") + refused);
            } else {
                window.showRemoteConsole(console.windowText());
            }
            return;
        }
        qCritical().noquote() << "data error:" << core.startup.error();
        prompts.noticeWithDetail(QStringLiteral("data error"),
                                 QDir::toNativeSeparators(Database::databasePath(folder)) +
                                     QStringLiteral("\n") + core.startup.error());
        status = 1;
        window.closeWithoutAsking();
    });
    QObject::connect(&guard, &SingleInstance::showRequested, &window, &MainWindow::showFromTray);
    QObject::connect(
        &core.keeper, &ConnectionKeeper::warningChanged, &window,
        [&window](const QString &text) { window.showWarning(QStringLiteral("database"), text); });
    QObject::connect(&core.keeper, &ConnectionKeeper::reconnected, &window,
                     [&window] { window.showWarning(QStringLiteral("schedule"), {}); });
    QObject::connect(&core.output, &GstSoundOutput::failed, &window,
                     &MainWindow::showSoundOutputProblem);
    QObject::connect(&core.output, &GstSoundOutput::restored, &window,
                     [&window] { window.showSoundOutputProblem({}); });
    QObject::connect(&core.output, &GstSoundOutput::failed, &console.state,
                     [&console](const QString &text) {
                         console.state.setWarning(QStringLiteral("sound"),
                                                  QStringLiteral("没有声音输出：") + text);
                     });
    QObject::connect(&core.output, &GstSoundOutput::restored, &console.state,
                     [&console] { console.state.setWarning(QStringLiteral("sound"), {}); });
    window.setConsoleUserAdder([&console](const QString &name, const QString &password) {
        if (const QString problem = remote::userNameProblem(name); !problem.isEmpty())
            return problem;
        if (const QString problem = remote::newPasswordProblem(password.toUtf8());
            !problem.isEmpty())
            return problem;
        const Result<std::optional<ConsoleUser>> existing = console.users.find(name);
        if (!existing)
            return QStringLiteral("无法读取用户：") + existing.error();
        if (existing->has_value())
            return QStringLiteral("用户已存在：") + name;
        const QString hashed = remote::password::hash(password.toUtf8());
        if (hashed.isEmpty())
            return QStringLiteral("密码无法加密保存");
        const Result<void> added =
            console.users.add({0, name, remote::roles::Administrator, hashed, {}});
        return added ? QString() : QStringLiteral("无法保存用户：") + added.error();
    });
    core.shutdown.setTrayHook([&window] { window.removeTrayIcon(); });
    core.shutdown.setQuitHook([&window] { window.closeWithoutAsking(); });

    window.show();
    const int loop = QApplication::exec();
    core.playback.stop();
    core.playback.stopUrlPlayer();
    if (status == 0) {
        core.log.write(QStringLiteral("shutdown"), {}, {}, {}, QStringLiteral("program closed"));
        saveSettings(core.settings);
    }
    return status != 0 ? status : loop;
}

// --copy-database-to / --copy-database-from: copies between the program folder's database (as
// belvox.ini names it) and the one the URL names, and says what it copied. Status 0 when the
// copy was made and checked, 1 when it was not (the target is as it was), 2 for a bad URL.
int runCopy(const QString &folder, const Options &options)
{
    const Result<DatabaseConfig> url = databaseConfigFromUrl(options.copyUrl);
    if (!url) {
        QTextStream(stderr) << "belvox: " << url.error() << "\n";
        return 2;
    }
    const Settings settings(Settings::iniPath(folder));
    if (!settings.loadProblem().isEmpty())
        QTextStream(stderr) << "belvox: " << settings.loadProblem() << "\n";
    const DatabaseConfig other = withPasswordFromSettings(*url, settings.database);
    const bool toUrl = options.copy == Options::Copy::ToUrl;
    const DatabaseConfig &source = toUrl ? settings.database : other;
    const DatabaseConfig &target = toUrl ? other : settings.database;
    QTextStream(stdout) << "copying " << source.describe(folder) << " to "
                        << target.describe(folder) << "\n"
                        << Qt::flush;
    const Result<CopyReport> copied = copyDatabase(folder, source, target);
    if (!copied) {
        QTextStream(stderr) << "belvox: the copy failed, nothing was written: " << copied.error()
                            << "\n";
        return 1;
    }
    QTextStream(stdout) << copied->summary()
                        << "\ncopied and checked: every table's rows and "
                           "digest are the same in both databases\n";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    QString error;
    if (!Options::parse(arguments, &options, &error)) {
        QTextStream(stderr) << "belvox: " << error << "\n" << Options::usage();
        return 2;
    }
    if (options.help) {
        QTextStream(stdout) << Options::usage();
        return 0;
    }
    // A copy of the database needs no window either.
    const bool windowless = options.headless || options.copy != Options::Copy::None ||
                            !options.addUser.isEmpty() || options.districtConsole;
    if (!windowless && !displayAvailable()) {
        QTextStream(stderr) << kNoDisplayMessage << "\n";
        return 1;
    }

    QCoreApplication::setApplicationName(QStringLiteral("belvox"));
    // Debug lines only when asked for (QT_LOGGING_RULES="belvox.*.debug=true").
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd HH:mm:ss} %{category}: %{message}"));

    std::unique_ptr<QCoreApplication> app;
    if (windowless) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        const NoDisplayExit noDisplay;
        app = std::make_unique<QApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("belvox"));
    const ProgramFolder folder =
        ProgramFolder::choose(options.dataDir, QCoreApplication::applicationDirPath());
    if (!folder.error.isEmpty()) {
        QTextStream(stderr) << "belvox: " << folder.error << "\n";
        return 1;
    }
    if (options.copy != Options::Copy::None)
        return runCopy(folder.path, options);
    if (!options.addUser.isEmpty())
        return runAddUser(folder.path, options);
    if (options.districtConsole)
        return runDistrictConsole(folder.path);
    gst::ensureInitialized();
    if (!options.audioSink.isEmpty()) {
        QString sinkError;
        if (!gst::checkSinkDescription(options.audioSink, &sinkError)) {
            QTextStream(stderr) << "belvox: --audio-sink: " << sinkError << "\n"
                                << Options::usage();
            return 2;
        }
        gst::setSinkDescription(options.audioSink);
    }
    return options.headless ? runHeadless(folder.path, options) : runDesktop(folder.path, options);
}
