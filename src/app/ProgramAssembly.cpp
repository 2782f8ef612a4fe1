/*
 * Builds the program's objects over one program folder and connects them. The constructor's
 * initializer list builds the members in the header's declaration order, and each member takes
 * only members declared before it. The body reads the day's events back from the log, then makes
 * the objects that need that record or that pick their parts from the ports and settings. wire()
 * then connects their signals. start() begins the start-up run, and its finished signal, connected
 * in wire(), starts the writer, the shutdown watch, the sound check and the console. stopSound()
 * and finish() end the sound and the program.
 */
#include "ProgramAssembly.h"

#include "playback/SourceLoader.h"
#include "playback/TrackPlayer.h"
#include "playback/VolumeControl.h"
#include "ports/Clock.h"
#include "ports/SoundOutput.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSysInfo>

Q_LOGGING_CATEGORY(lcAssembly, "belvox.app")

namespace belvox {

namespace {

// Where the program was given no player for announcements: each one is logged as failed.
class MissingAnnouncementOutput final : public AnnouncementOutput
{
public:
    // Every play fails and nothing is ever playing; errorString gives the reason a caller reads
    // after the failed play.
    bool play(const QString &, quint32) override { return false; }
    void stop() override {}
    bool isPlaying() const override { return false; }
    QString errorString() const override { return QStringLiteral("没有插播播放器"); }
};

// Stands in when no speech port was given: each render is answered as failed, with the ticket it
// was asked with.
class MissingSpeech final : public SpeechSynth
{
public:
    void render(int ticket, const QString &, const QString &) override
    {
        // The answer is queued, so rendered reaches listeners from the event loop after render has
        // returned, never inside the caller's own call.
        QMetaObject::invokeMethod(
            this, [this, ticket] { emit rendered(ticket, false, QStringLiteral("没有语音合成")); },
            Qt::QueuedConnection);
    }
};

} // namespace

// Members are built in the header's declaration order, not the order written here. The media
// facilities get mediaFailureHandler(), whose lambda reaches m_failures, which is built later.
// programmePlayer() can already serve m_days, because m_playback is declared above it.
ProgramAssembly::ProgramAssembly(const QString &programFolder, ProgramPorts ports, Options options)
    : m_folder(programFolder), m_ports(std::move(ports)), m_options(options),
      m_settings(Settings::iniPath(programFolder)), m_timetables(m_db), m_songLists(m_db),
      m_weeklyPlan(m_db), m_holidays(m_db), m_addresses(m_db),
      m_today(m_db, m_timetables, m_weeklyPlan, m_holidays), m_localCopy(programFolder),
      m_keeper(m_db), m_events(m_ports.clock), m_log(programFolder, m_ports.clock),
      m_mp3(m_ports.makeMp3Engine(mediaFailureHandler())),
      m_device(m_ports.makeMediaDevice(mediaFailureHandler())),
      m_url(m_ports.makeUrlPlayer(mediaFailureHandler())),
      m_lengths(m_ports.makeLengthProbe, m_options.lengthWorkers),
      m_playback(programFolder, m_songLists, m_settings, m_ports.prompts, *m_mp3, *m_device, *m_url,
                 m_ports.volume),
      m_header(m_ports.clock), m_days({m_ports.clock, m_today, m_holidays, m_weeklyPlan, m_settings,
                                       programmePlayer(), m_ports.prompts, m_events, m_header}),
      m_scheduler(
          {m_ports.clock, m_today, m_days, m_settings, programmePlayer(), m_events, m_header}),
      m_startup({m_ports.clock, m_db, m_today, m_days, m_header, m_settings, programmePlayer(),
                 m_scheduler, m_events, programFolder, m_options.lockWaitMs}),
      m_manual(m_scheduler, m_header, programmePlayer(), m_ports.system, m_events),
      m_failures(m_scheduler, m_manual, m_events),
      m_check({m_ports.clock, m_today, m_songLists, m_playback.loader(), m_ports.streamProbe,
               m_events}),
      m_systemSettings(m_settings, m_ports.system, m_ports.prompts),
      m_shutdown(m_ports.system, &m_events),
      m_watch(m_ports.clock, m_settings, m_ports.prompts,
              [this] { shutdownDue(ShutdownCountdown::Kind::Timed, QStringLiteral("定时关机")); }),
      m_consoleUsers(m_db)
{
    // The log writes every event before anyone else hears of it; what an earlier run of the
    // day told is read back from it first.
    m_log.follow(m_events);
    m_log.setKeepDays(m_settings.keepLogDays);
    const QDate today = m_ports.clock.today();
    m_events.restore(today, m_log.readEvents(today));
    // Without this option m_countdown stays null and shutdownDue runs the shutdown at once. The
    // countdown itself ends by running m_shutdown with the reason it was given.
    if (m_options.countdownBeforeShutdown) {
        m_countdown = std::make_unique<ShutdownCountdown>(
            m_ports.clock, m_events, [this](const QString &reason) { m_shutdown.run(reason); });
    }
    // These objects are made in the body, after the day's events are restored. ProgrammeStates
    // comes before OnAirStatus, which takes a pointer to it.
    m_states = std::make_unique<ProgrammeStates>(
        ProgrammeStates::Deps{m_ports.clock, m_today, m_scheduler, m_events});
    m_notices = std::make_unique<FailureNotices>(m_events, m_today, m_ports.clock);
    m_onAir = std::make_unique<OnAirStatus>(
        OnAirStatus::Deps{m_ports.clock, m_today, m_scheduler, m_manual, m_header, m_states.get()});
    m_announcementOutput = m_ports.makeAnnouncementOutput
                               ? m_ports.makeAnnouncementOutput()
                               : std::make_unique<MissingAnnouncementOutput>();
    m_speech =
        m_ports.makeSpeechSynth ? m_ports.makeSpeechSynth() : std::make_unique<MissingSpeech>();
    m_lane = std::make_unique<PriorityLane>(
        PriorityLane::Deps{m_ports.clock, m_events, m_scheduler, *m_announcementOutput, *m_speech,
                           QDir(programFolder).filePath(QStringLiteral("announcements"))});
    // Playback is added as one of the lane's sources. A track change and a stream state change
    // both call soundStarted, so the lane hears of file playback and URL streams alike.
    m_playbackSound = std::make_unique<PlaybackSound>(m_playback, m_scheduler, m_events);
    m_lane->addSource(m_playbackSound.get());
    QObject::connect(&m_playback.trackPlayer(), &TrackPlayer::changed, m_lane.get(),
                     &PriorityLane::soundStarted);
    QObject::connect(&m_playback, &Playback::streamStateChanged, m_lane.get(),
                     &PriorityLane::soundStarted);
    // Takes the lane and the speech by reference, so both must already exist.
    m_emergency = std::make_unique<EmergencyMode>(
        EmergencyMode::Deps{m_ports.clock, m_events, *m_lane, m_scheduler, m_today, *m_speech,
                            m_settings.emergency, programFolder});
    // Made when the console is on, or on a PostgreSQL server even with the console off, because
    // startConsole builds the status publisher over it. Otherwise m_site stays null and
    // startConsole does nothing.
    if (m_settings.console.enabled || m_settings.database.engine() == DatabaseEngine::PostgreSQL) {
        m_site = std::make_unique<SiteState>(SiteState::Deps{
            m_header, m_today, m_scheduler, m_manual, m_days, m_playback.volume(), *m_onAir,
            *m_states, *m_notices, m_events, m_ports.soundOutput, m_emergency.get(), m_lane.get()});
    }
    // Made after the emergency mode and the lane, because its second callback, soundingNow, reads
    // both. Its first callback makes a fresh media device on each call.
    m_audition = std::make_unique<ProgrammeAudition>(ProgrammeAudition::Deps{
        m_playback.loader(), m_playback.volume(), m_ports.volume, m_ports.prompts,
        [this] { return makeMediaDevice(); }, [this] { return soundingNow(); }});
    // wire() runs last because it connects to m_audition, m_lane and m_countdown, which are made
    // just above.
    wire();
}

ProgramAssembly::~ProgramAssembly() = default;

// Returns the first match in a fixed order: emergency, a sounding lane, the scheduler's running
// programme, the track player, then the URL player. An announcement during a running programme
// therefore gives the announcement's text, not the programme's.
QString ProgramAssembly::soundingNow()
{
    if (m_emergency && m_emergency->active())
        return QStringLiteral("紧急状态中，一切节目暂停");
    if (m_lane && !m_lane->idle())
        return QStringLiteral("正在播放通知");
    if (const auto &running = m_scheduler.running())
        return QStringLiteral("节目「%1」正在播出").arg(running->name);
    if (m_playback.trackPlayer().playing())
        return QStringLiteral("播放器正在播放");
    if (m_url->isPlaying())
        return QStringLiteral("网络广播正在播放");
    return {};
}

// When the port gives a player, it replaces Playback for the day builder, scheduler, start-up run
// and manual control.
ProgrammePlayer &ProgramAssembly::programmePlayer()
{
    return m_ports.player ? *m_ports.player : static_cast<ProgrammePlayer &>(m_playback);
}

// Each facility gets its own copy of this lambda, and every copy sends the source and detail to
// OnAirFailures::report.
MediaFailureHandler ProgramAssembly::mediaFailureHandler()
{
    // Called from the event loop only, once everything is built.
    return
        [this](const QString &source, const QString &detail) { m_failures.report(source, detail); };
}

void ProgramAssembly::wire()
{
    // A programme's start or a play by hand ends an audition at once; the level is theirs.
    QObject::connect(&m_events, &EventHub::published, m_audition.get(), [this](const Event &e) {
        // Only a programme start or a manual start stops the audition; other events leave it
        // playing.
        if (e.kind == EventKind::Start || e.kind == EventKind::ManualStart)
            m_audition->stopForOtherSound();
    });
    // An announcement or the lockdown's message goes over everything, an audition too.
    QObject::connect(m_lane.get(), &PriorityLane::sounding, m_audition.get(),
                     [this] { m_audition->stopForOtherSound(); });
    // On a server, today's schedule plays on through an outage from what was loaded, and the
    // marks wait in a journal in the program folder.
    if (m_settings.database.engine() == DatabaseEngine::PostgreSQL)
        m_today.keepLocalCopy(&m_localCopy);
    // The start-up run receives the keeper here, before start() can call it.
    m_startup.setConnectionKeeper(&m_keeper);
    // One program plays a site's schedule.
    m_db.setHoldSite(true);
    // A server that stops answering holds the window and the programmes' starts for a few
    // seconds at most: then the outage begins and the day plays on from what was loaded.
    m_db.watchStatements(MainStatementDeadlineMs);
    QObject::connect(
        &m_keeper, &ConnectionKeeper::serverRefuses, &m_keeper, [this](const QString &reason) {
            // The server answering but refusing the login is published as a database failure, and
            // playback goes on from the loaded schedule.
            m_events.publish(Event::plain(
                EventKind::Failure,
                QStringLiteral("数据库服务器又能连上了，但拒绝了登录（密码、用户名或数据库名不对，"
                               "或没有权限），按已载入的时间表继续播放；请检查 belvox.ini 的 "
                               "[Database] 设置和服务器"),
                {EventCause::Kind::DatabaseFailed, reason}));
        });
    QObject::connect(
        &m_keeper, &ConnectionKeeper::siteTaken, &m_keeper, [this](const QString &reason) {
            // Automatic play is turned off before the sound stops, so the scheduler cannot start
            // anything again before the failure is published. m_siteTaken may be empty, and then
            // nothing more happens.
            m_scheduler.setAutoPlay(false);
            stopSound();
            m_events.publish(Event::plain(
                EventKind::Failure,
                QStringLiteral(
                    "服务器断线期间，另一个 belvox 接管了这个站点的时间表；为免节目重复播放，"
                    "本程序已停止自动播放"),
                {EventCause::Kind::DatabaseFailed, reason}));
            if (m_siteTaken)
                m_siteTaken(reason);
        });
    // Connected before anyone else hears of the end of the start-up run.
    QObject::connect(&m_startup, &StartupRun::finished, &m_startup, [this](bool ok) {
        // After a failed start-up run, the writer, the watch, the sound check and the console are
        // never started.
        if (!ok)
            return;
        // The writer is started before today's schedule is attached to it, and only after a
        // successful start-up. Until then the schedule's work runs on the caller's connection.
        if (m_options.writeInBackground) {
            m_writer.start(m_folder, m_settings.database, m_options.writerDeadlines);
            m_today.attachWriter(&m_writer);
        }
        m_watch.start();
        if (m_ports.soundOutput)
            m_ports.soundOutput->check();
        startConsole();
    });
    QObject::connect(
        &m_keeper, &ConnectionKeeper::outageStarted, &m_keeper, [this](const QString &reason) {
            m_events.publish(
                Event::plain(EventKind::Failure,
                             QStringLiteral("无法连接数据库服务器，按已载入的时间表继续播放"),
                             {EventCause::Kind::ServerUnreachable, reason}));
        });
    // The writer's connection lost, or dropped after its deadline: the site is in an outage
    // as when the window's connection finds the server gone.
    QObject::connect(&m_writer, &ScheduleWriter::connectionLost, &m_keeper,
                     &ConnectionKeeper::connectionLostSince);
    // The outage length is whole seconds by integer division: 61500 ms prints as 61. The start-up
    // run is then told that the server answers again.
    QObject::connect(&m_keeper, &ConnectionKeeper::reconnected, &m_keeper, [this](qint64 outageMs) {
        m_events.publish(
            Event::plain(EventKind::Reconnect,
                         QStringLiteral("数据库服务器 %1 秒后恢复连接").arg(outageMs / 1000)));
        m_startup.serverAnswersAgain();
    });

    // The scheduler's starts wait for no measuring and no folder search.
    m_playback.trackPlayer().setLengthService(&m_lengths);
    m_playback.loader().setBackgroundFolderSearch(true);
    // Put to the programme on air, so that it reads as failed at once, and again as playing
    // when its stream sounds again.
    QObject::connect(&m_playback, &Playback::nothingToPlay, &m_failures,
                     &OnAirFailures::reportNothingToPlay);
    // Only a URL player back in the Playing state clears the failure, for its current URL; every
    // other state change is ignored here.
    QObject::connect(&m_playback, &Playback::streamStateChanged, &m_failures, [this] {
        if (m_url->state() == UrlPlayer::State::Playing)
            m_failures.streamPlaysAgain(m_url->url());
    });
    QObject::connect(&m_playback.loader(), &SourceLoader::folderTooLarge, &m_playback,
                     [this](const QString &searched, int maxEntries) {
                         // The text shows maxEntries twice, and the event's source is the folder
                         // that was searched.
                         Event failure = Event::plain(
                             EventKind::Failure,
                             QStringLiteral("文件夹中超过 %1 项，只搜索了前 %1 项").arg(maxEntries),
                             {EventCause::Kind::FolderTooLarge, {}});
                         failure.source = searched;
                         m_events.publish(failure);
                     });
    // Connected only when a sound output port was given; otherwise a lost device is never
    // reported.
    if (SoundOutput *output = m_ports.soundOutput) {
        QObject::connect(output, &SoundOutput::failed, output, [this](const QString &detail) {
            Event failure = Event::plain(EventKind::Failure, QStringLiteral("没有声音输出"),
                                         {EventCause::Kind::NoSoundDevice, detail});
            m_events.publish(failure);
        });
    }
    // A manual play resolves its path in the same way the loader does for programmes.
    m_manual.setPathResolver(
        [this](const QString &path) { return m_playback.loader().resolvePath(path); });
    m_systemSettings.setStartVolumeHandler([this](int position) { applyVolumePosition(position); });

    // When the scheduler finds the day's programmes all played, the shutdown goes through the
    // countdown when there is one.
    m_scheduler.setShutdownHandler([this] {
        shutdownDue(ShutdownCountdown::Kind::AfterTheDay, QStringLiteral("今天的节目都已播放完毕"));
    });
    // Once a shutdown starts, automatic play stops and the watch is stopped, so the watch cannot
    // ask for another shutdown.
    QObject::connect(&m_shutdown, &ShutdownRoutine::started, &m_scheduler, [this] {
        m_scheduler.setAutoPlay(false);
        m_watch.stop();
    });
    // A cancelled timed shutdown leaves the watch on for the days to come.
    if (m_countdown) {
        QObject::connect(m_countdown.get(), &ShutdownCountdown::ended, m_countdown.get(), [this] {
            if (!m_shutdown.isRunning())
                m_watch.start();
        });
    }
}

QString ProgramAssembly::noLocalScheduleNotice()
{
    return QStringLiteral("没有今天时间表的本地副本，服务器恢复前不会播放节目");
}

// The guards on m_statusPublisher, m_districtOrders and m_remoteConsole mean a repeated call makes
// nothing twice, while a console that failed to start is tried again. The site name is the console
// setting, else the database name on a server, else the host name.
void ProgramAssembly::startConsole()
{
    if (!m_site)
        return;
    if (!m_startup.noLocalSchedule().isEmpty())
        m_site->setWarning(QStringLiteral("schedule"), noLocalScheduleNotice());
    const Settings::Console &console = m_settings.console;
    const bool onServer = m_settings.database.engine() == DatabaseEngine::PostgreSQL;
    const QString siteName = !console.siteName.isEmpty() ? console.siteName
                             : onServer                  ? m_settings.database.name
                                                         : QSysInfo::machineHostName();
    // Made on a server even when the console is off; the site state exists there, as the
    // constructor ensures.
    if (onServer && !m_statusPublisher) {
        m_statusPublisher = std::make_unique<SiteStatusPublisher>(*m_site, m_settings.database,
                                                                  siteName, console.url);
    }
    // A district's emergency orders reach a site on its server.
    if (onServer && !m_districtOrders)
        m_districtOrders =
            std::make_unique<DistrictOrderListener>(*m_emergency, m_settings.database, m_folder);
    if (!console.enabled || m_remoteConsole)
        return;
    // Without a factory, the refusal says so and m_remoteConsole stays null.
    if (!m_ports.makeRemoteConsole) {
        m_consoleRefusal = QStringLiteral("this program was built without the remote console");
        return;
    }
    std::unique_ptr<RemoteConsole> made =
        m_ports.makeRemoteConsole({*m_site, m_consoleUsers, console, siteName, m_folder,
                                   m_settings.emergency.callSecret.toUtf8()});
    // A console that fails to start is dropped and its error is kept as the refusal. On success
    // the refusal is cleared and the console is kept.
    if (const Result<void> started = made->start(); !started) {
        m_consoleRefusal = started.error();
        qCWarning(lcAssembly).noquote() << "the remote console is not started:" << started.error();
        return;
    }
    m_consoleRefusal.clear();
    m_remoteConsole = std::move(made);
}

void ProgramAssembly::shutdownDue(ShutdownCountdown::Kind kind, const QString &reason)
{
    if (m_countdown)
        m_countdown->request(kind, reason);
    else
        m_shutdown.run(reason);
}

void ProgramAssembly::start()
{
    // An emergency stored by an earlier run holds the schedule before its first tick.
    m_emergency->takeUp();
    // The emergency is taken up before the start-up run, whose run may start the schedule.
    m_startup.start();
}

void ProgramAssembly::stopSound()
{
    // The lane's announcement output stops as well, not only the files and the URL player.
    m_announcementOutput->stop();
    m_playback.stop();
    m_playback.stopUrlPlayer();
}

void ProgramAssembly::finish(const QString &detail)
{
    // The sound stops before the Shutdown event is published. A failed save is only logged and
    // does not stop the end.
    stopSound();
    m_events.publish(Event::plain(EventKind::Shutdown, detail));
    if (const Result<void> saved = m_settings.save(); !saved)
        qCWarning(lcAssembly).noquote() << "settings not saved:" << saved.error();
}

std::unique_ptr<MediaDevice> ProgramAssembly::makeMediaDevice()
{
    // The new device reports its failures through the same handler as the main device.
    return m_ports.makeMediaDevice(mediaFailureHandler());
}

void ProgramAssembly::applyVolumePosition(int position)
{
    // Passes the position to playback's volume and stores nothing.
    m_playback.volume().applyPosition(position);
}

} // namespace belvox
