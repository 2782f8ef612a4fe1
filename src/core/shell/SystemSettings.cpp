/*
 * Holds the edit state of the system settings group: show() copies the stored Settings into the
 * check box array, m_offTime and m_startVolume, the setters change that state and emit
 * stateChanged() only on a real change, and save() writes it back once the autostart entry is set.
 * The start volume differs: each slider move goes straight to the volume handler and into
 * m_settings.startVolume.
 */
#include "SystemSettings.h"

#include "common/AppTitle.h"
#include "ports/Prompts.h"
#include "ports/System.h"
#include "store/Settings.h"
#include "store/SqlTime.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSystemSettings, "belvox.settings")

namespace belvox {

QString SystemSettings::boxName(Box box)
{
    // Box values count from 0, so Autostart gives "cb1" and PresetStartVolume gives "cb5".
    return QStringLiteral("cb%1").arg(int(box) + 1);
}

QString SystemSettings::boxCaption(Box box)
{
    switch (box) {
    case Autostart:
        return QStringLiteral("开机自动启用本软件(要修改注册表有杀毒软件提示时请点允许)");
    case StartHidden:
        return QStringLiteral("启动后最小化");
    case TimedShutdown:
        return QStringLiteral("定时关机(24小时制)");
    case ShutdownAfterDay:
        return QStringLiteral("播放一天节目后自动关机");
    case PresetStartVolume:
        return QStringLiteral("软件启动时自动设置音量为以下值");
    }
    // Reached only for a value outside the enum, which gets an empty caption.
    return {};
}

SystemSettings::SystemSettings(Settings &settings, System &system, Prompts &prompts,
                               QObject *parent)
    : QObject(parent), m_settings(settings), m_system(system), m_prompts(prompts)
{
}

void SystemSettings::setStartVolumeHandler(std::function<void(int)> handler)
{
    m_applyVolume = std::move(handler);
}

void SystemSettings::show()
{
    // Moving the slider runs its change handler, so a stored position that differs from the
    // slider's sets the output volume here.
    const int position = m_settings.startVolume;
    moveStartVolume(position);
    m_checked[Autostart] = m_settings.autostart;
    m_checked[StartHidden] = m_settings.startHidden;
    m_checked[ShutdownAfterDay] = m_settings.shutdownAfterDay;
    m_checked[TimedShutdown] = m_settings.timedShutdown;
    m_checked[PresetStartVolume] = m_settings.presetStartVolume;
    if (m_settings.offTime.isValid()) {
        m_offTime = m_settings.offTime;
    } else {
        // A stored time that does not parse shows as 20:00, the member's default, and is logged
        // only at debug level.
        m_offTime = QTime(20, 0, 0);
        qCDebug(lcSystemSettings) << "the shutdown time is not a time:"
                                  << m_settings.storedText(QStringLiteral("strofftime"));
    }
    moveStartVolume(position);
    emit stateChanged();
}

bool SystemSettings::save()
{
    QString error;
    // Autostart goes first: when the system refuses it, no check box reaches the settings and no
    // file is written.
    if (!m_system.setAutostart(m_checked[Autostart], &error)) {
        m_prompts.message(applicationTitle(),
                          error.isEmpty() ? QStringLiteral("autostart failed") : error,
                          Prompts::Icon::Error);
        return false;
    }
    m_settings.autostart = m_checked[Autostart];
    m_settings.startHidden = m_checked[StartHidden];
    m_settings.timedShutdown = m_checked[TimedShutdown];
    m_settings.shutdownAfterDay = m_checked[ShutdownAfterDay];
    m_settings.presetStartVolume = m_checked[PresetStartVolume];
    // With timed shutdown unticked, the stored shutdown time is left as it was.
    if (m_checked[TimedShutdown])
        m_settings.offTime = m_offTime;
    // If writing the file fails, the Settings object still holds the new values in memory.
    if (const Result<void> saved = m_settings.save(); !saved) {
        m_prompts.message(applicationTitle(), saved.error(), Prompts::Icon::Error);
        return false;
    }
    m_prompts.notice(QStringLiteral("数据保存成功！"));
    return true;
}

void SystemSettings::setChecked(Box box, bool checked)
{
    if (m_checked[box] == checked)
        return;
    m_checked[box] = checked;
    emit stateChanged();
}

void SystemSettings::setOffTime(const QTime &time)
{
    const QTime t = SqlTime::wholeSeconds(time);
    // Invalid input is ignored, and a time that equals the current one after trimming to whole
    // seconds raises no signal.
    if (!t.isValid() || t == m_offTime)
        return;
    m_offTime = t;
    emit stateChanged();
}

void SystemSettings::setStartVolume(int position)
{
    if (moveStartVolume(position))
        emit stateChanged();
}

bool SystemSettings::moveStartVolume(int position)
{
    // Positions out of range are clamped, so -5 becomes 0; a clamped value equal to the current
    // one runs neither the handler nor the store.
    position = qBound(0, position, VolumeScale::MaxPosition);
    if (position == m_startVolume)
        return false;
    m_startVolume = position;
    if (m_applyVolume)
        m_applyVolume(position);
    m_settings.startVolume = position;
    return true;
}

} // namespace belvox
