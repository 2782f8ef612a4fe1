// What today's page tells as the day goes: the banner of what is on air and what comes next,
// the rows tinted by what became of each programme, the strip of failures, the question before
// closing, the countdown before a shutdown, the divider, the effects strip and the double click.
#include "UiFixture.h"

#include "EffectsStrip.h"
#include "OnAirBanner.h"
#include "RowStateColours.h"
#include "ShutdownCountdownWindow.h"
#include "TodayPage.h"
#include "TrayIcon.h"
#include "WarningStrip.h"
#include "scheduler/TodayGridModel.h"

#include <QBrush>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

// Source string that the failure reporter is given for the 12:00 programme's stream. The rows test
// expects reports under it to turn that row failed, so it has to match the source of that
// programme in the rig's timetable.
const QString kNews = QStringLiteral("http://127.0.0.1:9/news");

// The scheduler's ticks at a moment of the day: the end tick, then the start tick.
void tickAt(UiRig &rig, const QTime &t)
{
    // The end tick runs before the start tick, so a programme ending at this moment is closed
    // before the next one starts. Each tick fires only when its timer is armed, just as the
    // scheduler's own timers would fire.
    rig.clock.setTime(t);
    if (rig.scheduler->endTimer().isActive())
        rig.scheduler->endTick();
    if (rig.scheduler->startTimer().isActive())
        rig.scheduler->startTick();
    // The banner labels and row states are read straight after this helper, so they are refreshed
    // here once the scheduler has acted.
    rig.header->clockTick();
    rig.states->refresh();
}

// The rig's day with a missing file at 08:00 and two programmes that overlap at 09:00.
void addTroubles(UiRig &rig)
{
    // The 09:10–09:20 window lies wholly inside the 09:00–09:30 one, which the rows test expects
    // to show as skipped by overlap. Nothing here creates gone.mp3, so the 08:00 programme's start
    // finds no file.
    const QString t = kTimetable;
    rig.folder.addProgramme(t, QStringLiteral("缺失"), QTime(8, 0), QTime(8, 10),
                            QStringLiteral("1"), rig.folder.filePath(QStringLiteral("gone.mp3")));
    rig.folder.addProgramme(t, QStringLiteral("长节目"), QTime(9, 0), QTime(9, 30),
                            QStringLiteral("1"), rig.folder.filePath(QStringLiteral("b.mp3")));
    rig.folder.addProgramme(t, QStringLiteral("重叠"), QTime(9, 10), QTime(9, 20),
                            QStringLiteral("1"), rig.folder.filePath(QStringLiteral("c.mp3")));
}

// From 07:59 to 12:40: the missing file fails, the overlap is skipped, the stream is dead.
void runMorning(UiRig &rig)
{
    // Starts are ticked one second past their minute and ends on it. That is why the played row
    // reads 09:00:01–09:30:00.
    for (const QTime &t :
         {QTime(8, 0, 1), QTime(8, 10), QTime(9, 0, 1), QTime(9, 30), QTime(12, 0, 1)})
        tickAt(rig, t);
    // Three refused connections for the stream started by the 12:00:01 tick.
    for (int attempt = 1; attempt <= 3; ++attempt)
        rig.failures->report(kNews, QStringLiteral("Could not connect: Connection refused"));
    // 12:30 is the news programme's end and 12:40 lies past it, so its row is judged after its
    // window.
    tickAt(rig, QTime(12, 30));
    tickAt(rig, QTime(12, 40));
}

// Looks up a label by object name and returns its current text.
QString text(UiRig &rig, const char *label)
{
    return rig.find<QLabel>(QLatin1String(label))->text();
}

// Linear scan of column 0 of the grid's model. The first row whose name matches wins, and -1 comes
// back when none does.
int rowOf(UiRig &rig, const QString &name)
{
    QAbstractItemModel *model = rig.find<QTableView>("DBGrid4")->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->index(r, 0).data().toString() == name)
            return r;
    }
    return -1;
}

} // namespace

