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
        programme.wjpath = entry.source;
        for (const Programme &p : m_today.rows()) {
            if (p.jmmc == entry.programme && p.wjpath == entry.source)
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

QStringList FailureNotices::stripLines(int shown) const
{
    QStringList lines;
    for (qsizetype i = m_notices.size() - 1; i >= 0 && lines.size() < shown; --i) {
        const Notice &n = m_notices.at(i);
        lines << QStringLiteral("%1 节目「%2」%3")
                     .arg(n.time.toString(QStringLiteral("HH:mm:ss")), n.programme, n.text);
    }
    if (m_notices.size() > shown)
        lines << QStringLiteral("另有 %1 条更早的警告").arg(m_notices.size() - shown);
    return lines;
}

void FailureNotices::acknowledgeAll()
{
    if (m_notices.isEmpty())
        return;
    m_notices.clear();
    emit changed();
}

} // namespace belvox
