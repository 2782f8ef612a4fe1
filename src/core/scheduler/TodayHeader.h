#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <QTimer>

namespace belvox {

class Clock;

// The texts at the top of today's page, as state the window shows: the date (lrq), the clock
// (lsj, ticked by the timer tsj), today's timetable (lsjb), the holiday notice (ljrts) and the
// caption of the play list (GroupBox1), which says what plays.
class TodayHeader : public QObject
{
    Q_OBJECT
public:
    explicit TodayHeader(const Clock &clock, QObject *parent = nullptr);

    // "星期一" ... "星期日".
    static QString weekdayName(const QDate &day);
    // "2013年10月31日  星期四".
    static QString dateLabel(const QDate &day);

    QString date() const { return m_date; }
    QString clockText() const { return m_clock; }
    QString timetable() const { return m_timetable; }
    QString weekday() const { return m_weekday; }
    QString holidayNotice() const { return m_holidayNotice; }
    QString playListCaption() const { return m_caption; }

    void showDay(const QDate &day);
    // Today's timetable, and the weekday it was chosen for.
    void showTimetable(const QString &name, const QDate &day);
    void showHoliday(bool holiday);
    // "播放列表 正在播放:name" for a programme the scheduler started.
    void showScheduledPlay(const QString &name);
    // "播放列表 正在播放：name" for a programme played by hand.
    void showManualPlay(const QString &name);
    // "播放列表": nothing announced.
    void showIdle();

    // The clock label, once a second.
    void startClock();
    void stopClock();
    void clockTick();
    QTimer &clockTimer() { return m_tsj; }

signals:
    void changed();

private:
    void setCaption(const QString &caption);

    const Clock &m_clockSource;
    QString m_date, m_clock, m_timetable, m_weekday, m_holidayNotice, m_caption;
    QTimer m_tsj;
};

} // namespace belvox
