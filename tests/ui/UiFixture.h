/*
 * Builds the whole desktop program through ProgramAssembly on a TestFolder, with every port taken
 * from FakePorts, and offers a way to answer modal dialogs. A UiRig is used in three steps. The
 * constructor seeds the database and files. build() writes the ini file, assembles the program and
 * wires the window as the program entry does. start() shows the window and waits for the start-up
 * run. The raw pointers copy the assembly's parts, so they are null until build() and valid only
 * while program lives.
 */
#pragma once

// The desktop program over a real database file in a temporary folder, with the playing
// facilities, the system and the prompts replaced by recording fakes.
#include "FakeLengthProbe.h"
#include "FakePorts.h"
#include "TestDb.h"
#include "TextLengthProbe.h"

#include "IcalCalendarReader.h"
#include "MainWindow.h"
#include "ManualPlayerWindow.h"
#include "media/LengthService.h"
#include "onair/FailureNotices.h"
#include "onair/OnAirFailures.h"
#include "onair/OnAirStatus.h"
#include "onair/ProgrammeStates.h"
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
#include "store/Database.h"
#include "store/Holidays.h"
#include "store/Settings.h"
#include "store/SongLists.h"
#include "store/Timetables.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTest>

#include <functional>
#include <memory>

namespace belvox::test {

// The fake clock starts on this date, a Monday. build()'s default stored date is the day before,
// so the start-up run sees a date other than today.
inline const QDate kMonday(2026, 12, 14);
inline const QString kTimetable = QStringLiteral("作息时间");

// The program with its window as main() builds them, over a database in a temporary folder
// and fakes of every port.
struct UiRig
{
    // Today's timetable: a file programme, a stream and a folder, none of them open at 11:00.
    explicit UiRig(const QTime &now = QTime(11, 0), Engine engine = Engine::SQLite)
        : folder(engine), fakes(QDateTime(kMonday, now))
    {
        // All seven days name the same timetable, so today's schedule does not depend on the
        // weekday.
        folder.setAllDays(kTimetable);
        // The files exist before the programmes that point at them. music/x.mp3 and music/y.mp3
        // fill the folder that the third programme names as its source.
        for (const char *name : {"a.mp3", "b.mp3", "c.mp3", "music/x.mp3", "music/y.mp3"})
            touch(QString::fromUtf8(name));
        folder.addProgramme(kTimetable, QStringLiteral("早操音乐"), QTime(7, 0), QTime(7, 20),
                            QStringLiteral("1"), folder.filePath(QStringLiteral("a.mp3")));
        // Kinds are passed as the stored text: 1 for the file, 4 for the stream and 3 for the
        // folder.
        folder.addProgramme(kTimetable, QStringLiteral("午间新闻"), QTime(12, 0), QTime(12, 30),
                            QStringLiteral("4"), QStringLiteral("http://127.0.0.1:9/news"));
        folder.addProgramme(kTimetable, QStringLiteral("放学音乐"), QTime(17, 0), QTime(17, 30),
                            QStringLiteral("3"), folder.filePath(QStringLiteral("music")));
        // The hook is kept in the fakes for each FakeMp3Engine they make. A defaultLength of 3
        // matches the 3-second files that touch() writes.
        fakes.setUpMp3 = [](FakeMp3Engine &made) { made.defaultLength = 3; };
    }

    // A file of the program folder that the length probe measures as 3 s, as long as the MP3
    // engine's tracks last.
    void touch(const QString &relative)
    {
        const QString path = folder.filePath(relative);
        // mkpath makes any folder in the relative path, e.g. music for music/x.mp3.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        // song(3) writes ms=3000 and a newline, which TextLengthProbe reads as 3000 ms.
        if (f.open(QIODevice::WriteOnly))
            f.write(TextLengthProbe::song(3));
    }

