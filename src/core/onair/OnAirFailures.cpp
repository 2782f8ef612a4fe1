#include "OnAirFailures.h"

#include "scheduler/AsRunLog.h"
#include "scheduler/ManualControl.h"
#include "scheduler/Scheduler.h"

namespace belvox {

OnAirFailures::OnAirFailures(Scheduler &scheduler, ManualControl &manual, AsRunLog &log,
                             QObject *parent)
    : QObject(parent), m_scheduler(scheduler), m_manual(manual), m_log(log)
{
    // A new programme on air (or none) starts a new count of causes.
    connect(&m_scheduler, &Scheduler::runningChanged, this, [this] { m_logged.clear(); });
    connect(&m_manual, &ManualControl::stateChanged, this, [this] { m_logged.clear(); });
}

std::optional<Programme> OnAirFailures::onAir() const
{
    if (m_scheduler.running())
        return m_scheduler.running();
    return m_manual.manualProgramme();
}

QString OnAirFailures::causeOf(const QString &source)
{
    if (source.contains(QLatin1String("://")))
        return QStringLiteral("网络广播连接失败或中断");
    return QStringLiteral("文件无法播放");
}

void OnAirFailures::report(const QString &source, const QString &detail)
{
    const QString cause = causeOf(source);
    const std::optional<Programme> p = onAir();
    // A stream has one cause whatever each attempt says; a file, one per file.
    const QString key = (p ? QString::number(p->iid) : QString()) + QChar(0x1F) + cause +
                        (source.contains(QLatin1String("://")) ? QString() : source);
    if (m_logged.contains(key))
        return;
    m_logged.insert(key);
    QString text = cause + QStringLiteral("：") + detail;
    if (!source.contains(QLatin1String("://")) && p && p->source != source)
        text = cause + QStringLiteral("（") + source + QStringLiteral("）：") + detail;
    if (p)
        m_log.write(QStringLiteral("failure"), p->timetable, p->name, p->source, text);
    else
        m_log.failure(source, text);
}

} // namespace belvox
