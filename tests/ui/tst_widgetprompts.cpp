// The real message boxes and the file dialog filter of the desktop prompts.
#include "WidgetPrompts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace belvox;

// Runs WidgetPrompts for real: the static filter conversion by table, and each prompt kind shown
// as a modal box that a timer answers from inside its own event loop.
class TestWidgetPrompts : public QObject
{
    Q_OBJECT
private slots:
    void dialogFilter_data();
    void dialogFilter();
    void boxes_data();
    void boxes();
};

// Each row turns "description|pattern" pairs into Qt's "description (patterns);;…" form:
// "音频|*.mp3;*.wav" becomes "音频 (*.mp3 *.wav)", and "*.*" becomes "*". A string already in dialog
// form passes through unchanged, and a null string stays null.
void TestWidgetPrompts::dialogFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the player's open dialog")
        << QStringLiteral("(*.*)|*.*|*.wav（声音文件）|*.wav|*.mp3（mp3文件）|*.mp3")
        << QStringLiteral("(*.*) (*);;*.wav（声音文件） (*.wav);;*.mp3（mp3文件） (*.mp3)");
    QTest::newRow("several patterns")
        << QStringLiteral("音频|*.mp3;*.wav") << QStringLiteral("音频 (*.mp3 *.wav)");
    QTest::newRow("already a dialog filter")
        << QStringLiteral("Audio (*.mp3);;All (*)") << QStringLiteral("Audio (*.mp3);;All (*)");
    QTest::newRow("empty") << QString() << QString();
}

void TestWidgetPrompts::dialogFilter()
{
    QFETCH(QString, filter);
    QFETCH(QString, expected);
    QCOMPARE(WidgetPrompts::dialogFilter(filter), expected);
}

// Columns: which prompt to call, the standard button to press, the expected title, the text
// expected on that button, and the value the call should return. Only the Yes row expects true.
void TestWidgetPrompts::boxes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("press");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<bool>("result");
    QTest::newRow("notice") << "notice" << int(QMessageBox::Ok) << "Zuruvaved"
                            << "确定" << false;
    QTest::newRow("message") << "message" << int(QMessageBox::Ok) << "错误"
                             << "确定" << false;
    QTest::newRow("question, Yes") << "ask" << int(QMessageBox::Yes) << "询问"
                                   << "是(&Y)" << true;
    QTest::newRow("question, No") << "ask" << int(QMessageBox::No) << "询问"
                                  << "否(&N)" << false;
    // "data error" keeps its text; the path and the cause show under it.
    QTest::newRow("notice with a detail") << "detail" << int(QMessageBox::Ok) << "Zuruvaved"
                                          << "确定" << false;
    // A caption much longer than the message text, so the width check at the end has something to
    // catch.
    QTest::newRow("a caption longer than the text")
        << "message" << int(QMessageBox::Ok) << "今日播放时间表重建失败，请检查数据库文件"
        << "确定" << false;
}

void TestWidgetPrompts::boxes()
{
    QFETCH(QString, kind);
    QFETCH(int, press);
    QFETCH(QString, caption);
    QFETCH(QString, buttonText);
    QFETCH(bool, result);
    WidgetPrompts prompts;
    // Only the detail kind gets its own text, so its informative text can be told apart from the
    // main text.
    const QString text = kind == QLatin1String("detail") ? QStringLiteral("data error")
                                                         : QStringLiteral("数据保存成功！");
    const QString detail = QStringLiteral("/srv/belvox/dat/qrtDemo.db\nunable to open database");
    QString shownCaption, shownText, pressedText, shownDetail;
    int boxWidth = 0;
    // The prompt calls block in the box's modal loop, so this timer is started first and its ticks
    // run inside that loop.
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Ticks before the box is shown find no modal widget and simply wait for the next one.
        if (!box)
            return;
        // Stopped at once so the same box is never read or answered twice.
        poll.stop();
        shownCaption = box->windowTitle();
        shownText = box->text();
        shownDetail = box->informativeText();
        boxWidth = box->width();
        QAbstractButton *button = box->button(QMessageBox::StandardButton(press));
        if (button) {
            pressedText = button->text();
            // A box without the pressed button is rejected so the call still returns, and the
            // empty pressedText then fails the comparison instead of hanging the test.
            button->click();
        } else
            box->reject();
    });
    poll.start();
    // Stays false for every kind except the question.
    bool answer = false;
    if (kind == QLatin1String("notice"))
        prompts.notice(text);
    else if (kind == QLatin1String("detail"))
        prompts.noticeWithDetail(text, detail);
    else if (kind == QLatin1String("message"))
        prompts.message(caption, text, Prompts::Icon::Error);
    else
        answer = prompts.askYesNo(caption, text);
    QCOMPARE(shownCaption, caption);
    QCOMPARE(shownText, text);
    QCOMPARE(pressedText, buttonText);
    QCOMPARE(answer, result);
    QCOMPARE(shownDetail, kind == QLatin1String("detail") ? detail : QString());
    // Wide enough for its caption in a bold title bar, with room for the bar's buttons.
    QFont bold = QApplication::font();
    bold.setBold(true);
    // The caption's advance in the application font made bold, plus 60 px for the title bar's
    // buttons. On failure the message gives the width and the caption.
    QVERIFY2(boxWidth > QFontMetrics(bold).horizontalAdvance(caption) + 60,
             qPrintable(QStringLiteral("%1 px for %2").arg(boxWidth).arg(caption)));
}

QTEST_MAIN(TestWidgetPrompts)
#include "tst_widgetprompts.moc"
