#pragma once

#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace belvox {

// The notification-area icon: the program icon, the tooltip "Belvox" (with a warning while
// automatic play is off) and the menu "显示主界面",
// "隐藏到右下角", "退出". The window decides what the commands do.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    // The window owns the icon and its menu.
    explicit TrayIcon(QWidget *window);
    ~TrayIcon() override;

    // Whether the desktop offers a notification area at all.
    static bool systemTrayAvailable();

    // Adds the icon to the notification area (where there is one).
    void show();
    // Takes it away; nothing comes back after this (closing, shutting down).
    void remove();
    bool isShown() const;
    // "Belvox", and what the operator must know while the window is hidden.
    void setToolTip(const QString &text);
    QString toolTip() const;

    QMenu *menu() const { return m_menu; }
    QAction *showAction() const { return m_show; }
    QAction *hideAction() const { return m_hide; }
    QAction *exitAction() const { return m_exit; }
    // "紧急状态…": starts or ends the emergency (the window asks first).
    QAction *emergencyAction() const { return m_emergency; }
    // The icon turns red and the action reads "解除紧急状态…" while an emergency is on.
    void setEmergency(bool on);
    bool showsEmergency() const { return m_emergencyOn; }

signals:
    void emergencyRequested();
    void showRequested();
    void hideRequested();
    void exitRequested();

private:
    QMenu *m_menu;
    QSystemTrayIcon *m_icon;
    QAction *m_show;
    QAction *m_hide;
    QAction *m_exit;
    QAction *m_emergency;
    bool m_emergencyOn = false;
    bool m_removed = false;
};

} // namespace belvox