    // Builds everything; the ini lines go under [judge]. A stored date other than today
    // makes the start-up run rebuild today's schedule.
    void build(const QByteArray &ini = "strrqr=2026-12-13\n")
    {
        {
            // The file holds [judge], the given lines and, on the server, the [Database] section.
            // It is closed at the end of the block, before ProgramAssembly is built over the
            // folder.
            QFile f(Settings::iniPath(folder.path()));
            if (f.open(QIODevice::WriteOnly))
                f.write("[judge]\n" + ini + "\n" + folder.iniDatabaseSection());
        }
        ProgramAssembly::Options options;
        options.countdownBeforeShutdown = true;
        options.lengthWorkers = 2;
        program = std::make_unique<ProgramAssembly>(folder.path(), fakes.ports(), options);
        // Shortcuts to the assembly's parts; they dangle once program is reset.
        settings = &program->settings();
        db = &program->db();
        today = &program->today();
        songLists = &program->songLists();
        plan = &program->weeklyPlan();
        header = &program->header();
        log = &program->log();
        events = &program->events();
        playback = &program->playback();
        days = &program->days();
        scheduler = &program->scheduler();
        startup = &program->startup();
        manual = &program->manual();
        failures = &program->failures();
        routine = &program->shutdown();
        countdown = program->countdown();
        watch = &program->watch();
        states = &program->states();
        notices = &program->notices();
        onAir = &program->onAir();
        mp3 = fakes.mp3;
        url = fakes.url;
        routine->setDelayMs(0);
        // The initializers follow the order of MainWindow::Deps, and the empty {} leaves that one
        // entry value-initialized. spectrum and calendar are the rig's own members.
        window = std::make_unique<MainWindow>(MainWindow::Deps{program->today(),
                                                               program->header(),
                                                               program->days(),
                                                               program->scheduler(),
                                                               program->manual(),
                                                               program->settings(),
                                                               program->playback(),
                                                               program->systemSettings(),
                                                               program->system(),
                                                               program->prompts(),
                                                               folder.path(),
                                                               program->timetables(),
                                                               program->songLists(),
                                                               program->addresses(),
                                                               program->weeklyPlan(),
                                                               program->holidays(),
                                                               program->lengths(),
                                                               program->clock(),
                                                               program->onAir(),
                                                               program->states(),
                                                               program->notices(),
                                                               program->countdown(),
                                                               &spectrum,
                                                               &calendar,
                                                               {},
                                                               &program->emergency()});
        // As the program entry wires them.
        window->setStartupRun([this] {
            // Counts how often the window asked for the start-up, so a test can check that it ran
            // once.
            ++startupRuns;
            program->start();
        });
        // The window is the receiver, so this connection ends when the window is destroyed.
        QObject::connect(startup, &StartupRun::finished, window.get(), &MainWindow::finishStartup);
        window->setManualPlayerFactory([this](QWidget *parent) {
            // Each call builds fresh deps. The lambdas capture this, so the rig must outlive any
            // manual player the window made.
            ManualPlayerWindow::Deps deps{
                [] { return std::unique_ptr<MediaDevice>(std::make_unique<FakeMediaDevice>()); },
                volume,
                prompts,
                settings->mainVolume,
                [this](int position) { program->applyVolumePosition(position); },
                [] { return QStringList(); },
                [this] { return QStringList{folder.path()}; }};
            return std::make_unique<ManualPlayerWindow>(std::move(deps), parent);
        });
        // The shutdown routine reaches the window only through these hooks, which also capture
        // this.
        routine->setTrayHook([this] { window->removeTrayIcon(); });
        routine->setQuitHook([this] { window->closeWithoutAsking(); });
    }

    // Shows the window and waits for the start-up run.
    bool start()
    {
        window->show();
        // qWaitFor gives up after its default of five seconds and then returns false.
        return QTest::qWaitFor([this] { return window->startupDone(); });
    }

    template <typename T> T *find(const QString &name) const
    {
        // Null when no child has that type and object name.
        return window->findChild<T *>(name);
    }
    QAction *action(const QString &name) const { return find<QAction>(name); }

    // Members are built in this order and destroyed in reverse. The folder therefore outlives the
    // program and its files, and the window, declared after program, is destroyed before it.
    TestFolder folder;
    FakePorts fakes;
    // References into fakes, valid as long as the rig.
    FakeClock &clock = fakes.clock;
    FakePrompts &prompts = fakes.prompts;
    FakeSystem &system = fakes.system;
    FakeOutputVolume &volume = fakes.volume;
    FakeSoundSpectrum spectrum;
    IcalCalendarReader calendar;
    std::unique_ptr<ProgramAssembly> program;
    // The program's parts, once built.
    FakeMp3Engine *mp3 = nullptr;
    FakeUrlPlayer *url = nullptr;
    Settings *settings = nullptr;
    Database *db = nullptr;
    TodaySchedule *today = nullptr;
    SongLists *songLists = nullptr;
    WeeklyPlan *plan = nullptr;
    TodayHeader *header = nullptr;
    AsRunLog *log = nullptr;
    EventHub *events = nullptr;
    Playback *playback = nullptr;
    DayBuilder *days = nullptr;
    Scheduler *scheduler = nullptr;
    StartupRun *startup = nullptr;
    ManualControl *manual = nullptr;
    OnAirFailures *failures = nullptr;
    ShutdownRoutine *routine = nullptr;
    ShutdownCountdown *countdown = nullptr;
    ShutdownWatch *watch = nullptr;
    ProgrammeStates *states = nullptr;
    FailureNotices *notices = nullptr;
    OnAirStatus *onAir = nullptr;
    std::unique_ptr<MainWindow> window;
    int startupRuns = 0;
};

// Runs `answer` on the next modal window that opens while `action` runs (a dialog's exec()).
inline void whileModal(const std::function<void()> &action,
                       const std::function<void(QWidget *)> &answer)
{
    // action() blocks in the dialog's own nested event loop. The 10 ms timer keeps firing there,
    // which is how the answer reaches a window that exec() is still waiting on.
    bool answered = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (answered)
            return;
        if (QWidget *modal = QApplication::activeModalWidget()) {
            answered = true;
            answer(modal);
            // Never leave a test waiting on a window that a failed check left open.
            QTimer::singleShot(0, modal, [modal] {
                // Runs queued with modal as context, so the close comes after answer returns and
                // is dropped if the window was deleted first.
                if (modal->isVisible())
                    modal->close();
            });
        }
    });
    poll.start();
    action();
    // Stopped once action returns, so a later modal window is not answered.
    poll.stop();
}

} // namespace belvox::test
