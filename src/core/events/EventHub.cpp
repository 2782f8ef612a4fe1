#include "EventHub.h"

#include "ports/Clock.h"

namespace belvox {

EventHub::EventHub(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock)
{
    qRegisterMetaType<belvox::Event>();
}

void EventHub::publish(Event event)
{
    const QDateTime now = m_clock.now();
    if (!event.at.isValid())
        event.at = now;
    if (!event.day.isValid())
        event.day = event.at.date();
    // The record of a day holds what was told that day, as the log's file of the day does.
    const QDate day = now.date();
    if (day != m_day) {
        m_day = day;
        m_events.clear();
    }
    m_events.append(event);
    emit published(event);
}

QList<Event> EventHub::eventsOf(const QDate &day) const
{
    return day == m_day ? m_events : QList<Event>();
}

void EventHub::restore(const QDate &day, const QList<Event> &events)
{
    if (day != m_day) {
        m_day = day;
        m_events.clear();
    }
    m_events = events + m_events;
}

} // namespace belvox
