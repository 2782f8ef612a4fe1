#pragma once

#include <QWidget>

#include <functional>

#include <array>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QSlider;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTimeEdit;

namespace belvox {

class SystemSettings;

// The page "系统设置": the group "系统参数设置" over the system settings (start with the
// session, hide after start, timed shutdown and its time, shutdown after the day, the start-up
// volume, "保存"), and the group "广播内容设置" for the broadcast addresses.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsPage(SystemSettings &settings, QWidget *parent = nullptr);

    // The page became the active one: reload the group from the settings.
    void activated();

    // The group "远程控制台": where the console listens and its certificate's fingerprint
    // (empty: not running), and the call that adds an administrator (an error text, or empty).
    void showRemoteConsole(const QString &text);
    void setConsoleUserAdder(std::function<QString(const QString &, const QString &)> adder)
    {
        m_addUser = std::move(adder);
    }

    // The frame of the broadcast address book.
    QGroupBox *broadcastGroup() const { return m_broadcast; }

private:
    void showState();

    SystemSettings &m_settings;
    std::array<QCheckBox *, 5> m_boxes{};
    QTimeEdit *m_dtp1;
    QSlider *m_trackBar2;
    QPushButton *m_save;
    QGroupBox *m_broadcast;
    QWidget *makeConsoleGroup();
    QGroupBox *m_console = nullptr;
    QCheckBox *m_consoleOn = nullptr;
    QLineEdit *m_consoleAddress = nullptr;
    QSpinBox *m_consolePort = nullptr;
    QLabel *m_consoleState = nullptr;
    QLabel *m_consoleNote = nullptr;
    QLineEdit *m_adminName = nullptr;
    QLineEdit *m_adminPassword = nullptr;
    std::function<QString(const QString &, const QString &)> m_addUser;
};

} // namespace belvox
