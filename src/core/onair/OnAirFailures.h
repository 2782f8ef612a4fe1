#pragma once

#include "store/Programme.h"

#include <QObject>
#include <QSet>

#include <optional>

namespace belvox {

class EventHub;
class ManualControl;
class Scheduler;

// Where the playing facilities report what went wrong after a call had returned (a file that
// would not decode, a stream that does not connect or breaks off). The failure is put to the
// programme on air (the scheduler's, else the one played by hand) and told as a failure of that
// programme, once per cause while it is on air: a stream that is tried again every few seconds
// gives one failure, not one per attempt.
class OnAirFailures : public QObject
{
    Q_OBJECT
public:
    OnAirFailures(Scheduler &scheduler, ManualControl &manual, EventHub &events,
                  QObject *parent = nullptr);

    // A facility's report: the file or address, and what happened.
    void report(const QString &source, const QString &detail);
    // A folder whose search finished after its programme's start gave nothing to play.
    void reportNothingToPlay(const QString &source);

    // The cause in the operator's words, and the key by which a repeat is known.
    static QString causeOf(const QString &source);

private:
    std::optional<Programme> onAir() const;

    Scheduler &m_scheduler;
    ManualControl &m_manual;
    EventHub &m_events;
    QSet<QString> m_logged;
};

} // namespace belvox
