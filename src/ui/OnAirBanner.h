#pragma once

#include <QFrame>
#include <QMap>

class QLabel;
class QVBoxLayout;

namespace belvox {

class OnAirStatus;

// The banner under the header of today's page: the programme on air with its end and the time
// left, the next programme with its start and a countdown, and whether automatic play is on.
// A programme whose source failed shows as failed, with a line saying why and what happens
// now. While automatic play is off, or a programme has failed, the whole banner turns to a
// warning colour. Below, warning lines
// for whatever keeps the day from sounding as planned (no sound device, ...), one per cause.
//
// Only the labels whose text changes are touched; the two countdowns have a fixed size, so
// that their change each second repaints them alone and never lays out the page.
class OnAirBanner : public QFrame
{
    Q_OBJECT
public:
    explicit OnAirBanner(OnAirStatus &status, QWidget *parent = nullptr);

    // Shows a warning line for a cause ("sound", "database", ...); empty text takes it away.
    void setWarning(const QString &cause, const QString &text);
    QString warning(const QString &cause) const;

private:
    void refresh();

    OnAirStatus &m_status;
    QLabel *m_onAir;
    QLabel *m_remaining;
    QLabel *m_next;
    QLabel *m_countdown;
    QLabel *m_autoPlay;
    QLabel *m_failure;
    QVBoxLayout *m_warningLines;
    QMap<QString, QLabel *> m_warnings;
    // Which alarms the style shows: 1 automatic play stopped, 2 a programme failed.
    int m_alarm = 0;
};

} // namespace belvox