// Each _data slot fills a table that QFETCH reads in the slot of the same name, one run per row.
class TestOnAirPage : public QObject
{
    Q_OBJECT
private slots:
    void bannerTells_data();
    void bannerTells();
    void rowStatesAndTooltips_data();
    void rowStatesAndTooltips();
    void failedProgrammeSaysSoAtOnce_data();
    void failedProgrammeSaysSoAtOnce();
    void warningStripOnceUntilAcknowledged();
    void gridGoesToOnAirOrNext();
    void closeAsks_data();
    void closeAsks();
    void countdownBeforeShutdown_data();
    void countdownBeforeShutdown();
    void dividerIsRemembered();
    void effectsStripAboveWindow();
    void doubleClickOpensResolvedSource();
};

// The action column drives the test. Empty does nothing. "start" ticks the 12:00 programme on air.
// "N25" or "N3" triggers that action, and "start N25" does both. The texts column lists the five
// banner labels in order. At 11:00 the countdown to 12:00 is 01:00:00. At 12:10 the remaining time
// to 12:30 is 00:20:00, and the countdown to 17:00 is 04:50:00.
void TestOnAirPage::bannerTells_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("texts"); // on air, remaining, next, countdown, auto play
    QTest::newRow("before the next")
        << QTime(11, 0) << ""
        << QStringList{"当前没有节目播放", "", "下一个节目：午间新闻（12:00:00 开始）",
                       "还有 01:00:00", "自动播放：开启"};
    QTest::newRow("on air") << QTime(12, 10) << "start"
                            << QStringList{"正在播放：午间新闻（12:00:00–12:30:00）",
                                           "还剩 00:20:00", "下一个节目：放学音乐（17:00:00 开始）",
                                           "还有 04:50:00", "自动播放：开启"};
    QTest::newRow("automatic play off")
        << QTime(11, 0) << "N25"
        << QStringList{"当前没有节目播放", "", "下一个节目：午间新闻（12:00:00，不会自动播放）",
                       "还有 01:00:00", "自动播放已停止（11:00:00 停止）"};
    QTest::newRow("automatic play off while on air")
        << QTime(12, 10) << "start N25"
        << QStringList{"已中断：午间新闻（12:00:00–12:30:00）", "",
                       "下一个节目：放学音乐（17:00:00，不会自动播放）", "还有 04:50:00",
                       "自动播放已停止（12:10:00 停止）"};
    QTest::newRow("played by hand")
        << QTime(11, 0) << "N3"
        << QStringList{"手动播放：早操音乐", "", "下一个节目：午间新闻（12:00:00 开始）",
                       "还有 01:00:00", "自动播放：开启"};
    // With no next programme the countdown text is empty, so the one-second check further down is
    // skipped for this row.
    QTest::newRow("day over") << QTime(17, 40) << ""
                              << QStringList{"当前没有节目播放", "", "今天没有更多节目", "",
                                             "自动播放：开启"};
}

