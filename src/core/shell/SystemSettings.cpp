#include "SystemSettings.h"

#include "store/SqlTime.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSystemSettings, "belvox.settings")

namespace belvox {

namespace {

const QString kTitle = QStringLiteral("Zuruvaved");
const QString kDefaultOffTime = QStringLiteral("20:00:00");

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

bool isOn(const QString &value)
{
    return value == QLatin1String("1");
}

} // namespace

QString SystemSettings::boxName(Box box)
{
    return QStringLiteral("cb%1").arg(int(box) + 1);
}

QString SystemSettings::boxCaption(Box box)
{
    switch (box) {
    case Cb1:
        return QStringLiteral("开机自动启用本软件(要修改注册表有杀毒软件提示时请点允许)");
    case Cb2:
        return QStringLiteral("启动后最小化");
    case Cb3:
        return QStringLiteral("定时关机(24小时制)");
    case Cb4:
        return QStringLiteral("播放一天节目后自动关机");
    case Cb5:
        return QStringLiteral("软件启动时自动设置音量为以下值");
    }
    return {};
}

SystemSettings::SystemSettings(TGlobal &settings, System &system, Prompts &prompts, QObject *parent)
    : QObject(parent), m_settings(settings), m_system(system), m_prompts(prompts)
{
}

void SystemSettings::setStartupVolumeHandler(std::function<void(int)> handler)
{
    m_applyVolume = std::move(handler);
}

void SystemSettings::show()
{
    bool ok = false;
    const int position = m_settings.strposr2.trimmed().toInt(&ok);
    if (!ok)
        qCDebug(lcSystemSettings) << "strposr2 is not a number:" << m_settings.strposr2;

    // Moving the slider runs its change handler, so a stored position that differs from the
    // slider's sets the output volume here.
    if (ok)
        moveTrackBar2(position);
    m_dtp1 = SqlTime::toTime(kDefaultOffTime);
    m_checked[Cb1] = isOn(m_settings.strstart);
    m_checked[Cb2] = isOn(m_settings.strmin);
    m_checked[Cb4] = isOn(m_settings.strover);
    m_checked[Cb3] = isOn(m_settings.stroff);
    m_checked[Cb5] = isOn(m_settings.strvolue);
    const QTime off = SqlTime::toTime(m_settings.strofftime);
    if (off.isValid())
        m_dtp1 = off;
    else
        qCDebug(lcSystemSettings) << "strofftime is not a time:" << m_settings.strofftime;
    if (ok)
        moveTrackBar2(position);
    emit stateChanged();
}

bool SystemSettings::save()
{
    QString error;
    if (!m_system.setAutostart(m_checked[Cb1], &error)) {
        m_prompts.message(kTitle, error.isEmpty() ? QStringLiteral("autostart failed") : error,
                          Prompts::Icon::Error);
        return false;
    }
    m_settings.strstart = flag(m_checked[Cb1]);
    m_settings.strmin = flag(m_checked[Cb2]);
    m_settings.stroff = flag(m_checked[Cb3]);
    m_settings.strover = flag(m_checked[Cb4]);
    m_settings.strvolue = flag(m_checked[Cb5]);
    if (m_checked[Cb3])
        m_settings.strofftime = m_dtp1.toString(QStringLiteral("H:mm:ss"));
    if (!m_settings.save()) {
        m_prompts.message(kTitle, m_settings.lastError(), Prompts::Icon::Error);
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

void SystemSettings::setDtp1(const QTime &time)
{
    const QTime t = SqlTime::wholeSeconds(time);
    if (!t.isValid() || t == m_dtp1)
        return;
    m_dtp1 = t;
    emit stateChanged();
}

void SystemSettings::setTrackBar2(int position)
{
    if (moveTrackBar2(position))
        emit stateChanged();
}

bool SystemSettings::moveTrackBar2(int position)
{
    position = qBound(0, position, TrackBar2Max);
    if (position == m_trackBar2)
        return false;
    m_trackBar2 = position;
    if (m_applyVolume)
        m_applyVolume(position);
    m_settings.strposr2 = QString::number(position);
    return true;
}

} // namespace belvox
