/*
 * A framed red strip that shows failure lines taken from a FailureNotices object, next to a button
 * that acknowledges them all. The strip rebuilds its text on each changed signal from the notices.
 * The button calls the notices directly, so the strip hides itself only when the change that
 * follows leaves no lines.
 */
#include "WarningStrip.h"

#include "onair/FailureNotices.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace belvox {

WarningStrip::WarningStrip(FailureNotices &notices, QWidget *parent)
    : QFrame(parent), m_notices(notices), m_text(new QLabel(this)),
      m_acknowledge(new QPushButton(QStringLiteral("知道了"), this))
{
    setObjectName(QStringLiteral("warningStrip"));
    setStyleSheet(QStringLiteral("QFrame#warningStrip { background: #FDE2E1; border: 1px solid "
                                 "#C92A2A; border-radius: 3px; }"
                                 "QLabel#warningText { color: #8B0000; }"));
    m_text->setObjectName(QStringLiteral("warningText"));
    // Plain text, so that a cause containing markup characters is shown literally.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_acknowledge->setObjectName(QStringLiteral("acknowledgeFailures"));
    // With no focus policy, clicking the button leaves keyboard focus where the operator had it.
    m_acknowledge->setFocusPolicy(Qt::NoFocus);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_acknowledge, 0, Qt::AlignTop);

    connect(m_acknowledge, &QPushButton::clicked, &m_notices, &FailureNotices::acknowledgeAll);
    connect(&m_notices, &FailureNotices::changed, this, &WarningStrip::refresh);
    // Called once here so that the strip starts shown or hidden correctly, without waiting for the
    // first change.
    refresh();
}

QString WarningStrip::text() const
{
    return m_text->text();
}

void WarningStrip::refresh()
{
    // At most ShownLines (4) lines are asked for; the notices choose which ones.
    const QStringList lines = m_notices.stripLines(ShownLines);
    if (lines.isEmpty()) {
        m_text->clear();
        hide();
        return;
    }
    m_text->setText(lines.join(QLatin1Char('\n')));
    show();
}

} // namespace belvox
