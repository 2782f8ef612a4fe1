#pragma once

#include "Announcement.h"

#include <QList>
#include <QObject>
#include <QSet>

#include <optional>

namespace belvox {

class AnnouncementOutput;
class Clock;
class EventHub;
class InterruptibleSound;
class Scheduler;
class SpeechSynth;

// The lane above the schedule: announcements interrupt whatever sounds (a programme, the
// track player, the manual player) at once, play on their own player at their own level, one
// after another by priority, and what they interrupted goes on after the last of them.
// Meanwhile the scheduler starts nothing; a programme due then starts after them while its
// window is still open.
//
// In a lockdown the lane keeps everything interrupted and the schedule held between its
// messages, until the lockdown is lifted.
//
// A spoken announcement is rendered into a wave file before it airs, off this thread; an
// announcement at the emergency's priority cuts a lesser one short (it is played again after).
class PriorityLane : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        const Clock &clock;
        EventHub &events;
        Scheduler &scheduler;
        AnnouncementOutput &output;
        SpeechSynth &speech;
        // Where spoken texts are rendered.
        QString speechFolder;
    };

    explicit PriorityLane(Deps deps, QObject *parent = nullptr);
    ~PriorityLane() override;

    // What it stops for an announcement; they must outlive the lane or be removed first.
    void addSource(InterruptibleSound *source);
    void removeSource(InterruptibleSound *source);

    // Queues an announcement and returns its id; what sounds is interrupted at once.
    int enqueue(Announcement announcement);
    // Drops the waiting announcements of a title, and stops the one on the air when it has
    // that title (what waits next plays at once).
    void drop(const QString &title);

    // Something began to sound (the operator pressed play): while the lane holds everything,
    // it is stopped again at once.
    void soundStarted();

    void setLockdown(bool on);
    bool lockdown() const { return m_lockdown; }

    const std::optional<Announcement> &onAir() const { return m_onAir; }
    QList<Announcement> waiting() const;
    bool idle() const { return !m_onAir && m_queue.isEmpty(); }

    // The level word of a volume in percent, on both channels.
    static quint32 levelWordOf(int percent);

signals:
    void changed();
    // The announcement's sound has begun.
    void sounding(const belvox::Announcement &announcement);
    // It has ended: played to its end (ok), or it could not be played or broke off (one that
    // drop() stopped is not told).
    void ended(const belvox::Announcement &announcement, bool ok);

private:
    struct Entry
    {
        Announcement announcement;
        bool ready = false;
    };
    void insert(Entry entry);
    void pump();
    void interruptSources();
    void resumeSources();
    void updateHold();
    void rendered(int ticket, bool ok, const QString &detail);
    void onAirEnded(bool ok, const QString &detail);
    void publish(const Announcement &a, const QString &detail, const QString &cause = {});

    Deps m_d;
    QList<InterruptibleSound *> m_sources;
    QList<InterruptibleSound *> m_interrupted;
    // The files the lane spoke texts into itself, removed once played.
    QSet<QString> m_ownFiles;
    QList<Entry> m_queue;
    std::optional<Announcement> m_onAir;
    bool m_lockdown = false;
    int m_nextId = 1;
};

} // namespace belvox
