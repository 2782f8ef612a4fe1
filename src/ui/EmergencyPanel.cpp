/*
 * Shows EmergencyMode's state on a red strip and offers the buttons that start or end it. The
 * strip holds the state text and the all-clear button. The start button is created under the
 * strip's parent, so a page header can take it over. showState runs at construction and on each
 * EmergencyMode::changed, and it makes only one of the strip and the start button visible. Buttons
 * and outside callers all go through request, which looks at the current state, asks for a
 * confirmation, and then starts or clears. A failure reported by EmergencyMode is shown in a
 * warning box.
 */
#include "EmergencyPanel.h"

#include "announce/EmergencyMode.h"
#include "ports/Prompts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace belvox {

namespace {

const QString kRedButton = QStringLiteral(
    "QPushButton { background: #c00000; color: white; font-weight: bold; padding: 6px 18px; "
    "border: 2px solid #800000; border-radius: 4px; }"
    "QPushButton:hover { background: #e00000; }");
const QString kClearButton = QStringLiteral(
    "QPushButton { background: #1e7d32; color: white; font-weight: bold; padding: 6px 18px; "
    "border: 2px solid #0d4d1a; border-radius: 4px; }"
    "QPushButton:hover { background: #2e9d42; }");

} // namespace

EmergencyPanel::EmergencyPanel(EmergencyMode &emergency, Prompts &prompts, QWidget *parent)
    : QFrame(parent), m_emergency(emergency), m_prompts(prompts), m_state(new QLabel(this)),
      m_button(new QPushButton(QStringLiteral("解除紧急状态"), this)),
      m_start(new QPushButton(QStringLiteral("启动紧急状态"), parent))
{
    setObjectName(QStringLiteral("emergencyPanel"));
    setStyleSheet(QStringLiteral("#emergencyPanel { background: #c00000; border-radius: 4px; }"
                                 "#emergencyState { color: white; font-weight: bold; "
                                 "font-size: 15px; }"));
    m_state->setObjectName(QStringLiteral("emergencyState"));
    m_state->setWordWrap(true);
    m_button->setObjectName(QStringLiteral("allClearButton"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setStyleSheet(kClearButton);
    m_start->setObjectName(QStringLiteral("emergencyButton"));
    m_start->setCursor(Qt::PointingHandCursor);
    m_start->setStyleSheet(kRedButton);
    m_start->setToolTip(QStringLiteral("遇到紧急情况时启动紧急状态（快捷键 Ctrl+Alt+E），"
                                       "确认后立即播放紧急提示，所有节目暂停，直到解除"));
    // Both buttons reach the same request; whether it starts or ends is decided by EmergencyMode's
    // state at the click, not by which button was pressed.
    connect(m_start, &QPushButton::clicked, this, [this] { request(QStringLiteral("本机窗口")); });
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(m_state, 1);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, [this] { request(QStringLiteral("本机窗口")); });
    connect(&m_emergency, &EmergencyMode::changed, this, &EmergencyPanel::showState);
    showState();
}

QString EmergencyPanel::stateText() const
{
    // Empty when no emergency is on; MainWindow then shows the on-air tooltip in the tray instead.
    if (!m_emergency.active())
        return {};
    const EmergencyMode::State &s = m_emergency.state();
    return QStringLiteral("紧急状态：%1 起，由 %2 启动。节目暂停播放，提示定时重复，直到解除。")
        .arg(s.since.toString(QStringLiteral("HH:mm:ss")), s.origin.text());
}

void EmergencyPanel::showState()
{
    const bool active = m_emergency.active();
    m_state->setText(stateText());
    // The strip shows only while active and the start button only while not, so exactly one of
    // them is visible.
    setVisible(active);
    m_start->setVisible(!active);
}

void EmergencyPanel::request(const QString &from)
{
    // The person is always recorded as the local operator; from is the place he asked: the window,
    // the tray menu or the shortcut.
    const Origin origin{QStringLiteral("本机操作员"), from};
    if (!m_emergency.active()) {
        if (!m_prompts.askYesNo(
                QStringLiteral("启动紧急状态"),
                QStringLiteral("确定要启动紧急状态吗？\n\n紧急提示会立即播放，并定时重复；"
                               "所有节目暂停播放，直到解除紧急状态。")))
            return;
        // A refused start shows EmergencyMode's error as a warning; on success nothing is shown
        // here, because the strip follows EmergencyMode::changed.
        if (const Result<void> started = m_emergency.start(origin); !started)
            m_prompts.message(QStringLiteral("启动紧急状态"), started.error(),
                              Prompts::Icon::Warning);
        return;
    }
    if (!m_prompts.askYesNo(QStringLiteral("解除紧急状态"),
                            QStringLiteral("确定要解除紧急状态吗？\n\n解除提示会立即播放，"
                                           "之后仍在播放时间内的节目继续播放。")))
        return;
    // Same as for the start: a refused all-clear is reported as a warning, and nothing is shown on
    // success.
    if (const Result<void> ended = m_emergency.allClear(origin); !ended)
        m_prompts.message(QStringLiteral("解除紧急状态"), ended.error(), Prompts::Icon::Warning);
}

} // namespace belvox
