#pragma once

#include "common/VolumeScale.h"

#include <QObject>
#include <QTime>

#include <array>
#include <functional>

namespace belvox {

class Prompts;
class Settings;
class System;

// The group "系统参数设置" of the page "系统设置": five options, the shutdown time and the
// start volume, as state that the window shows and edits. The window mirrors the state into its
// controls on stateChanged() and passes the operator's changes back through the setters.
class SystemSettings : public QObject
{
    Q_OBJECT
public:
    // The check boxes, top to bottom.
    enum Box { Autostart, StartHidden, TimedShutdown, ShutdownAfterDay, PresetStartVolume };
    static constexpr int BoxCount = 5;

    // "cb1" ... "cb5", the object names of the window's check boxes.
    static QString boxName(Box box);
    static QString boxCaption(Box box);

    SystemSettings(Settings &settings, System &system, Prompts &prompts, QObject *parent = nullptr);

    // Sets the output volume from a slider position, as the main volume slider does with its own
    // position. Called whenever the start volume slider moves.
    void setStartVolumeHandler(std::function<void(int position)> handler);

    // The settings file's values (the console's group of the page writes its own keys).
    Settings &settings() { return m_settings; }

    // Fills the group from the settings; runs each time the page becomes the active page.
    void show();
    // "保存": writes the autostart entry and the settings file; true when both were written.
    bool save();

    bool isChecked(Box box) const { return m_checked[box]; }
    // Ticking timed shutdown enables the shutdown time, ticking the preset start volume enables
    // its slider; unticking disables them.
    void setChecked(Box box, bool checked);

    QTime offTime() const { return m_offTime; }
    void setOffTime(const QTime &time);
    bool offTimeEnabled() const { return m_checked[TimedShutdown]; }

    int startVolume() const { return m_startVolume; }
    // The slider's change: when the position differs, applies it to the output volume and keeps
    // it as the start volume (in memory; the file gets it at the next save).
    void setStartVolume(int position);
    bool startVolumeEnabled() const { return m_checked[PresetStartVolume]; }

signals:
    void stateChanged();

private:
    bool moveStartVolume(int position);

    Settings &m_settings;
    System &m_system;
    Prompts &m_prompts;
    std::function<void(int)> m_applyVolume;
    std::array<bool, BoxCount> m_checked{};
    QTime m_offTime{20, 0, 0};
    int m_startVolume = VolumeScale::DefaultPosition;
};

} // namespace belvox
