#pragma once

#include <QDateTime>
#include <QTime>

namespace belvox {

// A change to today's schedule that is already made in memory and that the database has still
// to take. Plain data, so that the queue of them can be kept on disk (the journal of
// writes a server has still to take, see LocalScheduleCopy).
struct ScheduleWrite
{
    enum class Kind {
        // The end of a programme: it, and every programme still to play that starts earlier
        // (strictly), become played ("Y" / "已播放").
        MarkPlayed,
    };
    Kind kind = Kind::MarkPlayed;
    int iid = 0;
    // The ended programme's start; invalid when its row was gone (nothing earlier is marked).
    QTime start;
    // When the change was made.
    QDateTime madeAt;
};

inline bool operator==(const ScheduleWrite &a, const ScheduleWrite &b)
{
    return a.kind == b.kind && a.iid == b.iid && a.start == b.start && a.madeAt == b.madeAt;
}

} // namespace belvox
