#pragma once

#include <QObject>

namespace belvox {

class OutputVolume;
class Prompts;
class TGlobal;

// The output volume: the main slider TrackBar1 (0..169), its steps (position div 13, level
// step x 5000 per channel, 65000 at most), the channel balance (1..26, centre 13) that picks
// the channels, and the stored position strposr.
class VolumeControl : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxPosition = 169;
    static constexpr int DesignPosition = 85;
    static constexpr int CentreBalance = 13;
    static constexpr int LevelPerStep = 5000;

    VolumeControl(OutputVolume &output, Prompts &prompts, TGlobal &settings,
                  QObject *parent = nullptr);

    static int volumeStep(int position) { return position / 13; }
    // The slider position for a programme's volume in percent: int(int(yldx) / 100 * 169).
    static int positionForPercent(double yldx);
    // The level word: low 16 bits left, high 16 bits right.
    static quint32 levelWord(int left, int right) { return (quint32(right) << 16) | quint32(left); }

    // Write step x 5000 to the left, the right or both channels (the other one silent). A
    // level that cannot be formed or set shows "您执行了非法操作,程序出现异常错误!" and
    // leaves the output as it was.
    void setVolumeLeft(int step);
    void setVolumeRight(int step);
    void setVolumeBoth(int step);

    // TrackBar1. setPosition clamps to 0..169 and, when the position changes, runs
    // TrackBar1Change as the slider does; positionChanged() lets a slider widget follow.
    int position() const { return m_position; }
    void setPosition(int position);
    // The slider's change handler: applies the position on the channels the balance picks
    // and stores it in strposr (in memory).
    void TrackBar1Change();
    // Applies a slider position on the channels the balance picks, storing nothing (the
    // manual player's slider).
    void applyPosition(int position);
    // A programme's volume: moves the slider to positionForPercent(yldx) and runs
    // TrackBar1Change once more.
    void applyProgrammeVolume(double yldx);

    // The control window's balance slider (1..26): below 13 the left channel alone, above
    // it the right channel alone. Moving it sets the level from the distance to the centre,
    // whatever the main slider shows.
    int balance() const { return m_balance; }
    void setBalance(int balance);

signals:
    void positionChanged(int position);
    void balanceChanged(int balance);

private:
    void setLevels(int left, int right);

    OutputVolume &m_output;
    Prompts &m_prompts;
    TGlobal &m_settings;
    int m_position = DesignPosition;
    int m_balance = CentreBalance;
};

} // namespace belvox