void TestOnAirPage::bannerTells()
{
    QFETCH(QTime, time);
    QFETCH(QString, action);
    QFETCH(QStringList, texts);
    // For rows that go on air the rig starts at 11:59:59, so the start timer is armed for 12:00
    // and the tick at 12:00:01 fires it. The tick that follows moves the clock to the row's time.
    const bool onAir = action.startsWith(QLatin1String("start"));
    UiRig rig(onAir ? QTime(11, 59, 59) : time);
    rig.build();
    QVERIFY(rig.start());
    if (onAir) {
        tickAt(rig, QTime(12, 0, 1));
        tickAt(rig, time);
        if (action.endsWith(QLatin1String("N25")))
            rig.action("N25")->trigger();
    } else if (!action.isEmpty()) {
        // This action works on the selected grid row, so that programme's row is selected before
        // it is triggered. For "N25" the trigger comes straight away.
        if (action == QLatin1String("N3"))
            rig.find<QTableView>("DBGrid4")->selectRow(rowOf(rig, QStringLiteral("早操音乐")));
        rig.action(action)->trigger();
    }
    const QStringList shown = {text(rig, "onAirName"), text(rig, "onAirRemaining"),
                               text(rig, "nextName"), text(rig, "nextCountdown"),
                               text(rig, "autoPlayState")};
    QCOMPARE(shown, texts);
    // Only with automatic play off is the banner in alarm, and only then does the tray tooltip add
    // the auto-play line after the program name.
    const bool off = action.endsWith(QLatin1String("N25"));
    QCOMPARE(rig.window->todayPage()->banner()->property("alarm").toBool(), off);
    QCOMPARE(rig.window->tray()->toolTip(),
             off ? QStringLiteral("Belvox\n") + texts.at(4) : QStringLiteral("Belvox"));

    // A second later the countdowns have moved, and nothing else.
    if (!texts.at(3).isEmpty()) {
        // Only the header clock is ticked, not the scheduler, so the countdown should fall by
        // exactly one second. For example, right(8) of "还有 01:00:00" is 01:00:00, which becomes
        // 00:59:59.
        rig.clock.advanceSecs(1);
        rig.header->clockTick();
        QCOMPARE(text(rig, "nextCountdown").right(8),
                 QTime::fromString(texts.at(3).right(8)).addSecs(-1).toString("HH:mm:ss"));
        QCOMPARE(text(rig, "nextName"), texts.at(2));
    }
    // Switched on again, the banner calms down.
    if (off) {
        // Triggering the same action a second time switches automatic play back on.
        rig.action("N25")->trigger();
        QCOMPARE(text(rig, "autoPlayState"), QStringLiteral("自动播放：开启"));
        QVERIFY(!rig.window->todayPage()->banner()->property("alarm").toBool());
    }
}

// State is stored as the int of RowState. Tooltips are compared as prefixes, so more can follow.
// For example, the report "Could not connect: Connection refused" still matches a prefix that ends
// at "Could not connect".
void TestOnAirPage::rowStatesAndTooltips_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("window passed before the day was built")
        << "早操音乐" << int(RowState::Skipped) << "未播放：导入今日时间表时播放时间已过";
    QTest::newRow("missing file") << "缺失" << int(RowState::Failed)
                                  << "播放失败：文件不存在或无法读取";
    QTest::newRow("played") << "长节目" << int(RowState::Played) << "已播放 09:00:01–09:30:00";
    QTest::newRow("skipped by overlap")
        << "重叠" << int(RowState::Skipped) << "未播放：它的播放时间内「长节目」正在播放";
    QTest::newRow("dead stream") << "午间新闻" << int(RowState::Failed)
                                 << "播放失败：网络广播连接失败或中断：Could not connect";
    QTest::newRow("still to come") << "放学音乐" << int(RowState::Waiting) << "等待 17:00:00 开始";
}

void TestOnAirPage::rowStatesAndTooltips()
{
    QFETCH(QString, name);
    QFETCH(int, state);
    QFETCH(QString, tooltip);
    // At 07:59 the 08:00 programme has not started, and the ticks in runMorning take the day
    // through to 12:40.
    UiRig rig(QTime(7, 59));
    addTroubles(rig);
    rig.build();
    QVERIFY(rig.start());
    runMorning(rig);
    auto *grid = rig.find<QTableView>("DBGrid4");
    const int row = rowOf(rig, name);
    QVERIFY(row >= 0);
    QAbstractItemModel *model = grid->model();
    const QString tip = model->index(row, 0).data(Qt::ToolTipRole).toString();
    QVERIFY2(tip.startsWith(tooltip), qPrintable(tip));
    QCOMPARE(model->index(row, 0).data(TodayGridModel::StateRole).toInt(), state);
    // The whole row carries the state's tint; a programme waiting has none.
    const QColor tint = RowStateColours::tintOf(state);
    for (int c = 0; c < model->columnCount(); ++c) {
        const QVariant background = model->index(row, c).data(Qt::BackgroundRole);
        QCOMPARE(background.isValid(), tint.isValid());
        if (tint.isValid())
            QCOMPARE(background.value<QBrush>().color(), tint);
    }
    // The grid keeps its columns and the stored status; the source's tooltip shows it whole.
    QCOMPARE(model->columnCount(), 8);
    const QString path = model->index(row, TodayGridModel::SourceColumn).data().toString();
    QVERIFY(model->index(row, TodayGridModel::SourceColumn)
                .data(Qt::ToolTipRole)
                .toString()
                .startsWith(path + QLatin1Char('\n')));
    QCOMPARE(grid->textElideMode(), Qt::ElideMiddle);
}

