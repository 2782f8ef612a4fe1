#pragma once

namespace belvox::VolumeScale {

// Every volume slider of the program runs from 0 to 169 in steps of 13 positions: the step
// (position div 13, 0..13) sets each channel to step x 5000, so 169 gives 65000 and a
// position below 13 is silence.
constexpr int MaxPosition = 169;
constexpr int DefaultPosition = 85;
constexpr int PositionsPerStep = 13;
constexpr int LevelPerStep = 5000;

constexpr int stepOf(int position)
{
    return position / PositionsPerStep;
}

// The slider position for a programme's volume in percent: int(int(percent) / 100 x 169),
// in floating point on purpose (50 % gives 84, not 85).
constexpr int positionForPercent(double percent)
{
    return int(double(int(percent)) / 100.0 * MaxPosition);
}

constexpr bool isPosition(int position)
{
    return position >= 0 && position <= MaxPosition;
}

} // namespace belvox::VolumeScale
