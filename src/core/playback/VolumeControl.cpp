/*
 * Turns slider positions and the channel balance into a 32-bit level word and writes it to the
 * output volume. A position becomes a step through VolumeScale::stepOf. The balance decides
 * whether the left, the right or both channels carry the level; a channel that is not picked is
 * set to 0. Every write goes through setLevels, which logs and posts a deferred error prompt
 * instead of changing the output when a write cannot be made. applyAndStore also copies the
 * position into Settings::mainVolume.
 */
#include "VolumeControl.h"

#include "ports/Media.h"
#include "ports/Prompts.h"
#include "store/Settings.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlayback)

namespace belvox {

VolumeControl::VolumeControl(OutputVolume &output, Prompts &prompts, Settings &settings,
                             QObject *parent)
    : QObject(parent), m_output(output), m_prompts(prompts), m_settings(settings)
{
}

void VolumeControl::setLevels(int left, int right)
{
    // Each channel must fit its 16-bit half of the level word; a level outside 0..0xFFFF never
    // reaches setLevelWord.
    const bool formed = left >= 0 && left <= 0xFFFF && right >= 0 && right <= 0xFFFF;
    if (formed && m_output.setLevelWord(levelWord(left, right)))
        return;
    qCDebug(lcPlayback) << "cannot set the output levels" << left << right;
    // The start of a programme sets its volume from inside the start tick.
    m_prompts.messageLater(this, QStringLiteral("提示信息"),
                           QStringLiteral("您执行了非法操作,程序出现异常错误!"),
                           Prompts::Icon::Information);
}

void VolumeControl::setVolumeLeft(int step)
{
    setLevels(step * VolumeScale::LevelPerStep, 0);
}

void VolumeControl::setVolumeRight(int step)
{
    setLevels(0, step * VolumeScale::LevelPerStep);
}

void VolumeControl::setVolumeBoth(int step)
{
    setLevels(step * VolumeScale::LevelPerStep, step * VolumeScale::LevelPerStep);
}

void VolumeControl::setPosition(int position)
{
    position = std::clamp(position, 0, VolumeScale::MaxPosition);
    // The clamp comes before this comparison, so asking for more than MaxPosition while already
    // there applies nothing; moveAndApply applies in that case.
    if (position == m_position)
        return;
    m_position = position;
    emit positionChanged(m_position);
    applyAndStore();
}

void VolumeControl::applyPosition(int position)
{
    const int step = VolumeScale::stepOf(position);
    if (m_balance < CentreBalance)
        setVolumeLeft(step);
    else if (m_balance > CentreBalance)
        setVolumeRight(step);
    else
        setVolumeBoth(step);
}

quint32 VolumeControl::levelWordFor(int position) const
{
    // Follows applyPosition's channel choice, but clamps the position first and only builds the
    // word.
    const int level = VolumeScale::stepOf(std::clamp(position, 0, VolumeScale::MaxPosition)) *
                      VolumeScale::LevelPerStep;
    if (m_balance < CentreBalance)
        return levelWord(level, 0);
    if (m_balance > CentreBalance)
        return levelWord(0, level);
    return levelWord(level, level);
}

void VolumeControl::applyAndStore()
{
    applyPosition(m_position);
    // Stored even when setLevels failed, so the kept volume can differ from what the output
    // carries.
    m_settings.mainVolume = m_position;
}

void VolumeControl::moveAndApply(int position)
{
    position = std::clamp(position, 0, VolumeScale::MaxPosition);
    if (position != m_position) {
        m_position = position;
        emit positionChanged(m_position);
    }
    applyAndStore();
}

void VolumeControl::setBalance(int balance)
{
    balance = std::clamp(balance, 1, 2 * CentreBalance);
    if (balance != m_balance) {
        m_balance = balance;
        emit balanceChanged(m_balance);
    }
    // Applied even when the balance did not change. The step is the distance from the centre:
    // balance 1 gives step 12 on the left, 13 gives step 13 on both, and 26 gives step 13 on the
    // right.
    if (balance < CentreBalance)
        setVolumeLeft(CentreBalance - balance);
    else if (balance == CentreBalance)
        setVolumeBoth(CentreBalance);
    else
        setVolumeRight(balance - CentreBalance);
}

} // namespace belvox
