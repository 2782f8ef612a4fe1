#pragma once

// The desktop program over a real database file in a temporary folder, with the playing
// facilities, the system and the prompts replaced by recording fakes.
#include "FakeClock.h"
#include "FakeLengthProbe.h"
#include "FakeMedia.h"
#include "FakePrompts.h"
#include "FakeSystem.h"
#include "TestDb.h"
#include "TextLengthProbe.h"
#include "TodayStores.h"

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

inline const QDate kMonday(2026, 12, 14);
inline const QString kTimetable = QStringLiteral("作息时间");

struct UiRig : TodayStores
{
    // Today's timetable: a file programme, a stream and a folder, none of them open at 11:00.
    explicit UiRig(const QTime &now = QTime(11, 0), Engine engine = Engine::SQLite)
        : folder(engine), clock(QDateTime(kMonday, now))
    {
        folder.setAllDays(kTimetable);
        for (const char *name : {"a.mp3", "b.mp3", "c.mp3", "music/x.mp3", "music/y.mp3"})
            touch(QString::fromUtf8(name));
        folder.addProgramme(kTimetable, QStringLiteral("早操音乐"), QTime(7, 0), QTime(7, 20),
                            QStringLiteral("1"), folder.filePath(QStringLiteral("a.mp3")));
        folder.addProgramme(kTimetable, QStringLiteral("午间新闻"), QTime(12, 0), QTime(12, 30),
                            QStringLiteral("4"), QStringLiteral("http://127.0.0.1:9/news"));
        folder.addProgramme(kTimetable, QStringLiteral("放学音乐"), QTime(17, 0), QTime(17, 30),
                            QStringLiteral("3"), folder.filePath(QStringLiteral("music")));
        mp3.defaultLength = 3;
    }

    void touch(const QString &relative)
    {
        const QString path = folder.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("x");
    }

    // Builds everything; the ini lines go under [judge]. A stored date other than today
    // makes the start-up run rebuild today's schedule.
    void build(const QByteArray &ini = "strrqr=2026-12-13\n")
    {
        {
            QFile f(Settings::iniPath(folder.path()));
            if (f.open(QIODevice::WriteOnly))
                f.write("[judge]\n" + ini + "\n" + folder.iniDatabaseSection());
        }
        settings = std::make_unique<Settings>(Settings::iniPath(folder.path()));
        log = std::make_unique<AsRunLog>(folder.path(), clock);
        playback = std::make_unique<Playback>(folder.path(), songLists, *settings, prompts, mp3,
                                              device, url, volume);
        days = std::make_unique<DayBuilder>(DayBuilder::Deps{
            clock, today, holidays, plan, *settings, *playback, prompts, *log, header});
        scheduler = std::make_unique<Scheduler>(
            Scheduler::Deps{clock, today, *days, *settings, *playback, *log, header});
        startup = std::make_unique<StartupRun>(StartupRun::Deps{clock, db, today, *days, header,
                                                                *settings, *playback, *scheduler,
                                                                *log, folder.path()});
        manual = std::make_unique<ManualControl>(*scheduler, header, *playback, system, *log);
        manual->setPathResolver(
            [this](const QString &path) { return playback->loader().resolvePath(path); });
        failures = std::make_unique<OnAirFailures>(*scheduler, *manual, *log);
        systemSettings = std::make_unique<SystemSettings>(*settings, system, prompts);
        routine = std::make_unique<ShutdownRoutine>(system, log.get());
        routine->setDelayMs(0);
        // As the program entry wires them: a shutdown comes after the countdown.
        countdown = std::make_unique<ShutdownCountdown>(
            clock, *log, [this](const QString &reason) { routine->run(reason); });
        scheduler->setShutdownHandler([this] {
            countdown->request(ShutdownCountdown::Kind::AfterTheDay,
                               QStringLiteral("after the day"));
        });
        watch = std::make_unique<ShutdownWatch>(clock, *settings, prompts, [this] {
            countdown->request(ShutdownCountdown::Kind::Timed, QStringLiteral("timed shutdown"));
        });
        QObject::connect(countdown.get(), &ShutdownCountdown::ended, [this] {
            if (!routine->isRunning())
                watch->start();
        });
        states = std::make_unique<ProgrammeStates>(
            ProgrammeStates::Deps{clock, today, *scheduler, *log});
        notices = std::make_unique<FailureNotices>(*log, today);
        onAir = std::make_unique<OnAirStatus>(
            OnAirStatus::Deps{clock, today, *scheduler, *manual, header});
        window = std::make_unique<MainWindow>(MainWindow::Deps{
            today,     header,          *days,    *scheduler,      *manual,       *settings,
            *playback, *systemSettings, system,   prompts,         folder.path(), timetables,
            songLists, addresses,       plan,     holidays,        lengths,       clock,
            *onAir,    *states,         *notices, countdown.get(), &spectrum});
        // As the program entry wires them.
        window->setStartupRun([this] {
            ++startupRuns;
            startup->start();
        });
        QObject::connect(startup.get(), &StartupRun::finished, window.get(), [this](bool ok) {
            if (ok)
                watch->start();
            window->finishStartup(ok);
        });
        window->setManualPlayerFactory([this](QWidget *parent) {
            ManualPlayerWindow::Deps deps{
                [] { return std::unique_ptr<MediaDevice>(std::make_unique<FakeMediaDevice>()); },
                volume,
                prompts,
                settings->mainVolume,
                [this](int position) { playback->volume().applyPosition(position); },
                [] { return QStringList(); },
                [this] { return QStringList{folder.path()}; }};
            return std::make_unique<ManualPlayerWindow>(std::move(deps), parent);
        });
        routine->setTrayHook([this] { window->removeTrayIcon(); });
        routine->setQuitHook([this] { window->closeWithoutAsking(); });
        systemSettings->setStartVolumeHandler(
            [this](int position) { playback->volume().applyPosition(position); });
    }

