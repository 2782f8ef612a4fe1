/*
 * Builds the settings page and keeps it bound both ways to SystemSettings. Each check box, the
 * off-time field and the start-volume slider write into SystemSettings as they change. showState
 * writes the other way whenever SystemSettings emits stateChanged or the page is activated,
 * blocking each widget's signals while it loads a value so nothing is written back. The remote
 * console group stands apart: it reads Settings::Console once when built, writes only through its
 * own save button, and adds administrators through the callback given to setConsoleUserAdder.
 */
#include "SettingsPage.h"

#include "TimeField.h"
#include "common/VolumeScale.h"
#include "shell/SystemSettings.h"

#include "store/Settings.h"
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace belvox {

SettingsPage::SettingsPage(SystemSettings &settings, QWidget *parent)
    : QWidget(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("TabSheet5"));

    auto *group = new QGroupBox(QStringLiteral("系统参数设置"), this);
    group->setObjectName(QStringLiteral("systemGroup"));
    // One check box per SystemSettings::Box, stored at that box's index; m_boxes holds 5 entries,
    // so BoxCount must not exceed 5.
    for (int i = 0; i < SystemSettings::BoxCount; ++i) {
        const auto box = SystemSettings::Box(i);
        auto *cb = new QCheckBox(SystemSettings::boxCaption(box), group);
        cb->setObjectName(SystemSettings::boxName(box));
        // The box is captured by value, so each lambda keeps its own box after the loop moves on.
        connect(cb, &QCheckBox::toggled, this,
                [this, box](bool on) { m_settings.setChecked(box, on); });
        m_boxes[std::size_t(i)] = cb;
    }

    m_dtp1 = new TimeField(group);
    m_dtp1->setObjectName(QStringLiteral("dtp1"));
    // Wide enough for the text 00:00:00 plus 48 pixels of room beyond it.
    m_dtp1->setMinimumWidth(m_dtp1->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) +
                            48);
    connect(m_dtp1, &QTimeEdit::timeChanged, this,
            [this](const QTime &t) { m_settings.setOffTime(t); });

    m_trackBar2 = new QSlider(Qt::Horizontal, group);
    m_trackBar2->setObjectName(QStringLiteral("TrackBar2"));
    // The slider counts in VolumeScale positions from 0 to MaxPosition; a page step moves
    // PositionsPerStep positions, one VolumeScale step.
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
    // The boxes are placed by name rather than in Box order, so timed shutdown sits above the time
    // row and preset start volume above the slider.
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

    auto *left = new QVBoxLayout;
    left->addWidget(group, 1);
    left->addWidget(makeConsoleGroup());
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addLayout(left, 1);
    layout->addWidget(m_broadcast, 1);

    // showState runs once here so the widgets start with the stored values, and again on each
    // stateChanged.
    connect(&m_settings, &SystemSettings::stateChanged, this, &SettingsPage::showState);
    showState();
}

