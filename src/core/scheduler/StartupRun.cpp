/*
 * Opens the database and brings the program up. tryToOpen retries a database that another program
 * holds locked on a single-shot timer until Deps::lockWaitMs has passed. Any other result goes to
 * finish, which takes one of three paths. Any other open failure ends the start with
 * finished(false). A lost PostgreSQL connection with a keeper set plays from the local copy. A
 * success writes the journal, builds the day and loads today's rows. Both paths that go on set the
 * start volume, start the scheduler and emit finished(true). serverAnswersAgain later completes a
 * start made without the server, or refreshes today's rows.
 */
#include "StartupRun.h"

#include "DayBuilder.h"
#include "Scheduler.h"
#include "TodayHeader.h"
#include "events/EventHub.h"
#include "ports/Clock.h"
#include "ports/ProgrammePlayer.h"
#include "store/ConnectionKeeper.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "store/TodaySchedule.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcScheduler)

namespace belvox {

namespace {
// How often a database that another program holds locked is tried again.
constexpr int kLockRetryMs = 250;
} // namespace

StartupRun::StartupRun(Deps deps, QObject *parent) : QObject(parent), m_d(std::move(deps))
{
    // Single-shot, so each retry is armed only by a try that found the database locked; after the
    // last try the timer is never started again.
    m_retry.setSingleShot(true);
    m_retry.setInterval(kLockRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &StartupRun::tryToOpen);
}

void StartupRun::start()
{
    // Guards the whole run, so a second start() neither reopens the database nor restarts the
    // header clock.
    if (m_started)
        return;
    m_started = true;
    // The clock starts before the database is opened, so the header ticks while a locked database
    // is waited for; a start that fails stops it again in finish.
    m_d.header.startClock();
    m_d.header.showDay(m_d.clock.today());
    m_waited.start();
    tryToOpen();
}

void StartupRun::tryToOpen()
{
    const Result<void> opened = m_d.db.open(m_d.programFolder, m_d.settings.database);
    // Only a Locked failure keeps the wait going: a success or any other failure goes straight to
    // finish.
    if (opened || opened.kind() != FailureKind::Locked) {
        // m_saidAt is non-negative only once a waiting text was handed out, so the empty text that
        // clears it is sent only after a wait was shown.
        if (m_saidAt >= 0 && m_waiting)
            m_waiting({});
        finish(opened);
        return;
    }
    const qint64 ms = m_waited.elapsed();
    // Gives up with the Locked failure itself, which finish treats as fatal because it is not
    // ConnectionLost.
    if (ms >= m_d.lockWaitMs) {
        qCWarning(lcScheduler).noquote()
            << "gave up waiting for the database after" << ms / 1000 << "s";
        finish(opened);
        return;
    }
    // Says the wait on the first locked try, then at most once per elapsed second. With tries at
    // 0, 250, 500, 750 and 1000 ms it speaks at 0 and 1000. The seconds are whole: 2600 ms of a
    // 30000 ms limit reads 2 of 30 s.
    if (m_saidAt < 0 || ms - m_saidAt >= 1000) {
        m_saidAt = ms;
        const QString text = QStringLiteral("数据库被其他程序锁定，正在等待 (%1/%2 s): %3")
                                 .arg(ms / 1000)
                                 .arg(m_d.lockWaitMs / 1000)
                                 .arg(opened.error());
        qCWarning(lcScheduler).noquote()
            << "waiting for the database, which another program holds locked:" << opened.error()
            << QStringLiteral("(%1 of %2 s)").arg(ms / 1000).arg(m_d.lockWaitMs / 1000);
        if (m_waiting)
            m_waiting(text);
    }
    // Tried again from the event loop, which goes on meanwhile.
    m_retry.start();
}

void StartupRun::finish(const Result<void> &opened)
{
    // Set on every path before finished() is emitted, so done() is already true inside any slot
    // connected to it.
    m_done = true;
    if (!opened) {
        // The start without the server needs all three: a keeper, the PostgreSQL engine and a lost
        // connection. Any other open failure is fatal.
        if (m_keeper && m_d.db.engine() == DatabaseEngine::PostgreSQL &&
            opened.kind() == FailureKind::ConnectionLost) {
            // Falls through to the volume and the scheduler start below, so a start without the
            // server still reports finished(true).
            startWithoutServer(opened.error());
        } else {
            m_d.header.stopClock();
            m_error = opened.error();
            m_errorKind = opened.kind();
            if (m_errorKind == FailureKind::SiteHeld)
                qCCritical(lcScheduler).noquote()
                    << "another program plays the site; this one does not start:" << m_error;
            else
                qCCritical(lcScheduler).noquote() << "data error:" << m_error;
            // Returns before the scheduler starts, so m_ok stays false and succeeded() reports the
            // failure.
            emit finished(false);
            return;
        }
    } else {
        // The rows are taken to be of the day they were last built for, or of today when no build
        // was ever recorded.
        m_d.today.setRowsDay(m_d.settings.neverBuilt() ? m_d.clock.today()
                                                       : m_d.settings.lastBuilt);
        // The earlier run's marks are written before the day is read or rebuilt.
        takeJournal();
        m_d.days.readToday();
        (void)m_d.days.beginDayIfNeeded(DayBuilder::OnFailure::TellOperator);
        m_d.player.clearPlayList();
        // A load failure is published but does not stop the start.
        if (const Result<void> loaded = m_d.today.load(m_d.header.timetable()); !loaded)
            publishFailure(QStringLiteral("无法打开今日时间表"), loaded.error());
        if (m_keeper)
            m_keeper->start();
    }

    // The start volume becomes the main volume.
    m_d.settings.mainVolume = m_d.settings.startVolume;
    // The start volume is both stored as the main volume and applied to the player.
    m_d.player.setVolumePosition(m_d.settings.startVolume);

    m_d.scheduler.start();
    m_ok = true;
    emit finished(true);
}

} // namespace belvox

