#pragma once

#include "announce/EmergencyMode.h"
#include "announce/InterruptibleSound.h"
#include "announce/PriorityLane.h"
#include "events/EventHub.h"
#include "media/LengthService.h"
#include "onair/FailureNotices.h"
#include "onair/OnAirFailures.h"
#include "onair/OnAirStatus.h"
#include "onair/PreAirCheck.h"
#include "onair/ProgrammeStates.h"
#include "onair/SiteState.h"
#include "onair/DistrictOrderListener.h"
#include "onair/SiteStatusPublisher.h"
#include "playback/Playback.h"
#include "playback/ProgrammeAudition.h"
#include "ports/AnnouncementOutput.h"
#include "ports/Media.h"
#include "ports/RemoteConsole.h"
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
#include "store/Holidays.h"
#include "store/LocalScheduleCopy.h"
#include "store/ScheduleWriter.h"
#include "store/Settings.h"
#include "store/SongLists.h"
#include "store/Timetables.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

#include <functional>
#include <memory>

namespace belvox {

class Clock;
class ProgrammePlayer;
class Prompts;
class SoundOutput;
class StreamProbe;
class System;

// What the program's objects are built over: the real adapters in the program, fakes in the
// tests.
struct ProgramPorts
{
    const Clock &clock;
    Prompts &prompts;
    System &system;
    OutputVolume &volume;
    // The playing facilities, each made with where it reports what went wrong after a call
    // had returned (the programme on air is told).
    std::function<std::unique_ptr<Mp3Engine>(MediaFailureHandler)> makeMp3Engine;
    std::function<std::unique_ptr<MediaDevice>(MediaFailureHandler)> makeMediaDevice;
    std::function<std::unique_ptr<UrlPlayer>(MediaFailureHandler)> makeUrlPlayer;
    LengthService::ProbeFactory makeLengthProbe;
    // Whether sound reaches a device; none: not watched.
    SoundOutput *soundOutput = nullptr;
    // Asks broadcast addresses before their programmes; none: they are not checked.
    StreamProbe *streamProbe = nullptr;
    // What the scheduler and the manual controls drive in place of the program's playback:
    // a recording fake for the scheduler's own tests; none in the program.
    ProgrammePlayer *player = nullptr;
    // Makes the web console where belvox.ini turns it on; none: a program without one.
    RemoteConsoleFactory makeRemoteConsole;
    // The priority lane's player and the speech of spoken announcements; none: an
    // announcement cannot be played (it is logged as failed).
    std::function<std::unique_ptr<AnnouncementOutput>()> makeAnnouncementOutput;
    std::function<std::unique_ptr<SpeechSynth>()> makeSpeechSynth;
};

// The program's objects over one program folder, built and wired together once: the
// settings, the database and its stores, the events and the as-run log that writes them,
// playback, the scheduler with its start-up run and the day's rebuild, the operator's manual
// control, the failure reports of the playing facilities and the sound output, the check
// before air, the shutdowns, the connection keeper of a server, and the row states, the
// failure notices and the on-air texts that the window and a console show, and, where
// belvox.ini turns it on, the remote console over the site's state (on a database server the
// site's status row for the district's console as well). main() builds it for the program with
// and without a window; the tests build it over fakes.
class ProgramAssembly
{
public:
    // How long a statement of the program's own connection may run on a server before the
    // connection is cut (a lock is waited for 2 s at most, so this is a server that stopped
    // answering).
    static constexpr int MainStatementDeadlineMs = 6000;
    struct Options
    {
        // A shutdown is announced for 30 s first, so that the operator may cancel it (with a
        // window); otherwise it follows at once.
        bool countdownBeforeShutdown = false;
        // How long the start waits for a database that another program holds locked.
        int lockWaitMs = 30000;
        // Threads of the length service; 0: one per core.
        int lengthWorkers = 0;
        // Once the start-up has run, the scheduler's marks, the day's rebuild and the look for
        // changes made elsewhere go through a writer on a thread and a connection of their own,
        // so that no lock, stall or outage of the database holds up a start or an end (the
        // program). Off: they run on the caller's connection as they are asked for, which a
        // test on a virtual clock can follow step by step.
        bool writeInBackground = false;
        ScheduleWriter::Deadlines writerDeadlines;
    };

