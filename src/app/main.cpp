// Belvox: the one place that builds the concrete objects and wires them together.
#include "Display.h"
#include "HeadlessPrompts.h"
#include "Options.h"
#include "ProgramAssembly.h"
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

#include "playback/PlayList.h"
#include "store/DatabaseCopy.h"
#include "store/DatabaseUrl.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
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

bool isOutage(const Event &e)
{
    return e.kind == EventKind::Failure && e.cause.kind == EventCause::Kind::ServerUnreachable;
}

int runHeadless(const QString &folder, const Options &options)
{
    SingleInstance guard(folder, SingleInstance::Mode::Headless);
    if (const std::optional<int> status = claimFolder(guard, folder))
        return *status;
    HeadlessPrompts prompts;
    Adapters adapters(options);
    ProgramAssembly::Options assembly;
    assembly.writeInBackground = true;
    ProgramAssembly program(folder, adapters.ports(prompts), assembly);
    useAudioSink(program.settings(), options);
    quitOnSignals(qApp);
    QObject::connect(&program.days(), &DayBuilder::failure, qApp,
                     [](const QString &message) { qWarning().noquote() << message; });
    // Whoever reads standard error hears of an outage of the server and of its end.
    QObject::connect(&program.events(), &EventHub::published, qApp, [](const Event &e) {
        if (isOutage(e) || e.kind == EventKind::Reconnect)
            QTextStream(stderr) << "belvox: " << e.text() << "\n";
    });
    if (!program.settings().loadProblem().isEmpty())
        qWarning().noquote() << program.settings().loadProblem();
    // The start-up runs in the event loop: a database that another program holds locked is
    // waited for there.
    QObject::connect(&program.startup(), &StartupRun::finished, qApp, [&program, &folder](bool ok) {
        if (!ok) {
            QTextStream(stderr) << "data error: " << program.startup().error() << "\n";
            QCoreApplication::exit(1);
            return;
        }
        if (!program.startup().noLocalSchedule().isEmpty()) {
            QTextStream(stderr) << "belvox: no copy of today's schedule to play while the "
                                   "server cannot be reached ("
                                << program.startup().noLocalSchedule()
                                << "); nothing plays until it answers\n";
        }
        qInfo().noquote() << "belvox: running headless in" << QDir::toNativeSeparators(folder)
                          << "- today:" << program.header().date() << program.header().timetable();
    });
    QMetaObject::invokeMethod(
        qApp, [&program] { program.start(); }, Qt::QueuedConnection);
    const int status = QCoreApplication::exec();
    if (!program.startup().succeeded())
        return program.startup().done() ? 1 : status; // a data error, or ended while it waited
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
    ProgramAssembly program(folder, adapters.ports(prompts), assembly);
    useAudioSink(program.settings(), options);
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
                       &spectrum});
    windowToClose = &window;
    prompts.setParentWidget(&window);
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
        return std::make_unique<ManualPlayerWindow>(std::move(deps), parent);
    });
    int status = 0;
    QObject::connect(&window, &MainWindow::startupFinished, &window, [&](bool ok) {
        if (ok) {
            if (!program.startup().noLocalSchedule().isEmpty()) {
                window.showWarning(
                    QStringLiteral("schedule"),
                    QStringLiteral("没有今天时间表的本地副本，服务器恢复前不会播放节目"));
            }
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
    QObject::connect(&guard, &SingleInstance::showRequested, &window, &MainWindow::showFromTray);
    // The banner tells of an outage of the server until it answers again.
    QObject::connect(&program.events(), &EventHub::published, &window, [&window](const Event &e) {
        if (isOutage(e)) {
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
    // A copy of the database needs no window either.
    const bool windowless = options.headless || options.copy != Options::Copy::None;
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
