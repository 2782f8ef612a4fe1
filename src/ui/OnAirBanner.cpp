/*
 * Builds the banner's labels once, lays out the status row with the failure line and the warning
 * lines under it, and fills every text from OnAirStatus. Each changed signal of the status runs
 * refresh, which rewrites the texts and rebuilds the style sheet only when the set of alarms
 * differs from the one held in m_alarm. setWarning keeps a map from cause to a label it creates on
 * first use and deletes when the text is emptied, so each cause has at most one line.
 */
#include "OnAirBanner.h"

#include "onair/OnAirStatus.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace belvox {

namespace {

// The frame rules are selected by object name, so they style the banner frame alone and are not
// inherited by its child labels.
const char *const kCalmStyle =
    "QFrame#onAirBanner { background: #F4FAFF; border: 1px solid #9CC3E6;"
    " border-radius: 3px; }";
const char *const kAlarmStyle =
    "QFrame#onAirBanner { background: #FFE08A; border: 2px solid #D9480F;"
    " border-radius: 3px; }";
// The texts that raise the alarm, in red: automatic play stopped, a programme failed.
const char *const kStoppedLabels = "QLabel#autoPlayState { color: #B00000; font-weight: bold; }";
const char *const kFailedLabels =
    "QLabel#onAirName, QLabel#onAirFailure { color: #B00000; font-weight: bold; }";

// Plain text keeps a status string with "<" or "&" from being read as rich text; the object name
// is what the label rules of the style sheets select on.
QLabel *makeLabel(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A label whose text changes every second: sized once for its widest text, so that a change
// repaints it and nothing else.
void fixSize(QLabel *label, const QString &widest)
{
    const QFontMetrics fm(label->font());
    // The 8 and 4 pixels leave room around the measured text; a text wider than the sample given
    // here would be clipped, not relaid.
    label->setFixedSize(fm.horizontalAdvance(widest) + 8, fm.height() + 4);
}

} // namespace

OnAirBanner::OnAirBanner(OnAirStatus &status, QWidget *parent)
    : QFrame(parent), m_status(status), m_onAir(makeLabel(this, "onAirName")),
      m_remaining(makeLabel(this, "onAirRemaining")), m_next(makeLabel(this, "nextName")),
      m_countdown(makeLabel(this, "nextCountdown")), m_autoPlay(makeLabel(this, "autoPlayState")),
      m_failure(makeLabel(this, "onAirFailure")), m_warningLines(new QVBoxLayout)
{
    setObjectName(QStringLiteral("onAirBanner"));
    // The constructor must set the calm look itself: refresh restyles only when the alarm set
    // differs from m_alarm, which starts at 0.
    setProperty("alarm", false);
    setStyleSheet(QLatin1String(kCalmStyle));
    QFont strong = font();
    strong.setPointSize(strong.pointSize() + 2);
    strong.setBold(true);
    for (QLabel *l : {m_onAir, m_remaining, m_next, m_countdown, m_autoPlay})
        l->setFont(strong);
    // These samples fix the width of the two countdowns; their digits must never need more room
    // than these texts.
    fixSize(m_remaining, QStringLiteral("还剩 00:00:00"));
    fixSize(m_countdown, QStringLiteral("还有 00:00:00"));

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(m_onAir);
    row->addWidget(m_remaining);
    row->addSpacing(24);
    row->addWidget(m_next);
    row->addWidget(m_countdown);
    row->addStretch(1);
    row->addWidget(m_autoPlay);

    m_failure->setWordWrap(true);
    m_failure->hide();

    m_warningLines->setSpacing(2);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(4);
    layout->addLayout(row);
    layout->addWidget(m_failure);
    layout->addLayout(m_warningLines);

    // Connected before the first refresh, so the banner shows the current state at once and
    // follows every later change.
    connect(&m_status, &OnAirStatus::changed, this, &OnAirBanner::refresh);
    refresh();
}

void OnAirBanner::refresh()
{
    // QLabel::setText does nothing for the text it already shows.
    m_onAir->setText(m_status.onAir());
    m_remaining->setText(m_status.remaining());
    m_next->setText(m_status.next());
    m_countdown->setText(m_status.countdown());
    m_autoPlay->setText(m_status.autoPlay());
    m_failure->setText(m_status.failure());
    // The failure line takes room only while there is a failure text.
    m_failure->setVisible(!m_status.failure().isEmpty());
    const bool stopped = m_status.autoPlayStopped();
    const bool failed = !m_status.failure().isEmpty();
    // Stopped alone gives 1, a failure alone 2, both 3; each combination has its own style sheet.
    const int alarm = (stopped ? 1 : 0) | (failed ? 2 : 0);
    // Setting a style sheet repolishes every child, so it is done only when the alarm set changes,
    // not on each second's refresh.
    if (alarm != m_alarm) {
        m_alarm = alarm;
        setProperty("alarm", alarm != 0);
        QString style = QLatin1String(alarm ? kAlarmStyle : kCalmStyle);
        if (stopped)
            style += QLatin1String(kStoppedLabels);
        // With both alarms (3) both label rules follow the alarm frame rule in the one sheet.
        if (failed)
            style += QLatin1String(kFailedLabels);
        setStyleSheet(style);
    }
}

void OnAirBanner::setWarning(const QString &cause, const QString &text)
{
    // A cause never seen gives a null pointer here.
    QLabel *line = m_warnings.value(cause);
    if (text.isEmpty()) {
        if (line) {
            m_warnings.remove(cause);
            // Deleting the label also takes it out of the warning layout.
            delete line;
        }
        return;
    }
    // The first text for a cause creates its line at the bottom of the warning lines; later texts
    // for the same cause reuse it in place.
    if (!line) {
        line = new QLabel(this);
        line->setObjectName(QStringLiteral("bannerWarning_") + cause);
        line->setWordWrap(true);
        line->setStyleSheet(QStringLiteral("color: #B00000; font-weight: bold;"));
        m_warningLines->addWidget(line);
        m_warnings.insert(cause, line);
    }
    line->setText(text);
    // Added to a banner already on screen, a label stays hidden until it is shown.
    line->show();
}

QString OnAirBanner::warning(const QString &cause) const
{
    const QLabel *line = m_warnings.value(cause);
    // An unknown or removed cause reads as an empty string, the same text that removes a line.
    return line ? line->text() : QString();
}

} // namespace belvox