namespace belvox {

void StartupRun::publishFailure(const QString &detail, const QString &error, EventCause::Kind kind)
{
    m_d.events.publish(Event::plain(EventKind::Failure, detail, {kind, error}));
}

void StartupRun::publishRefusedMarks(const QStringList &refused)
{
    // One failure event per refused mark; an empty list publishes nothing.
    for (const QString &why : refused)
        publishFailure(QStringLiteral("上次运行留下的播放标记未被采用"), why);
}

void StartupRun::takeJournal()
{
    const Result<QStringList> taken = m_d.today.takeJournal(m_d.clock.now());
    if (!taken) {
        publishFailure(QStringLiteral("无法读取待写入服务器的播放标记"), taken.error());
        return;
    }
    publishRefusedMarks(*taken);
    // What a run before this one could not write goes to the server first.
    if (const Result<void> written = m_d.today.writePending(); !written)
        qCWarning(lcScheduler).noquote() << "the journal waits still:" << written.error();
}

void StartupRun::startWithoutServer(const QString &reason)
{
    m_withoutServer = true;
    m_d.player.clearPlayList();
    const QDate today = m_d.clock.today();
    const Result<QStringList> copy = m_d.today.loadLocalCopy(m_d.clock.now());
    if (!copy) {
        // A non-empty text here is what noLocalSchedule() reports while nothing can play.
        m_noLocalSchedule = copy.error();
        publishFailure(QStringLiteral("无法连接数据库服务器，程序文件夹中也没有今天时间表的副本，"
                                      "服务器恢复前不会播放节目"),
                       reason + QStringLiteral("; ") + copy.error(),
                       EventCause::Kind::ServerUnreachable);
        qCCritical(lcScheduler).noquote()
            << "the server cannot be reached and there is no copy of today's schedule in the "
               "program folder; nothing plays until the server answers:"
            << copy.error();
    } else {
        m_d.header.showTimetable(m_d.today.timetable(), today);
        publishFailure(QStringLiteral("无法连接数据库服务器，按程序文件夹中今天时间表的副本播放"),
                       reason, EventCause::Kind::ServerUnreachable);
        publishRefusedMarks(*copy);
    }
    // The keeper is started with the reason on both branches, whether or not a copy was found.
    m_keeper->start(reason);
}

void StartupRun::serverAnswersAgain()
{
    // The journal is written first on every path, before any rows are read.
    if (const Result<void> written = m_d.today.writePending(); !written)
        qCWarning(lcScheduler).noquote() << "the journal waits still:" << written.error();
    if (m_withoutServer) {
        // The rest of the start-up run.
        m_withoutServer = false;
        m_noLocalSchedule.clear();
        // The rows day is set only when it is still invalid, so a day already set is kept.
        if (!m_d.today.rowsDay().isValid())
            m_d.today.setRowsDay(m_d.settings.neverBuilt() ? m_d.clock.today()
                                                           : m_d.settings.lastBuilt);
        m_d.days.readToday();
        (void)m_d.days.beginDayIfNeeded();
        if (const Result<void> loaded = m_d.today.load(m_d.header.timetable()); !loaded)
            publishFailure(QStringLiteral("无法打开今日时间表"), loaded.error());
        return;
    }
    m_d.days.retrySoon();
    (void)m_d.days.beginDayIfNeeded();
    // While writes are still going on in the background, the rows are re-read later instead of
    // now.
    if (m_d.today.writesInBackground()) {
        m_d.today.readAgainSoon();
        return;
    }
    if (const Result<void> loaded = m_d.today.reload(); !loaded)
        publishFailure(QStringLiteral("无法读取今日时间表"), loaded.error());
}

} // namespace belvox