// A programme whose start fails reads as failed at once, on the banner (with the reason and
// what happens now), on its row and in its status column, and stays failed after its end
// although its stored status is "已播放" as for any ended programme.
void TestOnAirPage::failedProgrammeSaysSoAtOnce_data()
{
    // The "next" column holds the banner's second half. For files it says there is silence until
    // the 09:05:30 end. For the stream it says reconnecting goes on until that end.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("next");
    const QString silent = QStringLiteral("本节目到 09:05:30 结束前没有声音，之后按时间表继续");
    QTest::newRow("missing file") << "missing"
                                  << "文件不存在或无法读取" << silent;
    QTest::newRow("unreadable file") << "unreadable"
                                     << "文件不存在或无法读取" << silent;
    QTest::newRow("not audio") << "not audio"
                               << "文件无法播放：Could not determine type of stream." << silent;
    QTest::newRow("stream refused")
        << "stream"
        << "网络广播连接失败或中断：Could not connect: Connection refused"
        << "正在重新连接，直到 09:05:30";
}

// Both sources use the fixture's "bell" name: a URL of kind "4" for the stream, and a file of kind
// "1" otherwise. The file is created for every file case except "missing".
void TestOnAirPage::failedProgrammeSaysSoAtOnce()
{
    QFETCH(QString, how);
    QFETCH(QString, cause);
    QFETCH(QString, next);
    UiRig rig(QTime(9, 4, 50));
    const QString bell = QStringLiteral("http://127.0.0.1:9/bell");
    QString source = rig.folder.filePath(QStringLiteral("bell.mp3"));
    if (how == QLatin1String("stream"))
        source = bell;
    else if (how != QLatin1String("missing"))
        rig.touch(QStringLiteral("bell.mp3"));
    rig.folder.addProgramme(
        kTimetable, QStringLiteral("坏铃"), QTime(9, 5), QTime(9, 5, 30),
        how == QLatin1String("stream") ? QStringLiteral("4") : QStringLiteral("1"), source);
    rig.build();
    // The engine refuses a file it cannot read, as the real one does.
    if (how == QLatin1String("unreadable"))
        rig.mp3->failing << source;
    // The rig starts at 09:04:50, so the 09:05:00 start is still ahead and the tick at 09:05:01
    // fires it.
    QVERIFY(rig.start());
    tickAt(rig, QTime(9, 5, 1));
    // The scheduler counts the programme as running in its window even when its start failed.
    QVERIFY(rig.scheduler->running());
    // Text after the first full-width colon of the cause. "文件无法播放：Could not determine type of
    // stream." gives "Could not determine type of stream.", while the stream cause keeps its ASCII
    // colon: "Could not connect: Connection refused".
    const QString detail = cause.mid(cause.indexOf(QStringLiteral("：")) + 1);
    // Not-audio and stream failures come to light only after playback begins, so they are reported
    // after the start tick. The other two cases fail at the start itself.
    if (how == QLatin1String("not audio")) {
        // The engine started the file, then found it is no audio.
        rig.failures->report(source, detail);
        emit rig.mp3->failed(detail);
    } else if (how == QLatin1String("stream")) {
        rig.failures->report(source, detail);
        rig.url->simulate(UrlPlayer::State::Retrying, 1);
    }
    // Lets any pending events from the failure signal be handled before the 09:05:08 tick
    // refreshes the page.
    QCoreApplication::processEvents();
    tickAt(rig, QTime(9, 5, 8));

    QAbstractItemModel *model = rig.find<QTableView>("DBGrid4")->model();
    const int row = rowOf(rig, QStringLiteral("坏铃"));
    // The lambda captures by reference, so calling it again after the end tick reads the row
    // afresh. It returns the state, the tooltip and the status column.
    const auto rowSays = [&] {
        return QStringList{
            QString::number(model->index(row, 0).data(TodayGridModel::StateRole).toInt()),
            model->index(row, 0).data(Qt::ToolTipRole).toString(),
            model->index(row, TodayGridModel::StatusColumn).data().toString()};
    };
    OnAirBanner *banner = rig.window->todayPage()->banner();
    // In its window: failed, why, and what happens now.
    const QString failure = cause + QStringLiteral("；") + next;
    QCOMPARE(text(rig, "onAirName"), QStringLiteral("播放失败：坏铃（09:05:00–09:05:30）"));
    QCOMPARE(text(rig, "onAirFailure"), failure);
    QVERIFY(!rig.find<QLabel>("onAirFailure")->isHidden());
    // A failed programme shows no remaining time.
    QCOMPARE(text(rig, "onAirRemaining"), QString());
    QVERIFY(banner->property("alarm").toBool());
    QVERIFY(rig.window->tray()->toolTip().contains(QStringLiteral("播放失败：坏铃")));
    QCOMPARE(rowSays(), (QStringList{QString::number(int(RowState::Failed)),
                                     QStringLiteral("播放失败：") + failure, "播放失败"}));
    QCOMPARE(model->index(row, 0).data(Qt::BackgroundRole).value<QBrush>().color(),
             RowStateColours::tintOf(int(RowState::Failed)));

    // After its end second: still failed, as the log says, though stored as ended.
    tickAt(rig, QTime(9, 5, 30));
    QVERIFY(!rig.scheduler->running());
    QCOMPARE(rowSays(), (QStringList{QString::number(int(RowState::Failed)),
                                     QStringLiteral("播放失败：") + cause, "播放失败"}));
    // The scan checks every row with this name. There is only one here.
    for (const Programme &p : rig.today->rows()) {
        if (p.name == QLatin1String("坏铃"))
            QCOMPARE(p.status, PlayStatus::Played);
    }
    QCOMPARE(text(rig, "onAirName"), QStringLiteral("当前没有节目播放"));
    QVERIFY(rig.find<QLabel>("onAirFailure")->isHidden());
    QVERIFY(!banner->property("alarm").toBool());
}

