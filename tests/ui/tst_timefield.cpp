// The time fields of the programme dialog and the shutdown time as the operator types into
// them: wherever the typing begins (select all, the Tab key, a click on a part or after the
// text), the time typed is the time kept, with an ASCII or a full-width colon or none.
#include "TimeField.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace belvox;

namespace {

// Types keys one by one as a keyboard sends them: digits, and ':' or the full-width '：'
// with the Shift key pressed and released around it.
void typeKeys(QWidget *widget, const QString &keys)
{
    // Each digit is sent as one click with its own key code. Any other character is wrapped in a
    // Shift press and release and sent as Qt::Key_Colon for ':' or Qt::Key_unknown for '：', so the
    // field must accept the full-width colon from the event's text alone.
    for (const QChar c : keys) {
        if (c.isDigit()) {
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(Qt::Key_0 + c.digitValue()),
                                QString(c), Qt::NoModifier);
            continue;
        }
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_Shift, QString(), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Click, widget, c == u':' ? Qt::Key_Colon : Qt::Key_unknown,
                            QString(c), Qt::ShiftModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_Shift, QString(), Qt::ShiftModifier);
    }
}

} // namespace

class TestTimeField : public QObject
{
    Q_OBJECT
private slots:
    void typedTimeIsKept_data();
    void typedTimeIsKept();
    void arrowKeysStillStepThePart();
};

void TestTimeField::typedTimeIsKept_data()
{
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QTime>("expected");

    // The field shows 15:45:00 before each row.
    QTest::newRow("select all, whole time") << "select all"
                                            << "09:07:00" << QTime(9, 7);
    QTest::newRow("select all, a one-digit hour") << "select all"
                                                  << "7:35" << QTime(7, 35);
    // Six digits with no colon fill the hours, minutes and seconds in turn, giving 07:35:10.
    QTest::newRow("select all, digits only") << "select all"
                                             << "073510" << QTime(7, 35, 10);
    QTest::newRow("select all, latest time") << "select all"
                                             << "23:59:59" << QTime(23, 59, 59);
    QTest::newRow("select all, full-width colons")
        << "select all" << QStringLiteral("9：07：30") << QTime(9, 7, 30);
    QTest::newRow("tab, whole time") << "tab"
                                     << "08:40:00" << QTime(8, 40);
    // Only the hour is typed, so the minutes keep 45 from the starting 15:45, giving 16:45.
    QTest::newRow("tab, the hour only") << "tab"
                                        << "16" << QTime(16, 45);
    QTest::newRow("tab, a two-digit hour then a colon") << "tab"
                                                        << "12:05" << QTime(12, 5);
    QTest::newRow("tab, one digit then a colon") << "tab"
                                                 << "1:05" << QTime(1, 5);
    QTest::newRow("click after the text, whole time") << "click after text"
                                                      << "09:07:00" << QTime(9, 7);
    QTest::newRow("click on the hours") << "click hours"
                                        << "10:30" << QTime(10, 30);
    // On the minutes, 20 replaces 45; on the seconds, a single 8 gives 15:45:08.
    QTest::newRow("click on the minutes") << "click minutes"
                                          << "20" << QTime(15, 20);
    QTest::newRow("click on the seconds") << "click seconds"
                                          << "8" << QTime(15, 45, 8);
    // '2' sets hour 2 and '5' is refused because 25 is no hour, so the minutes keep 45, giving
    // 02:45.
    QTest::newRow("no hour 25: the second digit is refused") << "select all"
                                                             << "25" << QTime(2, 45);
    // On the minutes, '6' gives 15:06 and '0' is refused because it would make 60, so 15:06 stays.
    QTest::newRow("no minute 60: the second digit is refused") << "click minutes"
                                                               << "60" << QTime(15, 6);
}

void TestTimeField::typedTimeIsKept()
{
    QFETCH(QString, begin);
    QFETCH(QString, keys);
    QFETCH(QTime, expected);

    QWidget window;
    // The line edit before the field gives the Tab key somewhere to move focus from.
    auto *before = new QLineEdit(&window);
    auto *field = new TimeField(&window);
    before->setGeometry(0, 0, 200, 30);
    field->setGeometry(0, 40, 280, 30);
    field->setTime(QTime(15, 45));
    window.show();
    // Key events reach the field only once its window is active.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The field's inner QLineEdit holds the text, and it is where the clicks below land.
    QLineEdit *edit = field->findChild<QLineEdit *>();
    QVERIFY(edit);
    const QFontMetrics fm = edit->fontMetrics();
    // A point inside the n-th character of the text.
    const auto insideChar = [&](int n) {
        // x is the width of the first n characters plus half a digit. With the text 15:45:00,
        // insideChar(1) lies in the second hour digit, insideChar(4) in the second minute digit
        // and insideChar(6) in the first seconds digit.
        const int x = edit->contentsRect().left() + edit->textMargins().left() +
                      fm.horizontalAdvance(edit->text().left(n)) + fm.horizontalAdvance(u'0') / 2;
        return QPoint(x, edit->height() / 2);
    };

    if (begin == QLatin1String("select all")) {
        field->setFocus();
        // Ctrl+A selects the whole text, so typing starts from the hour.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    } else if (begin == QLatin1String("tab")) {
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        QTRY_VERIFY(field->hasFocus());
    } else {
        const QPoint at = begin == QLatin1String("click hours")     ? insideChar(1)
                          : begin == QLatin1String("click minutes") ? insideChar(4)
                          : begin == QLatin1String("click seconds")
                              ? insideChar(6)
                              : QPoint(edit->width() - 10, edit->height() / 2);
        QTest::mouseClick(edit, Qt::LeftButton, {}, at);
        QTest::qWait(10);
    }
    typeKeys(field, keys);

    QCOMPARE(field->time(), expected);
}

void TestTimeField::arrowKeysStillStepThePart()
{
    TimeField field;
    field.setTime(QTime(15, 45));
    field.show();
    QApplication::setActiveWindow(&field);
    QVERIFY(QTest::qWaitForWindowActive(&field));
    field.setFocus();
    // The minutes are made the current part, so Up steps 45 to 46 and emits timeChanged once.
    field.setCurrentSection(QDateTimeEdit::MinuteSection);
    QSignalSpy changed(&field, &QTimeEdit::timeChanged);
    QTest::keyClick(&field, Qt::Key_Up);
    QCOMPARE(field.time(), QTime(15, 46));
    QCOMPARE(changed.count(), 1);
    // A digit after the arrow types the part the arrow left selected.
    typeKeys(&field, QStringLiteral("30"));
    QCOMPARE(field.time(), QTime(15, 30));
}

QTEST_MAIN(TestTimeField)
#include "tst_timefield.moc"