    ProgramAssembly(const QString &programFolder, ProgramPorts ports, Options options);
    ProgramAssembly(const QString &programFolder, ProgramPorts ports)
        : ProgramAssembly(programFolder, std::move(ports), Options())
    {
    }
    ~ProgramAssembly();
    ProgramAssembly(const ProgramAssembly &) = delete;
    ProgramAssembly &operator=(const ProgramAssembly &) = delete;

    // Starts the start-up run, whose outcome startup().finished() tells (at once when nothing
    // has to wait); once it has succeeded, the watch for the timed shutdown starts, the sound
    // output is looked at and the remote console starts (before anyone else hears of the
    // end). A failure is a "data error": startup().error() says why.
    void start();
    // Playback stops: files and the URL player.
    void stopSound();
    // Told when another program took the site on the server during an outage (why, for the
    // log): this one has stopped playing, so that no bell rings twice; the caller ends it or
    // tells the operator.
    void setSiteTakenHandler(std::function<void(const QString &)> handler)
    {
        m_siteTaken = std::move(handler);
    }
    // The program ends normally: the sound stops, the end is told (`detail` says how), and the
    // settings reach the file, the slider positions above all, which are never saved on their
    // own.
    void finish(const QString &detail);

    // Another media device whose failures are put to the programme on air (the manual
    // player's).
    std::unique_ptr<MediaDevice> makeMediaDevice();
    // A volume slider position applied to the output on the channels the balance picks,
    // storing nothing.
    void applyVolumePosition(int position);

    // The shutdown that follows once its reason has come (the day's programmes have played,
    // the set time has come): at once, or after the countdown.
    void shutdownDue(ShutdownCountdown::Kind kind, const QString &reason);

    const QString &programFolder() const { return m_folder; }
    const Clock &clock() const { return m_ports.clock; }
    Prompts &prompts() { return m_ports.prompts; }
    System &system() { return m_ports.system; }
    OutputVolume &volume() { return m_ports.volume; }
    Settings &settings() { return m_settings; }
    Database &db() { return m_db; }
    Timetables &timetables() { return m_timetables; }
    SongLists &songLists() { return m_songLists; }
    WeeklyPlan &weeklyPlan() { return m_weeklyPlan; }
    Holidays &holidays() { return m_holidays; }
    BroadcastAddresses &addresses() { return m_addresses; }
    TodaySchedule &today() { return m_today; }
    ScheduleWriter &writer() { return m_writer; }
    LocalScheduleCopy &localCopy() { return m_localCopy; }
    ConnectionKeeper &keeper() { return m_keeper; }
    EventHub &events() { return m_events; }
    AsRunLog &log() { return m_log; }
    Mp3Engine &mp3() { return *m_mp3; }
    MediaDevice &mediaDevice() { return *m_device; }
    UrlPlayer &urlPlayer() { return *m_url; }
    LengthService &lengths() { return m_lengths; }
    Playback &playback() { return m_playback; }
    TodayHeader &header() { return m_header; }
    DayBuilder &days() { return m_days; }
    Scheduler &scheduler() { return m_scheduler; }
    StartupRun &startup() { return m_startup; }
    ManualControl &manual() { return m_manual; }
    // "试听" of the editors: a programme heard for a few seconds beside the schedule.
    ProgrammeAudition &audition() { return *m_audition; }
    OnAirFailures &failures() { return m_failures; }
    PreAirCheck &check() { return m_check; }
    SystemSettings &systemSettings() { return m_systemSettings; }
    ShutdownRoutine &shutdown() { return m_shutdown; }
    // None when shutdowns come unannounced.
    ShutdownCountdown *countdown() { return m_countdown.get(); }
    ShutdownWatch &watch() { return m_watch; }
    ProgrammeStates &states() { return *m_states; }
    FailureNotices &notices() { return *m_notices; }
    OnAirStatus &onAir() { return *m_onAir; }
    AnnouncementOutput &announcementOutput() { return *m_announcementOutput; }
    SpeechSynth &speech() { return *m_speech; }
    PriorityLane &lane() { return *m_lane; }
    EmergencyMode &emergency() { return *m_emergency; }