// The strip starts hidden. The 08:00:01 tick fails the missing file and brings it up, with the
// tick time at the front of its line.
void TestOnAirPage::warningStripOnceUntilAcknowledged()
{
    UiRig rig(QTime(7, 59));
    addTroubles(rig);
    rig.build();
    QVERIFY(rig.start());
    WarningStrip *strip = rig.window->todayPage()->warningStrip();
    QVERIFY(!strip->isVisible());
    tickAt(rig, QTime(8, 0, 1));
    QVERIFY(strip->isVisible());
    QCOMPARE(strip->text(), QStringLiteral("08:00:01 节目「缺失」播放失败：文件不存在或无法读取"));
    // The same failure again: still one line.
    for (const Programme &p : rig.today->rows()) {
        if (p.name == QStringLiteral("缺失")) {
            Event again = Event::about(EventKind::Failure, p);
            again.cause.kind = EventCause::Kind::NothingToPlay;
            again.detail = nothingToPlayText(p.kind);
            rig.events->publish(again);
        }
    }
    QCOMPARE(strip->text().count(QLatin1Char('\n')), 0);
    // Acknowledging hides the strip until a new failure arrives.
    QTest::mouseClick(rig.find<QPushButton>("acknowledgeFailures"), Qt::LeftButton);
    QVERIFY(!strip->isVisible());
    // A new failure brings it back; a stream tried again and again gives one line.
    tickAt(rig, QTime(8, 10));
    tickAt(rig, QTime(12, 0, 1));
    for (int attempt = 0; attempt < 4; ++attempt)
        rig.failures->report(kNews, QStringLiteral("Could not connect"));
    QVERIFY(strip->isVisible());
    QVERIFY2(
        strip->text().startsWith(QStringLiteral("12:00:01 节目「午间新闻」播放失败：网络广播")),
        qPrintable(strip->text()));
    QCOMPARE(strip->text().count(QLatin1Char('\n')), 0);
}

