#pragma once

#include <QTimeEdit>

namespace belvox {

// A time of day ("HH:mm:ss") typed as the operator types it. Digits fill the part being typed
// (the hours, minutes or seconds) and move on to the next part when it is complete; a colon,
// ASCII or full-width, moves on too, unless the digits just did. Typing over the whole text
// (select all, the focus that came with the Tab key, or a click in the empty room after the
// text, which selects it all) starts at the hours; a click on a part types that part anew. A plain
// QTimeEdit inserts typed digits into the part where the cursor happens to be, refuses them when
// the whole text is selected and skips a part for the colon after "07", so that typing "09:07:00"
// over 15:45:00 could give 15:07:00 or 09:45:07: a bell at a time nobody entered.
class TimeField : public QTimeEdit
{
    Q_OBJECT
public:
    explicit TimeField(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void typeDigit(int digit);
    void setPart(int value);
    void moveOn();
    void startAgain();

    // The part being typed (0 hours, 1 minutes, 2 seconds) and its digits typed so far.
    int m_part = 0;
    QString m_digits;
    // The last digit completed its part and moved on by itself.
    bool m_movedOnByItself = false;
};

} // namespace belvox