    // The users of the remote console, in the site's database (there whether it runs or not:
    // the first administrator is made before it is turned on).
    ConsoleUsers &consoleUsers() { return m_consoleUsers; }
    // What a console and the district's status row read of the site; none when belvox.ini
    // turns the console off and the database is no server.
    SiteState *site() { return m_site.get(); }
    // The console once it listens; none when it is off, or could not start (consoleRefusal()
    // says why).
    RemoteConsole *remoteConsole() { return m_remoteConsole.get(); }
    const QString &consoleRefusal() const { return m_consoleRefusal; }
    // None unless the database is a server.
    SiteStatusPublisher *statusPublisher() { return m_statusPublisher.get(); }
    DistrictOrderListener *districtOrders() { return m_districtOrders.get(); }
    // The banner's warning while a server cannot be reached at start and no copy of today's
    // schedule was left.
    static QString noLocalScheduleNotice();

private:
    ProgrammePlayer &programmePlayer();
    MediaFailureHandler mediaFailureHandler();
    void wire();
    // What sounds now, for the operator: empty when nothing does.
    QString soundingNow();
    void startConsole();

    QString m_folder;
    ProgramPorts m_ports;
    Options m_options;
    Settings m_settings;
    Database m_db;
    // Outlives today's schedule, which hands it the marks.
    ScheduleWriter m_writer;
    Timetables m_timetables;
    SongLists m_songLists;
    WeeklyPlan m_weeklyPlan;
    Holidays m_holidays;
    BroadcastAddresses m_addresses;
    TodaySchedule m_today;
    LocalScheduleCopy m_localCopy;
    ConnectionKeeper m_keeper;
    std::function<void(const QString &)> m_siteTaken;
    EventHub m_events;
    AsRunLog m_log;
    std::unique_ptr<Mp3Engine> m_mp3;
    std::unique_ptr<MediaDevice> m_device;
    std::unique_ptr<UrlPlayer> m_url;
    LengthService m_lengths;
    Playback m_playback;
    TodayHeader m_header;
    DayBuilder m_days;
    Scheduler m_scheduler;
    StartupRun m_startup;
    ManualControl m_manual;
    OnAirFailures m_failures;
    PreAirCheck m_check;
    SystemSettings m_systemSettings;
    ShutdownRoutine m_shutdown;
    std::unique_ptr<ShutdownCountdown> m_countdown;
    ShutdownWatch m_watch;
    // Made once the day's record is restored.
    std::unique_ptr<ProgrammeStates> m_states;
    std::unique_ptr<FailureNotices> m_notices;
    std::unique_ptr<OnAirStatus> m_onAir;
    std::unique_ptr<AnnouncementOutput> m_announcementOutput;
    std::unique_ptr<SpeechSynth> m_speech;
    std::unique_ptr<PriorityLane> m_lane;
    std::unique_ptr<PlaybackSound> m_playbackSound;
    std::unique_ptr<EmergencyMode> m_emergency;
    ConsoleUsers m_consoleUsers;
    std::unique_ptr<SiteState> m_site;
    std::unique_ptr<SiteStatusPublisher> m_statusPublisher;
    std::unique_ptr<DistrictOrderListener> m_districtOrders;
    std::unique_ptr<RemoteConsole> m_remoteConsole;
    QString m_consoleRefusal;
    std::unique_ptr<ProgrammeAudition> m_audition;
};

} // namespace belvox