// At 11:59 the grid opens on row 1, the next programme. A click moves it to row 0. The 12:00:01
// start moves it back to row 1, and the 12:30 end moves it on to row 2. QTRY allows the last move
// to arrive after event processing.
void TestOnAirPage::gridGoesToOnAirOrNext()
{
    UiRig rig(QTime(11, 59, 0));
    rig.build();
    QVERIFY(rig.start());
    auto *grid = rig.find<QTableView>("DBGrid4");
    // Opened on the next programme, not on the first row.
    QCOMPARE(grid->currentIndex().row(), 1);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(0, 0)).center());
    QCOMPARE(grid->currentIndex().row(), 0);
    tickAt(rig, QTime(12, 0, 1));
    QCOMPARE(grid->currentIndex().row(), 1);
    tickAt(rig, QTime(12, 30));
    QTRY_COMPARE(grid->currentIndex().row(), 2);
}

// "answer" is fed to the prompt, "asked" says whether a question must appear, and "closed" says
// whether the window ends up shut. At 17:40 nothing is left, so closing goes ahead without asking.
void TestOnAirPage::closeAsks_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    QTest::newRow("close box, Yes") << QTime(11, 0) << "box" << true << true << true;
    QTest::newRow("close box, No") << QTime(11, 0) << "box" << false << true << false;
    QTest::newRow("退出, No") << QTime(11, 0) << "N14" << false << true << false;
    QTest::newRow("tray 退出, Yes") << QTime(11, 0) << "TrayExit" << true << true << true;
    QTest::newRow("nothing left today") << QTime(17, 40) << "box" << false << false << true;
}

void TestOnAirPage::closeAsks()
{
    QFETCH(QTime, time);
    QFETCH(QString, how);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    UiRig rig(time);
    rig.build();
    QVERIFY(rig.start());
    // The answer is queued before closing begins, because the question is asked during the close.
    rig.prompts.answers = {answer};
    QSignalSpy closing(rig.window.get(), &MainWindow::closing);
    if (how == QLatin1String("box"))
        rig.window->close();
    else
        rig.action(how)->trigger();
    QCOMPARE(rig.prompts.asked.size(), std::size_t(asked ? 1 : 0));
    if (asked)
        QCOMPARE(rig.prompts.asked[0].text,
                 QStringLiteral("关闭后今天剩余的节目将不会播放，确定退出吗？"));
    QCOMPARE(closing.count(), closed ? 1 : 0);
    QCOMPARE(rig.window->isVisible(), !closed);
    // A window that stayed open must still have the scheduler's timers armed, so the rest of the
    // day still plays.
    if (closed)
        QVERIFY(!rig.window->tray()->isShown());
    else
        QVERIFY(rig.scheduler->timersActive());
}