QWidget *SettingsPage::makeConsoleGroup()
{
    m_console = new QGroupBox(QStringLiteral("远程控制台"), this);
    m_console->setObjectName(QStringLiteral("remoteConsoleGroup"));
    // The console fields are filled once here; showState never touches them, so they keep what was
    // shown when the page was built.
    const Settings::Console &c = m_settings.settings().console;
    m_consoleOn = new QCheckBox(QStringLiteral("启用远程控制台（重新启动后生效）"), m_console);
    m_consoleOn->setObjectName(QStringLiteral("consoleEnabled"));
    m_consoleOn->setChecked(c.enabled);
    m_consoleAddress = new QLineEdit(c.address, m_console);
    m_consoleAddress->setObjectName(QStringLiteral("consoleAddress"));
    m_consolePort = new QSpinBox(m_console);
    m_consolePort->setObjectName(QStringLiteral("consolePort"));
    // Ports run from 1 to 65535; QSpinBox clamps a stored port outside that range when setValue is
    // called.
    m_consolePort->setRange(1, 65535);
    m_consolePort->setValue(c.port);
    auto *save = new QPushButton(QStringLiteral("保存控制台设置"), m_console);
    save->setObjectName(QStringLiteral("consoleSave"));
    m_consoleState = new QLabel(QStringLiteral("远程控制台未运行"), m_console);
    m_consoleState->setObjectName(QStringLiteral("consoleState"));
    m_consoleState->setWordWrap(true);
    m_consoleState->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_adminName = new QLineEdit(m_console);
    m_adminName->setObjectName(QStringLiteral("consoleAdminName"));
    m_adminName->setPlaceholderText(QStringLiteral("管理员用户名"));
    m_adminPassword = new QLineEdit(m_console);
    m_adminPassword->setObjectName(QStringLiteral("consoleAdminPassword"));
    m_adminPassword->setEchoMode(QLineEdit::Password);
    m_adminPassword->setPlaceholderText(QStringLiteral("密码（至少 8 个字符）"));
    auto *add = new QPushButton(QStringLiteral("添加管理员"), m_console);
    add->setObjectName(QStringLiteral("consoleAddAdmin"));
    m_consoleNote = new QLabel(m_console);
    m_consoleNote->setObjectName(QStringLiteral("consoleNote"));
    m_consoleNote->setWordWrap(true);

    auto *listenRow = new QHBoxLayout;
    listenRow->addWidget(new QLabel(QStringLiteral("地址"), m_console));
    listenRow->addWidget(m_consoleAddress, 1);
    listenRow->addWidget(new QLabel(QStringLiteral("端口"), m_console));
    listenRow->addWidget(m_consolePort);
    listenRow->addWidget(save);
    auto *adminRow = new QHBoxLayout;
    adminRow->addWidget(m_adminName, 1);
    adminRow->addWidget(m_adminPassword, 1);
    adminRow->addWidget(add);
    auto *inner = new QVBoxLayout(m_console);
    inner->addWidget(m_consoleOn);
    inner->addLayout(listenRow);
    inner->addWidget(m_consoleState);
    inner->addLayout(adminRow);
    inner->addWidget(m_consoleNote);

    connect(save, &QPushButton::clicked, this, [this] {
        Settings &settings = m_settings.settings();
        const QString address = m_consoleAddress->text().trimmed();
        // QHostAddress accepts only a numeric IPv4 or IPv6 address; a host name or empty text
        // gives a null address, and then only the note changes and nothing is stored.
        if (QHostAddress(address).isNull()) {
            m_consoleNote->setText(QStringLiteral("地址应为 IP 地址，例如 0.0.0.0 或 127.0.0.1"));
            return;
        }
        // The fields go into the shared Settings object before save, so they change in memory even
        // when saving then fails.
        settings.console.enabled = m_consoleOn->isChecked();
        settings.console.address = address;
        settings.console.port = m_consolePort->value();
        const Result<void> saved = settings.save();
        m_consoleNote->setText(saved ? QStringLiteral("已保存，重新启动 Belvox 后生效")
                                     : QStringLiteral("保存失败：") + saved.error());
    });
    connect(add, &QPushButton::clicked, this, [this] {
        // The button does nothing until an adder has been set.
        if (!m_addUser)
            return;
        const QString problem = m_addUser(m_adminName->text().trimmed(), m_adminPassword->text());
        // The password is cleared whether or not the add succeeded; the name stays, so the note
        // can show it and a retry needs only the password.
        m_adminPassword->clear();
        m_consoleNote->setText(problem.isEmpty()
                                   ? QStringLiteral("已添加管理员 %1").arg(m_adminName->text())
                                   : problem);
    });
    return m_console;
}

void SettingsPage::showRemoteConsole(const QString &text)
{
    m_consoleState->setText(text.isEmpty() ? QStringLiteral("远程控制台未运行") : text);
}

void SettingsPage::activated()
{
    // SystemSettings::show runs before showState, so the widgets reflect whatever state show
    // leaves.
    m_settings.show();
    showState();
}

void SettingsPage::showState()
{
    for (int i = 0; i < SystemSettings::BoxCount; ++i) {
        QCheckBox *cb = m_boxes[std::size_t(i)];
        // The blocker stops setChecked from firing toggled, which would pass the value just read
        // straight back to m_settings.setChecked.
        const QSignalBlocker block(cb);
        cb->setChecked(m_settings.isChecked(SystemSettings::Box(i)));
    }
    {
        const QSignalBlocker block(m_dtp1);
        m_dtp1->setTime(m_settings.offTime());
    }
    // setEnabled sits outside the blocker because it emits no value signal; the field is greyed
    // out whenever SystemSettings reports the off time as not enabled.
    m_dtp1->setEnabled(m_settings.offTimeEnabled());
    {
        const QSignalBlocker block(m_trackBar2);
        m_trackBar2->setValue(m_settings.startVolume());
    }
    m_trackBar2->setEnabled(m_settings.startVolumeEnabled());
}

} // namespace belvox
