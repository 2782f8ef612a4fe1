#pragma once

#include "Programme.h"
#include "Result.h"
#include "ScheduleWrite.h"

#include <QDate>
#include <QList>
#include <QString>

namespace belvox {

// What a program on a server keeps of today's schedule in its own program folder, so that it
// plays on while the server cannot be reached, also across a restart:
//
// - the journal "dat/schedule-writes.journal": the marks the server has still to take, in the
//   order they were made, for the day whose rows they mark. Rewritten whole (DurableFile) at
//   every change, so that a crash leaves the old journal or the new one.
// - the copy "dat/today-schedule.json": today's rows as last read from the server (with the
//   marks made since), for a start while the server is down.
class LocalScheduleCopy
{
public:
    explicit LocalScheduleCopy(const QString &programFolder);

    QString journalPath() const { return m_journalPath; }
    QString snapshotPath() const { return m_snapshotPath; }

    struct Journal
    {
        QDate day;
        QList<ScheduleWrite> writes;
    };
    // Writes the journal; an empty list removes it.
    Result<void> saveJournal(const QDate &day, const QList<ScheduleWrite> &writes);
    // The journal; no writes when there is none. Fails on a file that does not read as one
    // (it is left as it is for a person to look at).
    Result<Journal> readJournal() const;

    struct Snapshot
    {
        QDate day;
        QString timetable;
        QList<Programme> rows;
    };
    Result<void> saveSnapshot(const Snapshot &snapshot);
    // The copy; fails when there is none or it does not read.
    Result<Snapshot> readSnapshot() const;

private:
    QString m_journalPath;
    QString m_snapshotPath;
};

} // namespace belvox