// "after" sets shutting down once the day is over. "timed" sets a shutdown time of 17:45:00. An
// empty button means nobody clicks, so the countdown runs out and powers off once.
void TestOnAirPage::countdownBeforeShutdown_data()
{
    QTest::addColumn<QString>("shutdown");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("powerOffs");
    QTest::newRow("after the day, 取消") << "after"
                                         << "cancelShutdownButton" << 0;
    QTest::newRow("after the day, 立即关机") << "after"
                                             << "shutdownNowButton" << 1;
    QTest::newRow("timed, 取消") << "timed"
                                 << "cancelShutdownButton" << 0;
    QTest::newRow("timed, nobody there") << "timed"
                                         << "" << 1;
}

void TestOnAirPage::countdownBeforeShutdown()
{
    QFETCH(QString, shutdown);
    QFETCH(QString, button);
    QFETCH(int, powerOffs);
    const bool timed = shutdown == QLatin1String("timed");
    // The timed rig starts five seconds after 17:45:00, and the watch's check starts the
    // countdown. Otherwise the 17:30 tick ends the programme still running at 17:29:59, which
    // starts it.
    UiRig rig(timed ? QTime(17, 45, 5) : QTime(17, 29, 58));
    rig.build(timed ? "strrqr=2026-12-13\nstroff=1\nstrofftime=17:45:00\n"
                    : "strrqr=2026-12-13\nstrover=1\n");
    QVERIFY(rig.start());
    if (timed) {
        rig.watch->check();
    } else {
        tickAt(rig, QTime(17, 29, 59));
        QVERIFY(rig.scheduler->running());
        tickAt(rig, QTime(17, 30));
    }
    ShutdownCountdownWindow *window = rig.window->countdownWindow();
    QVERIFY(window->isVisible());
    QVERIFY(!window->isModal());
    // The countdown starts at 30 seconds, and one tick makes it 29.
    QCOMPARE(window->findChild<QLabel *>("countdownText")->text(),
             QStringLiteral("将在 30 秒后关机"));
    rig.countdown->tick();
    QCOMPARE(window->findChild<QLabel *>("countdownText")->text(),
             QStringLiteral("将在 29 秒后关机"));
    QCOMPARE(rig.system.powerOffCount, 0);
    if (!button.isEmpty())
        QTest::mouseClick(window->findChild<QPushButton *>(button), Qt::LeftButton);
    // At most 40 ticks, more than the 29 seconds left, and the loop stops as soon as counting
    // ends. A countdown that never stops therefore cannot hang the test.
    for (int i = 0; i < 40 && rig.countdown->isCounting(); ++i)
        rig.countdown->tick();
    QTRY_COMPARE(rig.system.powerOffCount, powerOffs);
    QVERIFY(!window->isVisible());
    // A second check with the clock unchanged must not start counting again.
    if (powerOffs == 0) {
        // Cancelled for today, and said so in the log; the program goes on.
        QCOMPARE(rig.log->readDay(kMonday).constLast().event, QStringLiteral("shutdown-cancelled"));
        QVERIFY(rig.window->isVisible());
        QVERIFY(rig.watch->isActive());
        rig.watch->check();
        QVERIFY(!rig.countdown->isCounting());
    } else {
        // Once power-off has been requested, the main window goes away as well.
        QTRY_VERIFY(!rig.window->isVisible());
    }
}

// The stored split is 700 and 150, about 4.7 to 1. After maximising, the test only asks that the
// first pane stay more than three times the second.
void TestOnAirPage::dividerIsRemembered()
{
    UiRig rig;
    rig.build("strrqr=2026-12-13\n[Window]\ntodaySplit=700,150\n");
    QVERIFY(rig.start());
    QSplitter *splitter = rig.find<QSplitter>("todaySplitter");
    // In the maximised window the heights keep the shares they were left with.
    QTRY_VERIFY(rig.window->isMaximized());
    QTRY_VERIFY(splitter->sizes().at(0) > 3 * splitter->sizes().at(1));
    const QList<int> restored = splitter->sizes();
    // The operator drags the divider down: the new heights are kept for the next run.
    QWidget *handle = splitter->handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // Moving the handle by −150 pixels vertically enlarges the lower pane, which the check on the
    // second size confirms.
    QTest::mouseMove(handle, grip + QPoint(0, -150));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(0, -150));
    QTRY_COMPARE(rig.settings->todaySplit, splitter->sizes());
    QVERIFY(rig.settings->todaySplit.at(1) > restored.at(1));
    // Saving and reading the ini file back must give the same sizes as the splitter shows.
    QVERIFY(rig.settings->save());
    Settings reread(Settings::iniPath(rig.folder.path()));
    QCOMPARE(reread.todaySplit, splitter->sizes());
}

