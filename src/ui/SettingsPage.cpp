#include "SettingsPage.h"

#include "TimeField.h"
#include "common/VolumeScale.h"
#include "shell/SystemSettings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace belvox {

SettingsPage::SettingsPage(SystemSettings &settings, QWidget *parent)
    : QWidget(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("TabSheet5"));

    auto *group = new QGroupBox(QStringLiteral("系统参数设置"), this);
    group->setObjectName(QStringLiteral("systemGroup"));
    for (int i = 0; i < SystemSettings::BoxCount; ++i) {
        const auto box = SystemSettings::Box(i);
        auto *cb = new QCheckBox(SystemSettings::boxCaption(box), group);
        cb->setObjectName(SystemSettings::boxName(box));
        connect(cb, &QCheckBox::toggled, this,
                [this, box](bool on) { m_settings.setChecked(box, on); });
        m_boxes[std::size_t(i)] = cb;
    }

    m_dtp1 = new TimeField(group);
    m_dtp1->setObjectName(QStringLiteral("dtp1"));
    m_dtp1->setMinimumWidth(m_dtp1->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) +
                            48);
    connect(m_dtp1, &QTimeEdit::timeChanged, this,
            [this](const QTime &t) { m_settings.setOffTime(t); });

    m_trackBar2 = new QSlider(Qt::Horizontal, group);
    m_trackBar2->setObjectName(QStringLiteral("TrackBar2"));
    m_trackBar2->setRange(0, VolumeScale::MaxPosition);
    m_trackBar2->setPageStep(VolumeScale::PositionsPerStep);
    m_trackBar2->setTickPosition(QSlider::NoTicks);
    m_trackBar2->setMinimumWidth(220);
    connect(m_trackBar2, &QSlider::valueChanged, this,
            [this](int position) { m_settings.setStartVolume(position); });

    m_save = new QPushButton(QStringLiteral("保存"), group);
    m_save->setObjectName(QStringLiteral("BitBtn30"));
    m_save->setMinimumWidth(96);
    connect(m_save, &QPushButton::clicked, this, [this] { m_settings.save(); });

    auto *timeRow = new QHBoxLayout;
    timeRow->addSpacing(24);
    timeRow->addWidget(new QLabel(QStringLiteral("关机时间"), group));
    timeRow->addWidget(m_dtp1);
    timeRow->addStretch();
    auto *volumeRow = new QHBoxLayout;
    volumeRow->addSpacing(24);
    volumeRow->addWidget(new QLabel(QStringLiteral("音量:"), group));
    volumeRow->addWidget(m_trackBar2, 1);
    auto *saveRow = new QHBoxLayout;
    saveRow->addStretch();
    saveRow->addWidget(m_save);

    auto *inner = new QVBoxLayout(group);
    inner->setSpacing(10);
    inner->addWidget(m_boxes[SystemSettings::Autostart]);
    inner->addWidget(m_boxes[SystemSettings::StartHidden]);
    inner->addWidget(m_boxes[SystemSettings::TimedShutdown]);
    inner->addLayout(timeRow);
    inner->addWidget(m_boxes[SystemSettings::ShutdownAfterDay]);
    inner->addWidget(m_boxes[SystemSettings::PresetStartVolume]);
    inner->addLayout(volumeRow);
    inner->addSpacing(12);
    inner->addLayout(saveRow);
    inner->addStretch();

    m_broadcast = new QGroupBox(QStringLiteral("广播内容设置"), this);
    m_broadcast->setObjectName(QStringLiteral("broadcastGroup"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(group, 1);
    layout->addWidget(m_broadcast, 1);

    connect(&m_settings, &SystemSettings::stateChanged, this, &SettingsPage::showState);
    showState();
}

void SettingsPage::activated()
{
    m_settings.show();
    showState();
}

void SettingsPage::showState()
{
    for (int i = 0; i < SystemSettings::BoxCount; ++i) {
        QCheckBox *cb = m_boxes[std::size_t(i)];
        const QSignalBlocker block(cb);
        cb->setChecked(m_settings.isChecked(SystemSettings::Box(i)));
    }
    {
        const QSignalBlocker block(m_dtp1);
        m_dtp1->setTime(m_settings.offTime());
    }
    m_dtp1->setEnabled(m_settings.offTimeEnabled());
    {
        const QSignalBlocker block(m_trackBar2);
        m_trackBar2->setValue(m_settings.startVolume());
    }
    m_trackBar2->setEnabled(m_settings.startVolumeEnabled());
}

} // namespace belvox
