#include "StartupRun.h"

#include "AsRunLog.h"
#include "DayBuilder.h"
#include "Scheduler.h"
#include "TodayHeader.h"
#include "ports/Clock.h"
#include "ports/ProgrammePlayer.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "store/TodaySchedule.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcScheduler)

namespace belvox {

StartupRun::StartupRun(Deps deps) : m_d(std::move(deps)) {}

bool StartupRun::run()
{
    if (m_done)
        return true;
    m_done = true;

    m_d.header.startClock();
    m_d.header.showDay(m_d.clock.today());

    if (const Result<void> opened = m_d.db.open(m_d.programFolder, m_d.settings.database);
        !opened) {
        m_d.header.stopClock();
        m_error = opened.error();
        qCCritical(lcScheduler).noquote() << "data error:" << m_error;
        return false;
    }

    m_d.days.readToday();
    (void)m_d.days.beginDayIfNeeded(DayBuilder::OnFailure::TellOperator);
    m_d.player.clearPlayList();
    if (const Result<void> loaded = m_d.today.load(m_d.header.timetable()); !loaded)
        m_d.log.failure({}, QStringLiteral("opening today's schedule: %1").arg(loaded.error()));

    // The start volume becomes the main volume.
    m_d.settings.mainVolume = m_d.settings.startVolume;
    m_d.player.setVolumePosition(m_d.settings.startVolume);

    m_d.scheduler.start();
    return true;
}

} // namespace belvox