// The window is restored and moved to y 300 so there is room above it. Ctrl+T on the list then
// shows the strip directly over the window: its bottom edge meets the window's top, with the same
// left edge and width.
void TestOnAirPage::effectsStripAboveWindow()
{
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    // After Timer6 has maximised it, the operator restores it and moves it down.
    QTRY_VERIFY(rig.window->isMaximized());
    rig.window->showNormal();
    rig.window->move(40, 300);
    QTRY_COMPARE(rig.window->pos(), QPoint(40, 300));
    EffectsStrip *strip = rig.window->effectsStrip();
    QCOMPARE(strip->objectName(), QStringLiteral("TForm3"));
    QVERIFY(!strip->isVisible());
    // Every on or off switch of the spectrum is recorded, so an empty list means it has not been
    // touched before the strip opens.
    QVERIFY(rig.spectrum.switches.isEmpty());
    QWidget *list = rig.find<QListView>("CheckListBox1");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_T, Qt::ControlModifier);
    QVERIFY(strip->isVisible());
    QVERIFY(rig.spectrum.isActive());
    QCOMPARE(strip->windowTitle(), QStringLiteral("效果"));
    QTRY_COMPARE(strip->frameGeometry().bottom() + 1, rig.window->frameGeometry().top());
    QCOMPARE(strip->frameGeometry().left(), rig.window->frameGeometry().left());
    QCOMPARE(strip->frameGeometry().width(), rig.window->frameGeometry().width());
    // One 0.5 level for each band must reach the strip's bars. Band 3 stands for all of them.
    emit rig.spectrum.levels(QVector<float>(SoundSpectrum::Bands, 0.5f));
    QCOMPARE(strip->bars().at(3), 0.5f);
    // The same keys close it, and then the spectrum is off.
    QTest::keyClick(list, Qt::Key_T, Qt::ControlModifier);
    QVERIFY(!strip->isVisible());
    QVERIFY(!rig.spectrum.isActive());
    // Opening and closing leave exactly one switch on and one switch off.
    QCOMPARE(rig.spectrum.switches, (QList<bool>{true, false}));
}

// The programme's source is the relative text "music". A double click must open it resolved
// against the rig's folder. When opening fails, the message box names it as stored.
void TestOnAirPage::doubleClickOpensResolvedSource()
{
    UiRig rig;
    rig.folder.addProgramme(kTimetable, QStringLiteral("相对"), QTime(18, 0), QTime(18, 5),
                            QStringLiteral("3"), QStringLiteral("music"));
    rig.build();
    QVERIFY(rig.start());
    auto *grid = rig.find<QTableView>("DBGrid4");
    const QRect cell = grid->visualRect(grid->model()->index(rowOf(rig, "相对"), 0));
    // A single click first selects the cell, then the double click opens its source.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(rig.system.opened, QStringList{rig.folder.filePath("music")});
    QVERIFY(rig.prompts.shown.empty());
    // The file manager cannot open it: a box says so.
    rig.system.openResult = false;
    // With openResult false, the same double click produces one message box instead.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(rig.prompts.shown.size(), std::size_t(1));
    QCOMPARE(rig.prompts.shown[0].text, QStringLiteral("无法打开：music"));
}

QTEST_MAIN(TestOnAirPage)
#include "tst_onairpage.moc"
