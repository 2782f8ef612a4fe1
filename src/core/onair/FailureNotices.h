#pragma once

#include "events/Event.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>

namespace belvox {

class Clock;
class EventHub;
class TodaySchedule;

// The failures of today's programmes that the operator has not acknowledged yet: every
// failure of a programme, and every check that found a problem, as they are told. The warning
// strip of today's page shows them until the operator acknowledges them (which is told too, so
// that a program started again on the same day shows what was still unread); the same failure
// told again while it is still shown is not added twice.
class FailureNotices : public QObject
{
    Q_OBJECT
public:
    struct Notice
    {
        QDateTime time;
        QString programme;
        // "播放失败" or "检查未通过", then the cause; for the whole day (no programme): that
        // today's timetable has no programmes.
        QString text;
    };

    // The warning of a day whose timetable has no programmes.
    static QString emptyDayText(const QString &timetable);

    // Starts with today's failures since the last acknowledgement, as the day's record holds
    // them.
    FailureNotices(EventHub &events, TodaySchedule &today, const Clock &clock,
                   QObject *parent = nullptr);

    const QList<Notice> &notices() const { return m_notices; }
    // The lines the warning strip shows, newest first: at most `shown` notices, then a line
    // that counts the older ones. Empty when there is nothing to say.
    QStringList stripLines(int shown) const;

    // The operator has read them: they go.
    void acknowledgeAll();

signals:
    void changed();

private:
    // Whether the notices changed.
    bool take(const Event &event);
    // A build of today's schedule: the warning of an empty day goes, or comes.
    bool takeRebuild(const Event &event);

    EventHub &m_events;
    TodaySchedule &m_today;
    QList<Notice> m_notices;
    bool m_replaying = false;
};

} // namespace belvox
