/*
 * Shows a ShutdownCountdown as a non-modal window that stays on top and follows the count through
 * the countdown's own signals. When the count starts, the label is filled and the window is
 * brought forward. Each change in the seconds left rewrites the label, and the end of the count
 * hides the window. The two buttons forward to shutdownNow and cancel. The close box and Escape
 * cancel the count as well, so dismissing the window also stops the shutdown.
 */
#include "ShutdownCountdownWindow.h"

#include "shell/ShutdownCountdown.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace belvox {

ShutdownCountdownWindow::ShutdownCountdownWindow(ShutdownCountdown &countdown, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), m_countdown(countdown),
      m_text(new QLabel(this)), m_now(new QPushButton(QStringLiteral("立即关机"), this)),
      m_cancel(new QPushButton(QStringLiteral("取消"), this))
{
    setObjectName(QStringLiteral("shutdownCountdown"));
    setWindowTitle(QStringLiteral("关机"));
    setModal(false);
    m_text->setObjectName(QStringLiteral("countdownText"));
    QFont big = m_text->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    m_text->setFont(big);
    m_text->setAlignment(Qt::AlignCenter);
    m_now->setObjectName(QStringLiteral("shutdownNowButton"));
    m_cancel->setObjectName(QStringLiteral("cancelShutdownButton"));
    // Enter or Escape by habit cancels; shutting down takes a deliberate click.
    m_cancel->setDefault(true);
    m_now->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_now);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    layout->addWidget(m_text);
    layout->addLayout(buttons);
    // The width is measured in the enlarged font on a two-digit sample text, plus 40 pixels, so
    // the label does not resize as the number changes.
    m_text->setMinimumWidth(
        QFontMetrics(big).horizontalAdvance(QStringLiteral("将在 30 秒后关机")) + 40);

    connect(m_now, &QPushButton::clicked, &m_countdown, &ShutdownCountdown::shutdownNow);
    connect(m_cancel, &QPushButton::clicked, &m_countdown, &ShutdownCountdown::cancel);
    // Only the label changes here; showing and hiding are left to started and ended.
    connect(&m_countdown, &ShutdownCountdown::secondsLeftChanged, this,
            [this] { m_text->setText(m_countdown.text()); });
    // The text is set before show so the first frame is current. raise and activateWindow bring
    // the window forward, because nothing else takes the focus to a non-modal window.
    connect(&m_countdown, &ShutdownCountdown::started, this, [this] {
        m_text->setText(m_countdown.text());
        show();
        raise();
        activateWindow();
    });
    connect(&m_countdown, &ShutdownCountdown::ended, this, &QWidget::hide);
}

void ShutdownCountdownWindow::closeEvent(QCloseEvent *event)
{
    // The close box cancels the count first; accepting the event then lets the window close.
    m_countdown.cancel();
    event->accept();
}

void ShutdownCountdownWindow::reject()
{
    // Escape arrives here. Cancelling before QDialog::reject keeps the count from running on
    // behind a hidden window.
    m_countdown.cancel();
    QDialog::reject();
}

} // namespace belvox
