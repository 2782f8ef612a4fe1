#include "StartupRun.h"

#include "AsRunLog.h"
#include "DayBuilder.h"
#include "Scheduler.h"
#include "TodayHeader.h"
#include "ports/Clock.h"
#include "ports/ProgrammePlayer.h"
#include "store/ConnectionKeeper.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "store/TodaySchedule.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcScheduler)

namespace belvox {

StartupRun::StartupRun(Deps deps) : m_d(std::move(deps)) {}

Result<void> StartupRun::openDatabase()
{
    QElapsedTimer waited;
    waited.start();
    qint64 saidAt = -1;
    while (true) {
        Result<void> opened = m_d.db.open(m_d.programFolder, m_d.settings.database);
        if (opened || !Database::isLockedError(opened.error())) {
            if (saidAt >= 0 && m_waiting)
                m_waiting({});
            return opened;
        }
        const qint64 ms = waited.elapsed();
        if (ms >= m_d.lockWaitMs) {
            qCWarning(lcScheduler).noquote()
                << "gave up waiting for the database after" << ms / 1000 << "s";
            return opened;
        }
        if (saidAt < 0 || ms - saidAt >= 1000) {
            saidAt = ms;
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
        // The window goes on drawing itself meanwhile; the operator's input waits.
        QEventLoop pause;
        QTimer::singleShot(250, &pause, &QEventLoop::quit);
        pause.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

bool StartupRun::run()
{
    if (m_done)
        return true;
    m_done = true;

    m_d.header.startClock();
    m_d.header.showDay(m_d.clock.today());

    if (const Result<void> opened = openDatabase(); !opened) {
        if (m_keeper && m_d.db.engine() == DatabaseEngine::PostgreSQL &&
            m_d.db.serverUnreachable()) {
            startWithoutServer(opened.error());
        } else {
            m_d.header.stopClock();
            m_error = opened.error();
            qCCritical(lcScheduler).noquote() << "data error:" << m_error;
            return false;
        }
    } else {
        m_d.today.setRowsDay(m_d.settings.neverBuilt() ? m_d.clock.today()
                                                       : m_d.settings.lastBuilt);
        takeJournal();
        m_d.days.readToday();
        (void)m_d.days.beginDayIfNeeded(DayBuilder::OnFailure::TellOperator);
        m_d.player.clearPlayList();
        if (const Result<void> loaded = m_d.today.load(m_d.header.timetable()); !loaded)
            m_d.log.failure({}, QStringLiteral("opening today's schedule: %1").arg(loaded.error()));
        if (m_keeper)
            m_keeper->start();
    }

    // The start volume becomes the main volume.
    m_d.settings.mainVolume = m_d.settings.startVolume;
    m_d.player.setVolumePosition(m_d.settings.startVolume);

    m_d.scheduler.start();
    return true;
}

} // namespace belvox

namespace belvox {

void StartupRun::takeJournal()
{
    if (const Result<void> taken = m_d.today.takeJournal(); !taken) {
        m_d.log.failure({}, QStringLiteral("the journal of writes: %1").arg(taken.error()));
        return;
    }
    // What a run before this one could not write goes to the server first.
    if (const Result<void> written = m_d.today.writePending(); !written)
        qCWarning(lcScheduler).noquote() << "the journal waits still:" << written.error();
}

void StartupRun::startWithoutServer(const QString &reason)
{
    m_withoutServer = true;
    m_d.player.clearPlayList();
    const QDate today = m_d.clock.today();
    if (const Result<void> copy = m_d.today.loadLocalCopy(today); !copy) {
        m_noLocalSchedule = copy.error();
        m_d.log.failure({}, QStringLiteral("the server cannot be reached (%1) and %2: nothing "
                                           "plays until it answers")
                                .arg(reason, copy.error()));
        qCCritical(lcScheduler).noquote()
            << "the server cannot be reached and there is no copy of today's schedule in the "
               "program folder; nothing plays until the server answers:"
            << copy.error();
    } else {
        m_d.header.showTimetable(m_d.today.timetable(), today);
        m_d.log.failure({}, QStringLiteral("the server cannot be reached (%1): playing the copy "
                                           "of today's schedule kept in the program folder")
                                .arg(reason));
    }
    m_keeper->start(reason);
}

void StartupRun::serverAnswersAgain()
{
    if (const Result<void> written = m_d.today.writePending(); !written)
        qCWarning(lcScheduler).noquote() << "the journal waits still:" << written.error();
    if (m_withoutServer) {
        // The rest of the start-up run.
        m_withoutServer = false;
        m_noLocalSchedule.clear();
        if (!m_d.today.rowsDay().isValid())
            m_d.today.setRowsDay(m_d.settings.neverBuilt() ? m_d.clock.today()
                                                           : m_d.settings.lastBuilt);
        m_d.days.readToday();
        (void)m_d.days.beginDayIfNeeded();
        if (const Result<void> loaded = m_d.today.load(m_d.header.timetable()); !loaded)
            m_d.log.failure({}, QStringLiteral("opening today's schedule: %1").arg(loaded.error()));
        return;
    }
    m_d.days.retrySoon();
    (void)m_d.days.beginDayIfNeeded();
    if (const Result<void> loaded = m_d.today.reload(); !loaded)
        m_d.log.failure({}, QStringLiteral("reading today's schedule: %1").arg(loaded.error()));
}

} // namespace belvox
