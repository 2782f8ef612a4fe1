// Belvox: the one place that builds the concrete objects and wires them together.
#include "Display.h"
#include "HeadlessPrompts.h"
#include "Journal.h"
#include "Options.h"
#include "ProgramAssembly.h"
#include "ProgramFolder.h"

#include "EspeakSpeech.h"
#include "GstAnnouncementOutput.h"
#include "GstLengthProbe.h"
#include "GstMediaDevice.h"
#include "GstMp3Engine.h"
#include "GstOutputVolume.h"
#include "GstSoundOutput.h"
#include "GstSpectrumTap.h"
#include "GstStreamProbe.h"
#include "GstSupport.h"
#include "GstUrlPlayer.h"
#include "IcalCalendarReader.h"
#include "LinuxClock.h"
#include "LinuxSystem.h"
#include "SingleInstance.h"
#include "SystemdSupervisor.h"

#include "MainWindow.h"
#include "ManualPlayerWindow.h"
#include "WidgetPrompts.h"

#include "DistrictMonitor.h"
#include "PasswordHash.h"
#include "Roles.h"
#include "SiteConsole.h"

#include "playback/PlayList.h"
#include "store/ConsoleUsers.h"
#include "store/DatabaseCopy.h"
#include "store/DatabaseUrl.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QSocketNotifier>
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

// The real adapters under the program's objects: GStreamer for sound and lengths, the Linux
// system, the wall clock.
class Adapters
{
public:
    explicit Adapters(const Options &options)
        : system(options.noPowerOff
                     ? std::unique_ptr<LinuxSystem>(new NoPowerOffSystem(systemOptions(options)))
                     : std::make_unique<LinuxSystem>(systemOptions(options)))
    {
    }

    ProgramPorts ports(Prompts &prompts)
    {
        ProgramPorts p{clock, prompts, *system, volume};
        p.makeMp3Engine = [this](MediaFailureHandler onFailure) {
            return std::make_unique<GstMp3Engine>(&volume, std::move(onFailure), &output);
        };
        p.makeMediaDevice = [this](MediaFailureHandler onFailure) {
            return std::make_unique<GstMediaDevice>(&volume, std::move(onFailure), &output);
        };
        p.makeUrlPlayer = [this](MediaFailureHandler onFailure) {
            return std::make_unique<GstUrlPlayer>(&volume, std::move(onFailure), &output);
        };
        p.makeLengthProbe = [] { return std::make_unique<GstLengthProbe>(); };
        p.makeAnnouncementOutput = [this] {
            return std::make_unique<GstAnnouncementOutput>(&volume, &output);
        };
        p.makeSpeechSynth = [] { return std::make_unique<EspeakSpeech>(); };
        p.soundOutput = &output;
        p.streamProbe = &streamProbe;
        return p;
    }

