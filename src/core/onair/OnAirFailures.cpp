#include "OnAirFailures.h"

#include "scheduler/AsRunLog.h"
#include "scheduler/ManualControl.h"
#include "scheduler/Scheduler.h"

namespace belvox {

namespace {
bool isStream(const QString &source)
{
    return source.contains(QLatin1String("://"));
}
} // namespace

OnAirFailures::OnAirFailures(Scheduler &scheduler, ManualControl &manual, AsRunLog &log,
                             QObject *parent)
    : QObject(parent), m_scheduler(scheduler), m_manual(manual), m_log(log)
{
    // A new programme on air (or none) starts a new count of causes.
    connect(&m_scheduler, &Scheduler::runningChanged, this, &OnAirFailures::forgetOnAir);
    connect(&m_manual, &ManualControl::stateChanged, this, &OnAirFailures::forgetOnAir);
}

void OnAirFailures::forgetOnAir()
{
    m_logged.clear();
    m_sourceFailed = false;
}

std::optional<Programme> OnAirFailures::onAir() const
{
    if (m_scheduler.running())
        return m_scheduler.running();
    return m_manual.manualProgramme();
}

QString OnAirFailures::causeOf(const QString &source)
{
    if (isStream(source))
        return QStringLiteral("网络广播连接失败或中断");
    return QStringLiteral("文件无法播放");
}

void OnAirFailures::report(const QString &source, const QString &detail)
{
    const QString cause = causeOf(source);
    const std::optional<Programme> p = onAir();
    // A stream has one cause whatever each attempt says; a file, one per file.
    const QString key = (p ? QString::number(p->iid) : QString()) + QChar(0x1F) + cause +
                        (isStream(source) ? QString() : source);
    if (m_logged.contains(key))
        return;
    m_logged.insert(key);
    if (!p) {
        m_log.failure(source, cause + QStringLiteral("：") + detail);
        return;
    }
    // One file of a folder or a list: the line names that file, and the next one plays.
    const bool ownSource = isStream(source) || p->source == source || p->kind == SourceKind::File;
    if (!ownSource) {
        m_log.write(QStringLiteral("failure"), p->timetable, p->name, source,
                    cause + QStringLiteral("（") + source + QStringLiteral("）：") + detail);
        return;
    }
    m_sourceFailed = true;
    m_log.write(QStringLiteral("failure"), p->timetable, p->name, p->source,
                cause + QStringLiteral("：") + detail);
}

void OnAirFailures::reportNothingToPlay(const QString &source, const QString &detail)
{
    const std::optional<Programme> p = onAir();
    if (!p) {
        m_log.failure(source, detail);
        return;
    }
    if (m_sourceFailed)
        return;
    m_sourceFailed = true;
    m_log.write(QStringLiteral("failure"), p->timetable, p->name, p->source, detail);
}

void OnAirFailures::streamPlaysAgain(const QString &url)
{
    const std::optional<Programme> p = onAir();
    if (!p || !m_sourceFailed || p->source != url)
        return;
    m_sourceFailed = false;
    // A later break is a new failure, logged again.
    m_logged.clear();
    m_log.write(QStringLiteral("recover"), p->timetable, p->name, p->source,
                QStringLiteral("the stream plays again"));
}

} // namespace belvox
