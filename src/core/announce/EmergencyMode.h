#pragma once

#include "Announcement.h"
#include "store/Result.h"
#include "store/Settings.h"

#include <QDateTime>
#include <QObject>

#include <memory>

namespace belvox {

class Clock;
class EventHub;
class PriorityLane;
class Scheduler;
class SpeechSynth;
class TodaySchedule;
class WallClockTimer;

// The lockdown: started by one deliberate action, it plays its message at once and again every
// few minutes, holds the schedule (each programme due meanwhile is logged as held) and keeps
// everything else silent, until the all-clear, which plays its own message and lets the day go
// on: programmes whose windows are still open start, those whose windows passed are logged as
// skipped because of the emergency.
//
// Its state is stored in the program folder ("emergency.state", replaced in one step and
// flushed to the disk), and taken up at the next start: an emergency outlives a restart of
// the program and of the computer.
//
// Spoken messages are rendered ahead, when the object is made, so that the message sounds
// from a file the moment the emergency starts.
class EmergencyMode : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        const Clock &clock;
        EventHub &events;
        PriorityLane &lane;
        Scheduler &scheduler;
        TodaySchedule &today;
        SpeechSynth &speech;
        Settings::Emergency settings;
        QString programFolder;
    };
    struct State
    {
        bool active = false;
        QDateTime since;
        Origin origin;
    };
    static constexpr const char *MessageTitle = "紧急状态提示";
    static constexpr const char *AllClearTitle = "紧急状态解除";
    // What sounds when a message cannot (no speech, a file that does not play): an alarm tone
    // the program writes itself.
    static constexpr const char *ToneTitle = "紧急提示音";

    explicit EmergencyMode(Deps deps, QObject *parent = nullptr);
    ~EmergencyMode() override;

    // Takes up an emergency stored by an earlier run (before the schedule's first tick).
    void takeUp();

    // Starts it; an error (in Chinese) when one is on already.
    Result<void> start(const Origin &origin);
    // Ends it with the all-clear; an error when none is on.
    Result<void> allClear(const Origin &origin);

    bool active() const { return m_state.active; }
    const State &state() const { return m_state; }
    // When the message is played again; invalid when no emergency is on.
    QDateTime nextRepeat() const;
    // Whether the spoken messages are files already.
    bool messagesReady() const;

    static QString stateFileOf(const QString &programFolder);

signals:
    void changed();

private:
    struct Message
    {
        QString file; // the configured file, or the rendered speech once it is there
        QString text;
        bool rendered = false;
        int ticket = 0;
    };
    void prepare(Message &message, const QString &name);
    void play(const Message &message, const char *title, const Origin &origin);
    void repeat();
    void armRepeat();
    Result<void> store();
    void publishStoreFailure(const QString &error);
    void playTone(const Origin &origin);
    void logSkipped(const QDateTime &since, const QDateTime &until);

    Deps m_d;
    State m_state;
    Message m_message;
    Message m_allClear;
    std::unique_ptr<WallClockTimer> m_repeat;
};

} // namespace belvox
