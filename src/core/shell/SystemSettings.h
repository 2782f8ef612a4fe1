#pragma once

#include "ports/Prompts.h"
#include "ports/System.h"
#include "store/Settings.h"

#include <QObject>
#include <QTime>

#include <array>
#include <functional>

namespace belvox {

// The group "系统参数设置" of the page "系统设置": five options, the shutdown time and the
// start-up volume, as state that the window shows and edits. The window mirrors the state into
// its controls on stateChanged() and passes the operator's changes back through the setters.
class SystemSettings : public QObject
{
    Q_OBJECT
public:
    // The check boxes, top to bottom.
    enum Box { Cb1, Cb2, Cb3, Cb4, Cb5 };
    static constexpr int BoxCount = 5;
    // The slider's range: one volume step per 13 positions.
    static constexpr int TrackBar2Max = 169;
    // Where the slider stands before the page is first shown.
    static constexpr int TrackBar2DesignPosition = 85;

    // "cb1" ... "cb5", the object names of the window's check boxes.
    static QString boxName(Box box);
    static QString boxCaption(Box box);

    SystemSettings(TGlobal &settings, System &system, Prompts &prompts, QObject *parent = nullptr);

    // Sets the output volume from a slider position, as the main volume slider does with its own
    // position (the step is position div 13). Called whenever TrackBar2 moves.
    void setStartupVolumeHandler(std::function<void(int position)> handler);

    // Fills the group from the settings; runs each time the page becomes the active page.
    void show();
    // "保存": writes the autostart entry and the settings file; true when both were written.
    bool save();

    bool isChecked(Box box) const { return m_checked[box]; }
    // Ticking cb3 enables dtp1 and ticking cb5 enables TrackBar2; unticking disables them.
    void setChecked(Box box, bool checked);

    QTime dtp1() const { return m_dtp1; }
    void setDtp1(const QTime &time);
    bool dtp1Enabled() const { return m_checked[Cb3]; }

    int trackBar2() const { return m_trackBar2; }
    // The slider's change: when the position differs, applies it to the output volume and keeps
    // it in strposr2 (in memory; the file gets it at the next save).
    void setTrackBar2(int position);
    bool trackBar2Enabled() const { return m_checked[Cb5]; }

signals:
    void stateChanged();

private:
    bool moveTrackBar2(int position);

    TGlobal &m_settings;
    System &m_system;
    Prompts &m_prompts;
    std::function<void(int)> m_applyVolume;
    std::array<bool, BoxCount> m_checked{};
    QTime m_dtp1{20, 0, 0};
    int m_trackBar2 = TrackBar2DesignPosition;
};

} // namespace belvox
