#pragma once

#include "scheduler/AsRunLog.h"

#include <QList>
#include <QObject>
#include <QStringList>

namespace belvox {

class TodaySchedule;

// The failures of today's programmes that the operator has not acknowledged yet: every
// "failure" line that names a programme, and every "check" line that found a problem, as they
// are logged. The warning strip of today's page shows them until the operator acknowledges
// them; the same failure logged again while it is still shown is not added twice.
class FailureNotices : public QObject
{
    Q_OBJECT
public:
    struct Notice
    {
        QDateTime time;
        QString programme;
        // "播放失败" or "检查未通过", then the cause.
        QString text;
    };

    FailureNotices(AsRunLog &log, TodaySchedule &today, QObject *parent = nullptr);

    const QList<Notice> &notices() const { return m_notices; }
    // The lines the warning strip shows, newest first: at most `shown` notices, then a line
    // that counts the older ones. Empty when there is nothing to say.
    QStringList stripLines(int shown) const;

    // The operator has read them: they go.
    void acknowledgeAll();

signals:
    void changed();

private:
    void take(const AsRunEntry &entry);

    TodaySchedule &m_today;
    QList<Notice> m_notices;
};

} // namespace belvox
