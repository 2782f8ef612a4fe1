#pragma once

#include <QDateTime>

namespace belvox {

// When a programme's sound begins and ends, as moments of the wall clock. The first sample
// leaves the sink at `start` when that moment is still ahead once the sound is ready, and at
// once when it has passed; all sound stops at `end`. An invalid moment sets no bound.
struct SoundWindow
{
    QDateTime start;
    QDateTime end;

    bool isEmpty() const { return !start.isValid() && !end.isValid(); }
    friend bool operator==(const SoundWindow &, const SoundWindow &) = default;
};

} // namespace belvox