    LinuxClock clock;
    std::unique_ptr<LinuxSystem> system;
    GstOutputVolume volume;
    GstSoundOutput output;
    GstStreamProbe streamProbe;

private:
    // The autostart entry starts the program on this program folder; where sound goes is in
    // the settings of that folder, and powering off is never switched off by it.
    static LinuxSystem::Options systemOptions(const Options &options)
    {
        LinuxSystem::Options o;
        o.arguments = LinuxSystem::autostartArguments(options.dataDir);
        return o;
    }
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
    QString fingerprint;
    Result<remote::ConsoleServer::Options> options =
        remote::serverOptions(settings.console, folder, &fingerprint);
    if (!options) {
        QTextStream(stderr) << "belvox: the district console cannot start: " << options.error()
                            << "\n";
        return 1;
    }
    remote::ConsoleServer::Options &o = *options;
    o.siteName = QStringLiteral("区域控制台");
    // Who did what: the as-run log of the district console's own folder.
    LinuxClock clock;
    AsRunLog log(folder, clock);
    o.audit = [&log](const SiteState::Actor &actor, const QString &what) {
        log.write(Event::plain(
            EventKind::ConsoleAction,
            QStringLiteral("区域控制台：用户 %1（%2）%3").arg(actor.user, actor.address, what)));
    };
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

// The sink given on the command line is kept in the settings; without one, the sink kept there
// is used, so that a start by the desktop session plays where the operator's did.
void useAudioSink(Settings &settings, const Options &options)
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

// A site on the server that another program holds: where, and who holds it.
QString siteInUse(ProgramAssembly &program, const QString &folder)
{
    const QString error = program.db().errorString().isEmpty() ? program.startup().error()
                                                               : program.db().errorString();
    return QStringLiteral("%1 (program folder %2): %3")
        .arg(program.settings().database.describe(folder), QDir::toNativeSeparators(folder), error);
}

int runHeadless(const QString &folder, const Options &options)
{
    SingleInstance guard(folder, SingleInstance::Mode::Headless);
    if (const std::optional<int> status = claimFolder(guard, folder))
        return *status;
    HeadlessPrompts prompts;
    // Run as a service: told when the start-up run is done, kept alive by the scheduler's
    // ticks (a hung scheduler is restarted), and shown what plays next.
    SystemdSupervisor supervisor;
    Adapters adapters(options);
    ProgramAssembly::Options assembly;
    assembly.writeInBackground = true;
    ProgramPorts ports = adapters.ports(prompts);
    ports.makeRemoteConsole = remote::SiteConsole::factory();
    ProgramAssembly program(folder, std::move(ports), assembly);
    useAudioSink(program.settings(), options);
    if (supervisor.isSupervised())
        program.scheduler().setSupervisor(&supervisor);
    // The first programme after a start finds GStreamer's classes loaded, as every other.
    gst::warmUpInBackground();
    quitOnSignals(qApp);
    QObject::connect(&program.days(), &DayBuilder::failure, qApp,
                     [](const QString &message) { qWarning().noquote() << message; });
    // Whoever reads standard error hears of an outage of the server and of its end.
    QObject::connect(&program.events(), &EventHub::published, qApp, [](const Event &e) {
        // The database's own failures too: a server that answers again but refuses the login
        // is no outage to wait out.
        const bool databaseFailed =
            e.kind == EventKind::Failure && e.cause.kind == EventCause::Kind::DatabaseFailed;
        if (e.isServerOutage() || e.kind == EventKind::Reconnect || databaseFailed)
            QTextStream(stderr) << "belvox: " << e.text() << "\n";
    });
    if (!program.settings().loadProblem().isEmpty())
        qWarning().noquote() << program.settings().loadProblem();
    // The start-up runs in the event loop: a database that another program holds locked is
    // waited for there.
    QObject::connect(
        &program.startup(), &StartupRun::finished, qApp, [&program, &folder, &supervisor](bool ok) {
            if (!ok) {
                if (program.startup().errorKind() == FailureKind::SiteHeld) {
                    // Refused as a second start on the same program folder is.
                    QTextStream(stderr) << "belvox: " << siteInUse(program, folder) << "\n";
                    QCoreApplication::exit(kExitFolderInUse);
                    return;
                }
                QTextStream(stderr) << "data error: " << program.startup().error() << "\n";
                QCoreApplication::exit(1);
                return;
            }
            if (!program.startup().noLocalSchedule().isEmpty()) {
                QTextStream(stderr)
                    << "belvox: no copy of today's schedule to play while the "
                       "server cannot be reached ("
                    << program.startup().noLocalSchedule() << "); nothing plays until it answers\n";
            }
            if (!program.consoleRefusal().isEmpty()) {
                QTextStream(stderr)
                    << "belvox: the remote console is not started: " << program.consoleRefusal()
                    << "\n";
            } else if (RemoteConsole *console = program.remoteConsole()) {
                QTextStream(stdout) << "belvox: remote console: " << console->url();
                if (!console->fingerprint().isEmpty())
                    QTextStream(stdout) << " - certificate SHA-256 " << console->fingerprint();
                QTextStream(stdout) << "\n" << Qt::flush;
            }
            qInfo().noquote() << "belvox: running headless in" << QDir::toNativeSeparators(folder)
                              << "- today:" << program.header().date()
                              << program.header().timetable();
            supervisor.ready(program.scheduler().statusLine());
        });
    // A service manager shows why the start takes long: a database another program holds.
    program.startup().setWaitingHandler(
        [&supervisor](const QString &text) { supervisor.setStatus(text); });
    QMetaObject::invokeMethod(
        qApp, [&program] { program.start(); }, Qt::QueuedConnection);
    // Another program took the site during an outage: this one has stopped playing and ends.
    program.setSiteTakenHandler([&program, &folder](const QString &) {
        QTextStream(stderr) << "belvox: " << siteInUse(program, folder) << "; this one ends\n";
        QCoreApplication::exit(kExitFolderInUse);
    });
    const int status = QCoreApplication::exec();
    supervisor.stopping();
    if (!program.startup().succeeded()) {
        if (program.startup().errorKind() == FailureKind::SiteHeld)
            return kExitFolderInUse;
        return program.startup().done() ? 1 : status; // a data error, or ended while it waited
    }
    program.finish(QStringLiteral("程序结束"));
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
    Adapters adapters(options);
    ProgramAssembly::Options assembly;
    assembly.countdownBeforeShutdown = true;
    assembly.writeInBackground = true;
    ProgramPorts ports = adapters.ports(prompts);
    ports.makeRemoteConsole = remote::SiteConsole::factory();
    ProgramAssembly program(folder, std::move(ports), assembly);
    useAudioSink(program.settings(), options);
    // The first programme after a start finds GStreamer's classes loaded, as every other.
    gst::warmUpInBackground();
    // A signal (the session ending, a service stop) ends the program without the question
    // that a click on the close box asks: nobody is there to answer it.
    MainWindow *windowToClose = nullptr;
    quitOnSignals(qApp, [&windowToClose] {
        if (windowToClose)
            windowToClose->closeWithoutAsking();
        QCoreApplication::quit();
    });
    // The play list as it was left; the start-up run empties it again.
    program.playback().playList().load();

    if (!program.settings().loadProblem().isEmpty())
        qWarning().noquote() << program.settings().loadProblem();
    GstSpectrumTap spectrum(adapters.volume);
    IcalCalendarReader calendar;
    MainWindow window({program.today(),
                       program.header(),
                       program.days(),
                       program.scheduler(),
                       program.manual(),
                       program.settings(),
                       program.playback(),
                       program.systemSettings(),
                       program.system(),
                       prompts,
                       folder,
                       program.timetables(),
                       program.songLists(),
                       program.addresses(),
                       program.weeklyPlan(),
                       program.holidays(),
                       program.lengths(),
                       program.clock(),
                       program.onAir(),
                       program.states(),
                       program.notices(),
                       program.countdown(),
                       &spectrum,
                       &calendar,
                       [&program](const Programme &p) { program.audition().play(p); },
                       &program.emergency()});
    windowToClose = &window;
    prompts.setParentWidget(&window);
    if (!program.settings().secretWarning().isEmpty())
        window.showWarning(QStringLiteral("settings secret"), program.settings().secretWarning());
    window.setStartupRun([&program] { program.start(); });
    QObject::connect(&program.startup(), &StartupRun::finished, &window,
                     &MainWindow::finishStartup);
    program.startup().setWaitingHandler([&window](const QString &text) {
        if (text.isEmpty()) {
            window.statusBar()->clearMessage();
            return;
        }
        window.statusBar()->show();
        window.statusBar()->showMessage(text);
    });
    // What the operator hears from "试听" is said in the status bar while it plays.
    QObject::connect(
        &program.audition(), &ProgrammeAudition::started, &window, [&window](const QString &item) {
            window.statusBar()->show();
            window.statusBar()->showMessage(QStringLiteral("正在试听：%1（%2 秒）")
                                                .arg(QFileInfo(item).fileName())
                                                .arg(ProgrammeAudition::kDefaultLengthMs / 1000));
        });
    QObject::connect(&program.audition(), &ProgrammeAudition::finished, &window,
                     [&window] { window.statusBar()->clearMessage(); });
    window.setManualPlayerFactory([&program, &prompts](QWidget *parent) {
        ManualPlayerWindow::Deps deps{
            [&program] { return program.makeMediaDevice(); }, program.volume(), prompts,
            program.settings().mainVolume,
            [&program](int position) { program.applyVolumePosition(position); }};
        deps.logRecordingFailure = [&program](const QString &file, const QString &detail) {
            Event failure = Event::plain(EventKind::Failure, detail);
            failure.source = file;
            program.events().publish(failure);
        };
        deps.lane = &program.lane();
        return std::make_unique<ManualPlayerWindow>(std::move(deps), parent);
    });
    int status = 0;
    QObject::connect(&window, &MainWindow::startupFinished, &window, [&](bool ok) {
        if (ok) {
            if (!program.startup().noLocalSchedule().isEmpty()) {
                window.showWarning(QStringLiteral("schedule"),
                                   ProgramAssembly::noLocalScheduleNotice());
            }
            if (!program.consoleRefusal().isEmpty()) {
                window.showRemoteConsole(QStringLiteral("远程控制台未能启动：") +
                                         program.consoleRefusal());
            } else if (RemoteConsole *console = program.remoteConsole()) {
                QString text = QStringLiteral("远程控制台正在运行：%1").arg(console->url());
                if (!console->fingerprint().isEmpty())
                    text += QStringLiteral("\n证书 SHA-256 指纹（首次在浏览器中打开时核对）：%1")
                                .arg(console->fingerprint());
                window.showRemoteConsole(text);
            }
            return;
        }
        if (program.startup().errorKind() == FailureKind::SiteHeld) {
            const QString why = siteInUse(program, folder);
            QTextStream(stderr) << "belvox: " << why << "\n";
            prompts.noticeWithDetail(
                QStringLiteral("另一个 belvox 正在播放这个站点的时间表，本次启动已取消。"), why);
            status = kExitFolderInUse;
            window.closeWithoutAsking();
            return;
        }
        qCritical().noquote() << "data error:" << program.startup().error();
        // Where the settings say the schedule is: the file, or the site on its server.
        prompts.noticeWithDetail(QStringLiteral("data error"),
                                 program.settings().database.describe(folder) +
                                     QStringLiteral("\n") + program.startup().error());
        status = 1;
        window.closeWithoutAsking();
    });
    // Another program took the site during an outage: this one has stopped playing; the
    // operator is told, and the window stays to show why.
    program.setSiteTakenHandler([&window, &prompts, &program, &folder](const QString &) {
        const QString why = siteInUse(program, folder);
        QTextStream(stderr) << "belvox: " << why << "\n";
        window.showWarning(QStringLiteral("database"),
                           QStringLiteral("另一个 belvox 接管了这个站点，本程序已停止自动播放"));
        prompts.noticeWithDetail(
            QStringLiteral("服务器断线期间，另一个 belvox 接管了这个站点的时间表；为免节目重复"
                           "播放，本程序已停止自动播放。"),
            why);
    });
    QObject::connect(&guard, &SingleInstance::showRequested, &window, &MainWindow::showFromTray);
    // The banner tells of an outage of the server until it answers again.
    QObject::connect(&program.events(), &EventHub::published, &window, [&window](const Event &e) {
        if (e.isServerOutage()) {
            window.showWarning(QStringLiteral("database"), ConnectionKeeper::outageNotice());
        } else if (e.kind == EventKind::Reconnect) {
            window.showWarning(QStringLiteral("database"), {});
            window.showWarning(QStringLiteral("schedule"), {});
        }
    });
    QObject::connect(&adapters.output, &GstSoundOutput::failed, &window,
                     &MainWindow::showSoundOutputProblem);
    QObject::connect(&adapters.output, &GstSoundOutput::restored, &window,
                     [&window] { window.showSoundOutputProblem({}); });
    window.setConsoleUserAdder([&program](const QString &name, const QString &password) {
        return remote::addAdministrator(program.consoleUsers(), name, password);
    });
    program.shutdown().setTrayHook([&window] { window.removeTrayIcon(); });
    program.shutdown().setQuitHook([&window] { window.closeWithoutAsking(); });

    window.show();
    const int loop = QApplication::exec();
    if (status == 0)
        program.finish(QStringLiteral("程序窗口已关闭"));
    else
        program.stopSound();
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
    if (options.version) {
        QTextStream(stdout) << "belvox " BELVOX_VERSION "\n";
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
    qSetMessagePattern(QString::fromLatin1(messagePattern(standardErrorIsTheJournal())));

    std::unique_ptr<QCoreApplication> app;
    if (windowless) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        const NoDisplayExit noDisplay;
        app = std::make_unique<QApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("belvox"));
    const ProgramFolder folder = ProgramFolder::choose(
        options.dataDir, QCoreApplication::applicationDirPath(),
        options.copy == Options::Copy::None ? ProgramFolder::Use::Run
                                            : ProgramFolder::Use::CopyDatabase);
    if (!folder.error.isEmpty()) {
        QTextStream(stderr) << "belvox: " << folder.error << "\n";
        return 1;
    }
    if (!folder.note.isEmpty())
        QTextStream(stderr) << "belvox: " << folder.note << "\n";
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
    const int status =
        options.headless ? runHeadless(folder.path, options) : runDesktop(folder.path, options);
    // A program ended soon after its start may find the warm-up still loading plugins; loading
    // one while the process exits runs GLib's start-up again and aborts the exit.
    gst::awaitWarmUp(5000);
    return status;
}
