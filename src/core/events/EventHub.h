#pragma once

#include "Event.h"

#include <QDate>
#include <QList>
#include <QObject>

namespace belvox {

class Clock;

// Where what happens is told, once, to everyone who follows it. The objects that act (the
// scheduler, manual control, playback's failure reports, the day's rebuild, the start-up run,
// the check before air, the shutdown) publish; the as-run log, the row states, the failure
// strip, and whoever else wants to know (the window, a console) follow published(). It also
// holds the day's events so far, so that a follower that comes late, or a program started
// again on the same day, reads what happened before it: the day's record is restored from
// the as-run log at start.
//
//     connect(&hub, &EventHub::published, this, [](const belvox::Event &e) { ... });
//     for (const Event &e : hub.eventsOf(clock.today())) ...
class EventHub : public QObject
{
    Q_OBJECT
public:
    explicit EventHub(const Clock &clock, QObject *parent = nullptr);

    // Tells every follower, in the order they connected. `at` is the clock's now and `day`
    // the date of `at`, where the publisher left them empty.
    void publish(Event event);

    // What was told on a day, oldest first (restored, then published this run); empty for
    // any day but the last one an event was published or restored for.
    QList<Event> eventsOf(const QDate &day) const;
    // The record of a day as an earlier run left it, put before what this run publishes.
    void restore(const QDate &day, const QList<Event> &events);

signals:
    void published(const belvox::Event &event);

private:
    const Clock &m_clock;
    QDate m_day;
    QList<Event> m_events;
};

} // namespace belvox
