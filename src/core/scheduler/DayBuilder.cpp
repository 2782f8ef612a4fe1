#include "DayBuilder.h"

#include "AsRunLog.h"
#include "TodayHeader.h"
#include "common/AppTitle.h"
#include "ports/Clock.h"
#include "ports/ProgrammePlayer.h"
#include "ports/Prompts.h"
#include "store/Holidays.h"
#include "store/Settings.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcScheduler)

namespace belvox {

DayBuilder::DayBuilder(Deps deps, QObject *parent) : QObject(parent), m_d(deps) {}

void DayBuilder::readToday()
{
    const QDate today = m_d.clock.today();
    const Result<bool> holiday = m_d.holidays.contains(today);
    const Result<WeekPlan> plan = m_d.plan.read();
    m_d.header.showHoliday(holiday.valueOr(false));
    m_d.header.showTimetable(plan ? plan->forDay(today) : QString(), today);
    for (const QString &error : {holiday.error(), plan.error()}) {
        if (error.isEmpty())
            continue;
        qCWarning(lcScheduler).noquote() << "reading the plan failed:" << error;
        m_d.log.failure({}, QStringLiteral("reading the weekly plan: %1").arg(error));
    }
}

Result<void> DayBuilder::beginDayIfNeeded(OnFailure onFailure)
{
    const QDate today = m_d.clock.today();
    Settings &settings = m_d.settings;
    if (settings.neverBuilt())
        settings.lastBuilt = today; // in memory; the file gets it at the next save
    if (settings.lastBuilt == today)
        return {};

    m_d.header.showDay(today);
    const QDate previous = settings.lastBuilt;
    settings.lastBuilt = today;
    if (Result<void> saved = settings.save(); !saved)
        qCWarning(lcScheduler).noquote() << "settings not saved:" << saved.error();
    const Result<void> rebuilt = rebuild();
    if (rebuilt)
        return {};

    // Today's schedule stays as it was; the next day roll-over tick tries again.
    settings.lastBuilt = previous;
    if (Result<void> saved = settings.save(); !saved)
        qCWarning(lcScheduler).noquote() << "settings not saved:" << saved.error();
    m_d.log.failure({}, QStringLiteral("rebuild failed: %1").arg(rebuilt.error()));
    if (onFailure == OnFailure::TellOperator)
        emit failure(QStringLiteral("今日时间表重建失败: %1").arg(rebuilt.error()));
    return rebuilt;
}

Result<void> DayBuilder::rebuild()
{
    const QDate today = m_d.clock.today();
    const Result<bool> holiday = m_d.holidays.contains(today);
    if (!holiday || !*holiday) {
        m_d.player.stop();
        m_d.player.stopUrlPlayer();
    }
    const Result<RebuildOutcome> built = m_d.today.rebuild(today, m_d.clock.timeOfDay());
    if (!built)
        return Failure{built.error()};

    m_d.header.showHoliday(built->holiday);
    if (!built->holiday)
        m_d.header.showTimetable(built->timetable, today);
    for (const Programme &p : built->passed) {
        m_d.log.write(QStringLiteral("skip"), p.sjmc, p.jmmc, p.wjpath,
                      QStringLiteral("its window had passed when today's schedule was built"));
    }
    m_d.player.clearPlayList();

    QString detail;
    if (built->holiday)
        detail = QStringLiteral("holiday: today's schedule is empty");
    else if (built->timetable == WeekPlan::noBroadcast())
        detail = QStringLiteral("no broadcast today");
    else
        detail = QStringLiteral("%1 programmes for %2")
                     .arg(built->copied)
                     .arg(TodayHeader::weekdayName(today));
    m_d.log.write(QStringLiteral("rebuild"), built->holiday ? QString() : built->timetable, {}, {},
                  detail);
    return {};
}

void DayBuilder::askAndRebuild()
{
    if (!m_d.prompts.askYesNo(QStringLiteral("询问"),
                              QStringLiteral("您确定要重新导入播放时间表吗？")))
        return;
    if (const Result<void> rebuilt = rebuild(); !rebuilt) {
        m_d.log.failure({}, QStringLiteral("rebuild failed: %1").arg(rebuilt.error()));
        m_d.prompts.message(applicationTitle(),
                            QStringLiteral("今日时间表重建失败: %1").arg(rebuilt.error()),
                            Prompts::Icon::Error);
    }
}

} // namespace belvox
