#pragma once

#include "store/Programme.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <memory>

namespace belvox {

class Clock;
class EventHub;
class SongLists;
class SourceLoader;
class StreamProbe;
class TodaySchedule;
class WallClockTimer;

// Checks the sources of today's programmes before they are due, so that the operator can mend
// a missing file or a dead stream before the bell: every programme still to come whenever
// today's schedule is built (and at start-up), and each one again ten minutes before it
// starts. The checks run on worker threads, never on the window's (and the scheduler's)
// thread. A problem is told as a check event with its cause, and so is a source that passes again
// after a problem; ProgrammeStates shows them on the row.
class PreAirCheck : public QObject
{
    Q_OBJECT
public:
    static constexpr int LeadMinutes = 10;
    static constexpr int StreamTimeoutMs = 5000;

    struct Deps
    {
        const Clock &clock;
        TodaySchedule &today;
        SongLists &songLists;
        const SourceLoader &paths; // resolves relative sources against the program folder
        StreamProbe *probe;        // none: broadcast addresses are not checked
        EventHub &events;
    };

    explicit PreAirCheck(Deps deps, QObject *parent = nullptr);
    ~PreAirCheck() override;

    // Checks every programme still to come.
    void checkAll();
    // Checks the programmes that start within the lead time and were not checked for it yet;
    // the timer does this by itself.
    void checkDue();

    // Checks are under way.
    bool isBusy() const { return m_pending > 0; }
    // The problem found by the last check of a programme's source; empty when it passed or was
    // not checked.
    QString problemOf(const Programme &programme) const;

signals:
    // The results of a round of checks are in (and logged).
    void checked();

private:
    void scheduleChanged();
    void check(const QList<Programme> &programmes);
    void report(const QList<Programme> &programmes, const QString &problem);
    void armTimer();
    static QString keyOf(const Programme &p);

    Deps m_d;
    // For the next check ahead, a moment of the wall clock (never one already passed).
    std::unique_ptr<WallClockTimer> m_timer;
    QSet<int> m_rowsSeen;
    QSet<int> m_checkedAhead;
    // By programme (timetable, name, source): the problem last found, empty when it passed.
    QHash<QString, QString> m_problems;
    int m_pending = 0;
    QThreadPool m_pool;
};

} // namespace belvox
