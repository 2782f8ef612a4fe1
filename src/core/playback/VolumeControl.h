#pragma once

#include "common/VolumeScale.h"

#include <QObject>

namespace belvox {

class OutputVolume;
class Prompts;
class Settings;

// The output volume: the main slider TrackBar1 (0..169, see VolumeScale.h), the channel
// balance (1..26, centre 13) that picks the channels, and the stored slider position
// (Settings::mainVolume).
class VolumeControl : public QObject
{
    Q_OBJECT
public:
    static constexpr int CentreBalance = 13;

    VolumeControl(OutputVolume &output, Prompts &prompts, Settings &settings,
                  QObject *parent = nullptr);

    // The level word: low 16 bits left, high 16 bits right.
    static quint32 levelWord(int left, int right) { return (quint32(right) << 16) | quint32(left); }

    // Write step x 5000 to the left, the right or both channels (the other one silent). A
    // level that cannot be formed or set shows "您执行了非法操作,程序出现异常错误!" (once the
    // running operation has returned) and leaves the output as it was.
    void setVolumeLeft(int step);
    void setVolumeRight(int step);
    void setVolumeBoth(int step);

    // The main slider. setPosition clamps to 0..169 and, when the position changes, applies
    // and stores it as the slider's own change does; positionChanged() lets a slider widget
    // follow.
    int position() const { return m_position; }
    void setPosition(int position);
    // The slider's change: applies the position on the channels the balance picks and keeps
    // it as the main volume (in memory).
    void applyAndStore();
    // Applies a slider position on the channels the balance picks, storing nothing (the
    // start volume of the settings page, the manual player's slider).
    void applyPosition(int position);
    // The level word that applyPosition() would set for a slider position, with the balance
    // as it stands.
    quint32 levelWordFor(int position) const;
    // Moves the slider to a position and applies it once, whether it moved or not, keeping it
    // as the main volume: a programme's volume at its start, the start-up volume.
    void moveAndApply(int position);

    // The balance (1..26): below 13 the left channel alone, above it the right channel alone.
    // Moving it sets the level from the distance to the centre, whatever the main slider
    // shows.
    int balance() const { return m_balance; }
    void setBalance(int balance);

signals:
    void positionChanged(int position);
    void balanceChanged(int balance);

private:
    void setLevels(int left, int right);

    OutputVolume &m_output;
    Prompts &m_prompts;
    Settings &m_settings;
    int m_position = VolumeScale::DefaultPosition;
    int m_balance = CentreBalance;
};

} // namespace belvox
