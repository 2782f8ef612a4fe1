#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace belvox {

class FailureNotices;

// The warning strip of today's page: the programmes that could not play (or whose check
// found a problem), each with its cause, until the operator presses "知道了". It never takes
// the focus and never blocks the window; hidden while there is nothing to say.
class WarningStrip : public QFrame
{
    Q_OBJECT
public:
    static constexpr int ShownLines = 4;

    explicit WarningStrip(FailureNotices &notices, QWidget *parent = nullptr);

    QString text() const;

private:
    void refresh();

    FailureNotices &m_notices;
    QLabel *m_text;
    QPushButton *m_acknowledge;
};

} // namespace belvox
