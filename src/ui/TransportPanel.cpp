/*
 * Builds the track player's control panel and mirrors the player's state into it. Each button
 * calls the TrackPlayer directly. Each change the player reports runs refresh, which rewrites the
 * times, the gauge and the button caption colours. The volume slider and VolumeControl follow each
 * other both ways, with signal blockers keeping one side's update from echoing back into the
 * other. Player errors are reported through a queued connection, so the message box opens after
 * the call that caused it has returned.
 */
#include "TransportPanel.h"

#include "ErrorReport.h"
#include "Look.h"
#include "common/VolumeScale.h"
#include "playback/Playback.h"
#include "playback/TimeText.h"
#include "playback/TrackPlayer.h"
#include "playback/VolumeControl.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace belvox {

namespace {

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    // The minimum width fits the caption plus 36 pixels for the frame and padding.
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(caption) + 36);
    // Qt::TabFocus means a click does not take focus. Pressing a button therefore leaves keyboard
    // focus on the play list or a time box, where PlayerKeys listens.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// Read-only boxes sized to fit "00:00:00" plus 24 pixels; refresh fills them and PlayerKeys
// watches them.
QLineEdit *makeTimeBox(QWidget *parent, const char *name)
{
    auto *e = new QLineEdit(QStringLiteral("00:00:00"), parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(true);
    e->setAlignment(Qt::AlignCenter);
    e->setFixedWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 24);
    return e;
}

} // namespace

TransportPanel::TransportPanel(Playback &playback, Prompts &prompts, QWidget *parent)
    : QFrame(parent), m_playback(playback), m_prompts(prompts)
{
    setObjectName(QStringLiteral("Panel1"));
    setFrameShape(QFrame::StyledPanel);

    m_play = makeButton(this, "BitBtn2", QStringLiteral("播放"));
    m_pause = makeButton(this, "BitBtn3", QStringLiteral("暂停"));
    m_stop = makeButton(this, "BitBtn4", QStringLiteral("结束"));
    m_previous = makeButton(this, "BitBtn29", QStringLiteral("上一首"));
    m_next = makeButton(this, "next", QStringLiteral("下一首"));

    m_gauge = new QProgressBar(this);
    m_gauge->setObjectName(QStringLiteral("jindu"));
    m_gauge->setTextVisible(false);
    m_gauge->setMinimumWidth(160);
    m_volume = new QSlider(Qt::Horizontal, this);
    m_volume->setObjectName(QStringLiteral("TrackBar1"));
    m_volume->setRange(0, VolumeScale::MaxPosition);
    m_volume->setSingleStep(1);
    // A page step moves the slider by VolumeScale::PositionsPerStep positions; arrow keys move it
    // by one.
    m_volume->setPageStep(VolumeScale::PositionsPerStep);
    m_volume->setTickPosition(QSlider::NoTicks);
    m_volume->setMinimumWidth(150);
    m_edit1 = makeTimeBox(this, "Edit1");
    m_edit2 = makeTimeBox(this, "Edit2");

    auto *hint =
        new QLabel(QStringLiteral("提示:在电脑右下角找到小喇叭图标鼠标右键可以隐藏主界面！"), this);
    hint->setObjectName(QStringLiteral("transportHint"));

    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {m_play, m_pause, m_stop, m_previous, m_next})
        buttons->addWidget(b);
    buttons->addSpacing(12);
    buttons->addWidget(new QLabel(QStringLiteral("进度:"), this));
    buttons->addWidget(m_gauge, 1);

    auto *times = new QHBoxLayout;
    times->addWidget(new QLabel(QStringLiteral("音量:"), this));
    times->addWidget(m_volume, 1);
    times->addSpacing(12);
    times->addWidget(new QLabel(QStringLiteral("总时间:"), this));
    times->addWidget(m_edit1);
    times->addSpacing(12);
    times->addWidget(new QLabel(QStringLiteral("播放时间:"), this));
    times->addWidget(m_edit2);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);
    layout->addLayout(buttons);
    layout->addLayout(times);
    layout->addWidget(hint);

    TrackPlayer &player = m_playback.trackPlayer();
    // The lambdas hold a reference to the player owned by Playback, which must outlive this panel.
    connect(m_play, &QPushButton::clicked, this, [&player] { player.playOrResume(); });
    connect(m_pause, &QPushButton::clicked, this, [&player] { player.pause(); });
    connect(m_stop, &QPushButton::clicked, this, [&player] { player.stop(); });
    connect(m_previous, &QPushButton::clicked, this, [&player] { player.playPrevious(); });
    connect(m_next, &QPushButton::clicked, this, [&player] { player.playNext(); });
    connect(&player, &TrackPlayer::changed, this, &TransportPanel::refresh);
    // "播放" may be pressed from inside a timer tick (a programme's start): the box follows.
    connect(
        &player, &TrackPlayer::errorReported, this,
        [this](const QString &message) { reportError(m_prompts, message); }, Qt::QueuedConnection);

    VolumeControl &volume = m_playback.volume();
    connect(m_volume, &QSlider::valueChanged, this,
            [&volume](int position) { volume.setPosition(position); });
    connect(&volume, &VolumeControl::positionChanged, this, [this](int position) {
        // Blocked so that following the volume does not fire valueChanged and call setPosition
        // again with the same value.
        const QSignalBlocker block(m_volume);
        m_volume->setValue(position);
    });
    {
        // The first value is set under a blocker, so building the panel does not write the volume
        // back.
        const QSignalBlocker block(m_volume);
        m_volume->setValue(volume.position());
    }
    // Fills the controls once, before the player has reported any change.
    refresh();
}

void TransportPanel::refresh()
{
    const TrackPlayer &player = m_playback.trackPlayer();
    // The total time shows while a track is loaded; the elapsed time always.
    const bool loaded = player.state() != TrackPlayer::State::Idle;
    // While the player is idle, the total time shows 00:00:00 even if totalSecs still holds a
    // value.
    m_edit1->setText(secondsToText(loaded ? player.totalSecs() : 0));
    m_edit2->setText(secondsToText(player.elapsedSecs()));
    // A gauge whose maximum is 0 would run as a busy indicator.
    const int maximum = qMax(player.totalSecs(), 1);
    m_gauge->setRange(0, maximum);
    m_gauge->setValue(qBound(0, player.elapsedSecs(), maximum));
    // The caption colours follow whether the player reports each button as down, not whether it
    // was clicked here.
    Look::setCaptionColour(m_play, player.playButtonDown() ? Look::pressedCaption()
                                                           : Look::restingCaption());
    Look::setCaptionColour(m_pause, player.pauseButtonDown() ? Look::pressedCaption()
                                                             : Look::restingCaption());
}

} // namespace belvox
