#include "TimeField.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace belvox {

namespace {

bool isPartSeparator(const QString &text)
{
    return text == QLatin1String(":") || text == QStringLiteral("：");
}

// The largest value of a part: 23 for the hours, 59 for the minutes and the seconds.
int largestOf(int part)
{
    return part == 0 ? 23 : 59;
}

} // namespace

TimeField::TimeField(QWidget *parent) : QTimeEdit(parent)
{
    setDisplayFormat(QStringLiteral("HH:mm:ss"));
    // The clicks land on the line edit inside.
    lineEdit()->installEventFilter(this);
}

void TimeField::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (plain && isPartSeparator(text)) {
        // "07" already moved on to the minutes: the colon after it says the same.
        if (!m_movedOnByItself)
            moveOn();
        m_movedOnByItself = false;
        event->accept();
        return;
    }
    if (plain && text.size() == 1 && text.front() >= u'0' && text.front() <= u'9') {
        typeDigit(text.front().unicode() - u'0');
        event->accept();
        return;
    }
    QTimeEdit::keyPressEvent(event);
    // The Shift that comes with a colon, or any other modifier alone, changes nothing typed.
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return;
    default:
        startAgain();
    }
}

void TimeField::typeDigit(int digit)
{
    if (m_digits.isEmpty()) {
        const QLineEdit *edit = lineEdit();
        const bool wholeText = edit->hasSelectedText() && edit->selectedText() == edit->text();
        m_part = wholeText ? 0 : currentSectionIndex();
    }
    const int largest = largestOf(m_part);
    const QString typed = m_digits + QString::number(digit);
    const int value = typed.toInt();
    // "7" in the hours cannot begin a two-digit hour: it is 07. "25" is no hour at all.
    if (value > largest && !m_digits.isEmpty()) {
        QApplication::beep();
        return;
    }
    m_movedOnByItself = false;
    setPart(value);
    if (typed.size() == 2 || value * 10 > largest) {
        moveOn();
        m_movedOnByItself = true;
    } else {
        m_digits = typed;
    }
}

void TimeField::setPart(int value)
{
    const QTime t = time();
    int h = t.hour(), m = t.minute(), s = t.second();
    (m_part == 0 ? h : m_part == 1 ? m : s) = value;
    setTime(QTime(h, m, s));
    setCurrentSectionIndex(m_part);
    setSelectedSection(currentSection());
}

void TimeField::moveOn()
{
    m_digits.clear();
    if (m_digits.isEmpty() && m_part < sectionCount() - 1)
        ++m_part;
    setCurrentSectionIndex(m_part);
    setSelectedSection(currentSection());
}

void TimeField::startAgain()
{
    m_digits.clear();
    m_movedOnByItself = false;
    m_part = currentSectionIndex();
}

bool TimeField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease) {
        // A click in the room after the text means the time as a whole: it is selected once
        // the line edit has placed its cursor, and what is typed next starts at the hours.
        const QLineEdit *edit = lineEdit();
        const int x = static_cast<QMouseEvent *>(event)->position().toPoint().x();
        const int textEnd = edit->contentsRect().left() + edit->textMargins().left() +
                            edit->fontMetrics().horizontalAdvance(edit->text()) +
                            edit->fontMetrics().averageCharWidth();
        if (x > textEnd)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    lineEdit()->selectAll();
                    startAgain();
                },
                Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(this, &TimeField::startAgain, Qt::QueuedConnection);
    }
    return QTimeEdit::eventFilter(watched, event);
}

void TimeField::focusInEvent(QFocusEvent *event)
{
    QTimeEdit::focusInEvent(event);
    startAgain();
}

} // namespace belvox
