#include "FailureNotices.h"

#include "ProgrammeStates.h"
#include "store/TodaySchedule.h"

namespace belvox {

FailureNotices::FailureNotices(AsRunLog &log, TodaySchedule &today, QObject *parent)
    : QObject(parent), m_today(today)
{
    connect(&log, &AsRunLog::written, this, &FailureNotices::take);
}

void FailureNotices::take(const AsRunEntry &entry)
{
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

void FailureNotices::acknowledgeAll()
{
    if (m_notices.isEmpty())
        return;
    m_notices.clear();
    emit changed();
}

} // namespace belvox
