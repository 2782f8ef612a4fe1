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
//
// The failure's source says what failed: the programme's own source (its file, its stream, or
// a folder or a list that gave nothing to play), after which it has no sound, or one file of
// a folder or a list, after which the next file plays.
class OnAirFailures : public QObject
{
    Q_OBJECT
public:
    OnAirFailures(Scheduler &scheduler, ManualControl &manual, EventHub &events,
                  QObject *parent = nullptr);

    // A facility's report: the file or address, and what happened.
    void report(const QString &source, const QString &detail);
    // The source loaded last gave nothing to play after all: a folder whose search finished
    // after its programme's start found nothing, or every file of a folder or a list failed.
    // Put to the programme on air when that is its source, once, and not after its own source
    // was already reported.
    void reportNothingToPlay(const QString &source, bool everyFileFailed = false);
    // The stream on air sounds again after a failure: told as a recovery, so that the
    // programme no longer reads as failed.
    void streamPlaysAgain(const QString &url);

    // The cause in the operator's words, and the key by which a repeat is known.
    static QString causeOf(const QString &source);

private:
    std::optional<Programme> onAir() const;
    void forgetOnAir();

    Scheduler &m_scheduler;
    ManualControl &m_manual;
    EventHub &m_events;
    QSet<QString> m_logged;
    // The programme on air lost its own source (no sound since).
    bool m_sourceFailed = false;
};

} // namespace belvox