    // Shows the window and waits for the start-up run.
    bool start()
    {
        window->show();
        return QTest::qWaitFor([this] { return window->startupDone(); });
    }

    template <typename T> T *find(const QString &name) const
    {
        return window->findChild<T *>(name);
    }
    QAction *action(const QString &name) const { return find<QAction>(name); }

    TestFolder folder;
    FakeClock clock;
    std::unique_ptr<Settings> settings;
    TodayHeader header{clock};
    std::unique_ptr<AsRunLog> log;
    FakePrompts prompts;
    FakeMp3Engine mp3;
    FakeMediaDevice device;
    FakeUrlPlayer url;
    FakeOutputVolume volume;
    FakeSoundSpectrum spectrum;
    FakeSystem system;
    BroadcastAddresses addresses{db};
    LengthService lengths{[] { return std::make_unique<TextLengthProbe>(); }, 2};
    std::unique_ptr<Playback> playback;
    std::unique_ptr<DayBuilder> days;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<StartupRun> startup;
    std::unique_ptr<ManualControl> manual;
    std::unique_ptr<OnAirFailures> failures;
    std::unique_ptr<SystemSettings> systemSettings;
    std::unique_ptr<ShutdownRoutine> routine;
    std::unique_ptr<ShutdownCountdown> countdown;
    std::unique_ptr<ShutdownWatch> watch;
    std::unique_ptr<ProgrammeStates> states;
    std::unique_ptr<FailureNotices> notices;
    std::unique_ptr<OnAirStatus> onAir;
    std::unique_ptr<MainWindow> window;
    int startupRuns = 0;
};

// Runs `answer` on the next modal window that opens while `action` runs (a dialog's exec()).
inline void whileModal(const std::function<void()> &action,
                       const std::function<void(QWidget *)> &answer)
{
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
                if (modal->isVisible())
                    modal->close();
            });
        }
    });
    poll.start();
    action();
    poll.stop();
}

} // namespace belvox::test
