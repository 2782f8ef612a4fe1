#pragma once

#include "store/Programme.h"

#include <QObject>
#include <QSet>

#include <optional>

namespace belvox {

class AsRunLog;
class ManualControl;
class Scheduler;

// Where the playing facilities report what went wrong after a call had returned (a file that
// would not decode, a stream that does not connect or breaks off). The failure is put to the
// programme on air (the scheduler's, else the one played by hand) and logged with its timetable
// and programme names, once per cause while that programme is on air: a stream that is tried
// again every few seconds gives one line, not one per attempt.
//
// The line's source says what failed: the programme's own source (its file, its stream, or
// a folder or a list that gave nothing to play), after which it has no sound, or one file of
// a folder or a list, after which the next file plays.
class OnAirFailures : public QObject
{
    Q_OBJECT
public:
    OnAirFailures(Scheduler &scheduler, ManualControl &manual, AsRunLog &log,
                  QObject *parent = nullptr);

    // A facility's report: the file or address, and what happened.
    void report(const QString &source, const QString &detail);
    // The source on air gave nothing more to play: a folder search that found nothing, or a
    // list whose every file failed. Said once per programme on air, and not after its own
    // source was already reported.
    void reportNothingToPlay(const QString &source, const QString &detail);
    // The stream on air sounds again after a failure: logged as "recover", so that the
    // programme no longer reads as failed.
    void streamPlaysAgain(const QString &url);

    // The cause in the operator's words, and the key by which a repeat is known.
    static QString causeOf(const QString &source);

private:
    std::optional<Programme> onAir() const;
    void forgetOnAir();

    Scheduler &m_scheduler;
    ManualControl &m_manual;
    AsRunLog &m_log;
    QSet<QString> m_logged;
    // The programme on air lost its own source (no sound since).
    bool m_sourceFailed = false;
};

} // namespace belvox
