#pragma once

#include "events/Event.h"
#include "store/Result.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace belvox {

class DayBuilder;
class EmergencyMode;
class PriorityLane;
class EventHub;
class FailureNotices;
class ManualControl;
class OnAirStatus;
class ProgrammeStates;
class Scheduler;
class SoundOutput;
class TodayHeader;
class TodaySchedule;
class VolumeControl;

// What a site shows of its day and what may be done to it from afar, in one place: a snapshot
// of everything today's page tells (header, banner and its warning lines, every row with its
// state and reason, the failure strip, the manual control's state, the volume), signals when
// it changes and when something happens, and the operator's actions through the same calls the
// window makes. It follows the events the window's rows and strip follow, as they are
// published, so that it is never behind the window. The web console and the status row a site
// publishes for its district read it; it knows nothing of either.
class SiteState : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        TodayHeader &header;
        TodaySchedule &today;
        Scheduler &scheduler;
        ManualControl &manual;
        DayBuilder &days;
        VolumeControl &volume;
        OnAirStatus &onAir;
        ProgrammeStates &states;
        FailureNotices &notices;
        EventHub &events;
        // Whether sound reaches a device; none: not watched.
        SoundOutput *soundOutput = nullptr;
        // The lockdown and the announcements; none: not offered from afar.
        EmergencyMode *emergency = nullptr;
        PriorityLane *lane = nullptr;
    };

    // Who asks for an action, for the as-run log.
    struct Actor
    {
        QString user;
        QString address;
    };

    explicit SiteState(Deps deps, QObject *parent = nullptr);

    // The whole state as the console's API gives it. "banner" and "clock" change every second;
    // the rest when something happens.
    QJsonObject snapshot() const;
    QJsonObject bannerPart() const;
    // The failure strip's lines and how many failures wait to be acknowledged.
    QStringList failureLines() const;
    int failureCount() const;

    // A warning line of the banner ("sound", "database", "schedule"), as the window shows it:
    // the sound output's and the server's come by themselves; empty text takes it away.
    void setWarning(const QString &cause, const QString &text);
    QMap<QString, QString> warnings() const { return m_warnings; }

    // The operator's actions. Each is written to the as-run log with the user and his address
    // before it is carried out; a refusal says why in the operator's words.
    Result<void> playNow(int iid, const Actor &actor);
    void stopManualPlay(const Actor &actor);
    Result<void> setAutoPlay(bool on, const Actor &actor);
    // Silence at once: the manual play stops and automatic play is switched off (which cuts
    // the programme on air short), so that nothing starts by itself until it is switched on.
    void stopAll(const Actor &actor);
    Result<void> setVolume(int position, const Actor &actor);
    Result<void> rebuild(const Actor &actor);
    void acknowledgeFailures(const Actor &actor);
    // The lockdown and its all-clear, as the window's button starts and ends them; `how` says
    // the way the request came ("远程控制台", "签名调用").
    Result<void> startEmergency(const Actor &actor, const QString &how);
    Result<void> endEmergency(const Actor &actor, const QString &how);
    // A text spoken on the priority lane (below the emergency's priority).
    Result<void> announce(const QString &text, int priority, const Actor &actor,
                          const QString &how);
    // {"active", "since", "who", "from", "nextRepeat", "announcement"} for the page.
    QJsonObject emergencyPart() const;
    // A console action that changes nothing of the day (a login, a user added): logged alone.
    void logConsoleAction(const Actor &actor, const QString &what) { logAction(actor, what); }

signals:
    // Something other than the clock and the banner changed (rows, states, failures, manual
    // control, volume, warnings).
    void changed();
    // The banner or the clock changed (every second).
    void bannerChanged();
    // Something happened, as the as-run log writes it: "start", "end", "failure", "skip",
    // "manual-start", "manual-stop", "rebuild", "check", "reconnect", "console", ... ("outage"
    // for the failure of a server that cannot be reached), with the programme and its row's
    // iid where there is one. Told after the rows, states and failures have taken it.
    void happened(const QJsonObject &event);

private:
    void logAction(const Actor &actor, const QString &what);
    void take(const Event &event);

    Deps m_d;
    QMap<QString, QString> m_warnings;
};

} // namespace belvox
