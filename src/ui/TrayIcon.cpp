/*
 * Puts the program in the system tray with a menu whose actions only emit signals (show, hide,
 * emergency, exit) for the window to act on. setEmergency relabels the emergency entry and swaps
 * the icon for a drawn red warning mark, or back to the program icon. Once remove has been called,
 * show no longer brings the icon back.
 */
#include "TrayIcon.h"

#include "Look.h"

#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace belvox {

TrayIcon::TrayIcon(QWidget *window)
    : QObject(window), m_menu(new QMenu(window)), m_icon(new QSystemTrayIcon(this))
{
    m_menu->setObjectName(QStringLiteral("TrayMenu"));
    m_show = m_menu->addAction(QStringLiteral("显示主界面"));
    m_show->setObjectName(QStringLiteral("TrayShow"));
    m_hide = m_menu->addAction(QStringLiteral("隐藏到右下角"));
    m_hide->setObjectName(QStringLiteral("TrayHide"));
    m_menu->addSeparator();
    m_emergency = m_menu->addAction(QStringLiteral("启动紧急状态…"));
    m_emergency->setObjectName(QStringLiteral("TrayEmergency"));
    connect(m_emergency, &QAction::triggered, this, &TrayIcon::emergencyRequested);
    m_menu->addSeparator();
    m_exit = m_menu->addAction(QStringLiteral("退出"));
    m_exit->setObjectName(QStringLiteral("TrayExit"));
    connect(m_show, &QAction::triggered, this, &TrayIcon::showRequested);
    connect(m_hide, &QAction::triggered, this, &TrayIcon::hideRequested);
    connect(m_exit, &QAction::triggered, this, &TrayIcon::exitRequested);

    m_icon->setIcon(Look::programIcon());
    m_icon->setToolTip(QStringLiteral("Belvox"));
    m_icon->setContextMenu(m_menu);
}

TrayIcon::~TrayIcon()
{
    // Hidden explicitly so that the icon does not stay in the tray after this object is gone.
    m_icon->hide();
}

void TrayIcon::setEmergency(bool on)
{
    m_emergencyOn = on;
    m_emergency->setText(on ? QStringLiteral("解除紧急状态…") : QStringLiteral("启动紧急状态…"));
    if (!on) {
        m_icon->setIcon(Look::programIcon());
        return;
    }
    // A 32x32 transparent pixmap holding a dark red disc with a white rim and a white exclamation
    // mark: a line with a dot below it.
    QPixmap red(32, 32);
    red.fill(Qt::transparent);
    QPainter p(&red);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xC0, 0, 0));
    p.setPen(QPen(Qt::white, 2));
    p.drawEllipse(2, 2, 28, 28);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(16, 8, 16, 19);
    p.drawPoint(16, 25);
    p.end();
    m_icon->setIcon(QIcon(red));
}

bool TrayIcon::systemTrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::show()
{
    // After remove(), show is a no-op.
    if (!m_removed)
        m_icon->show();
}

void TrayIcon::remove()
{
    m_removed = true;
    m_icon->hide();
}

bool TrayIcon::isShown() const
{
    return m_icon->isVisible();
}

void TrayIcon::setToolTip(const QString &text)
{
    // The tip is set only when the text differs, so repeated calls with the same text change
    // nothing.
    if (m_icon->toolTip() != text)
        m_icon->setToolTip(text);
}

QString TrayIcon::toolTip() const
{
    return m_icon->toolTip();
}

} // namespace belvox
