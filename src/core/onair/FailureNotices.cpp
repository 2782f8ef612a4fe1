#include "FailureNotices.h"

#include "ProgrammeStates.h"
#include "store/TodaySchedule.h"

namespace belvox {

FailureNotices::FailureNotices(AsRunLog &log, TodaySchedule &today, QObject *parent)
    : QObject(parent), m_today(today)
{
    connect(&log, &AsRunLog::written, this, &FailureNotices::take);
}

QString FailureNotices::emptyDayText(const QString &timetable)
{
    return timetable.isEmpty()
               ? QStringLiteral("今天没有设置播放时间表：今天不会播放任何节目。")
               : QStringLiteral("今天的时间表「%1」没有节目：今天不会播放任何节目。")
                     .arg(timetable);
}

void FailureNotices::take(const AsRunEntry &entry)
{
    if (entry.event == QLatin1String("rebuild")) {
        takeRebuild(entry);
        return;
    }
    if (entry.programme.isEmpty())
        return;
    QString text;
    if (entry.event == QLatin1String("failure")) {
        Programme programme;
        programme.source = entry.source;
        for (const Programme &p : m_today.rows()) {
            if (p.name == entry.programme && p.source == entry.source)
                programme = p;
        }
        text = QStringLiteral("播放失败：") + ProgrammeStates::failureCause(entry, programme);
    } else if (entry.event == QLatin1String("check") &&
               entry.detail.startsWith(ProgrammeStates::checkFailedPrefix())) {
        text = QStringLiteral("检查未通过：") +
               entry.detail.mid(ProgrammeStates::checkFailedPrefix().size());
    } else {
        return;
    }
    for (const Notice &n : std::as_const(m_notices)) {
        if (n.programme == entry.programme && n.text == text)
            return;
    }
    m_notices.append({entry.time, entry.programme, text});
    emit changed();
}

void FailureNotices::takeRebuild(const AsRunEntry &entry)
{
    // The warning of an earlier build of the day goes with a new one.
    const qsizetype before = m_notices.size();
    m_notices.removeIf([](const Notice &n) { return n.programme.isEmpty(); });
    bool changedNow = m_notices.size() != before;
    // A holiday or "无" builds an empty day on purpose; a timetable named without programmes
    // (or no name at all) leaves the day silent by mistake.
    if (!entry.timetable.isEmpty() || !entry.detail.startsWith(QLatin1String("holiday"))) {
        if (entry.detail.startsWith(QLatin1String("0 programmes"))) {
            m_notices.append({entry.time, QString(), emptyDayText(entry.timetable)});
            changedNow = true;
        }
    }
    if (changedNow)
        emit changed();
}

void FailureNotices::acknowledgeAll()
{
    if (m_notices.isEmpty())
        return;
    m_notices.clear();
    emit changed();
}

} // namespace belvox
