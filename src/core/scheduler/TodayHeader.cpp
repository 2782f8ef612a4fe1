/*
 * Holds the header's texts: date, timetable and weekday, holiday notice, caption and a clock. Each
 * setter updates its text and emits changed(); setCaption emits only when the caption differs. A
 * one-second timer refreshes the clock text.
 */
#include "TodayHeader.h"

#include "common/TimeOfDayText.h"
#include "ports/Clock.h"

namespace belvox {

namespace {
const QString kIdleCaption = QStringLiteral("播放列表");
} // namespace

TodayHeader::TodayHeader(const Clock &clock, QObject *parent)
    : QObject(parent), m_clockSource(clock), m_caption(kIdleCaption)
{
    m_tsj.setObjectName(QStringLiteral("tsj"));
    m_tsj.setInterval(1000);
    connect(&m_tsj, &QTimer::timeout, this, &TodayHeader::clockTick);
}

QString TodayHeader::weekdayName(const QDate &day)
{
    static const char *const names[] = {"星期一", "星期二", "星期三", "星期四",
                                        "星期五", "星期六", "星期日"};
    // An invalid date gives 0 here, which yields an empty name.
    const int dow = day.dayOfWeek(); // 1 = Monday
    return dow >= 1 && dow <= 7 ? QString::fromUtf8(names[dow - 1]) : QString();
}

QString TodayHeader::dateLabel(const QDate &day)
{
    // Month and day are zero-padded to two digits, so month 3 reads "03".
    return QStringLiteral("%1年%2月%3日  %4")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(weekdayName(day));
}

void TodayHeader::showDay(const QDate &day)
{
    m_date = dateLabel(day);
    emit changed();
}

void TodayHeader::showTimetable(const QString &name, const QDate &day)
{
    m_timetable = name;
    m_weekday = weekdayName(day);
    emit changed();
}

void TodayHeader::showHoliday(bool holiday)
{
    m_holidayNotice = holiday ? QStringLiteral("提示:今天设置了是节假日！") : QString();
    emit changed();
}

void TodayHeader::setCaption(const QString &caption)
{
    // Setting the same caption twice emits nothing.
    if (m_caption == caption)
        return;
    m_caption = caption;
    emit changed();
}

void TodayHeader::showScheduledPlay(const QString &name)
{
    setCaption(QStringLiteral("播放列表 正在播放:") + name);
}

void TodayHeader::showManualPlay(const QString &name)
{
    setCaption(QStringLiteral("播放列表 正在播放：") + name);
}

void TodayHeader::showIdle()
{
    setCaption(kIdleCaption);
}

void TodayHeader::startClock()
{
    m_tsj.start();
    // The clock text is filled at once, not only after the first second.
    m_clock = timeOfDayText(m_clockSource.timeOfDay());
    emit changed();
}

void TodayHeader::stopClock()
{
    m_tsj.stop();
}

void TodayHeader::clockTick()
{
    // The timer is stopped and restarted around the update, so the next tick comes a full second
    // after this one's work.
    m_tsj.stop();
    m_clock = timeOfDayText(m_clockSource.timeOfDay());
    emit changed();
    m_tsj.start();
}

} // namespace belvox
