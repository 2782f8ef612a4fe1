// The main window as a whole: its start-up, its pages, the tray and the hiding, the timers of
// the first showing, closing, and the help page.
#include "UiFixture.h"

#include "HelpPage.h"
#include "TodayPage.h"
#include "TrayIcon.h"
#include "playback/TrackPlayer.h"
#include "scheduler/TodayGridModel.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void frameAndPages();
    void startupFillsHeaderAndGrid_data();
    void startupFillsHeaderAndGrid();
    void startupFailureStopsThere();
    void failuresAreShown_data();
    void failuresAreShown();
    void gridFollowsOperatorAndScheduler();
    void reimportAsks_data();
    void reimportAsks();
    void hideAndShow_data();
    void hideAndShow();
    void startMinimised_data();
    void startMinimised();
    void closingEndsProgram();
    void afterTheDayShutdown();
    void captionsStayWhileTrackPlays();
    void soundOutputProblemIsShown();
    void helpOpensGuideFolder_data();
    void helpOpensGuideFolder();
};

void TestMainWindow::frameAndPages()
{
    // The rig is built but never started here, so only the frame and the pages exist.
    UiRig rig;
    rig.build();
    MainWindow &w = *rig.window;
    QCOMPARE(w.objectName(), QStringLiteral("TForm1"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Belvox"));
    QCOMPARE(w.size(), QSize(1015, 679));
    // Order matters: the captions are compared tab by tab, and other tests reach the settings page
    // as index 4 and the help page as index 6.
    const QStringList expected = {"今日播放时间表", "时间表编辑",   "歌曲列表编辑", "时间表设置",
                                  "系统设置",       "手工乐曲播放", "帮助"};
    QStringList captions;
    for (int i = 0; i < w.pages()->count(); ++i)
        captions << w.pages()->tabText(i);
    QCOMPARE(captions, expected);
    QCOMPARE(w.pages()->widget(0)->objectName(), QStringLiteral("TabSheet1"));
    // The sky-blue look: a light blue window behind dark text.
    const QPalette p = w.palette();
    // Only rough colour rules are checked: bluer than red, light, and text dark. Any exact shade
    // passes.
    QVERIFY(p.color(QPalette::Window).blue() > p.color(QPalette::Window).red());
    QVERIFY(p.color(QPalette::Window).lightness() > 200);
    QVERIFY(p.color(QPalette::WindowText).lightness() < 80);
    QCOMPARE(w.font().pointSize(), 9);
    // Nothing runs before the first showing.
    QVERIFY(!rig.startup->done());
    QCOMPARE(rig.startupRuns, 0);
}

void TestMainWindow::startupFillsHeaderAndGrid_data()
{
    // The holiday row marks the rig's date, shown on lrq as 2026-12-14, as a holiday. The grid
    // must then be empty, and ljrts carries the warning.
    QTest::addColumn<bool>("holiday");
    QTest::addColumn<QString>("ljrts");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("school day") << false << QString()
                                << QStringList{"早操音乐", "午间新闻", "放学音乐"};
    QTest::newRow("holiday") << true << QStringLiteral("提示:今天设置了是节假日！")
                             << QStringList{};
}

void TestMainWindow::startupFillsHeaderAndGrid()
{
    QFETCH(bool, holiday);
    QFETCH(QString, ljrts);
    QFETCH(QStringList, names);
    UiRig rig;
    if (holiday)
        rig.folder.addHoliday(QStringLiteral("2026-12-14"));
    rig.build();
    // The spy attaches before start, so the single startupFinished emission is caught; its first
    // argument tells success.
    QSignalSpy finished(rig.window.get(), &MainWindow::startupFinished);
    QVERIFY(rig.start());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);

    QCOMPARE(rig.find<QLabel>("lrq")->text(), QStringLiteral("2026年12月14日  星期一"));
    QCOMPARE(rig.find<QLabel>("lsj")->text(), QStringLiteral("11:00:00"));
    QCOMPARE(rig.find<QLabel>("lsjb")->text(), kTimetable);
    QCOMPARE(rig.find<QLabel>("ljrts")->text(), ljrts);
    QCOMPARE(rig.find<QGroupBox>("GroupBox1")->title(), QStringLiteral("播放列表"));
    QCOMPARE(rig.window->pages()->currentWidget()->objectName(), QStringLiteral("TabSheet1"));

    auto *grid = rig.find<QTableView>("DBGrid4");
    QVERIFY(grid);
    QAbstractItemModel *model = grid->model();
    QStringList shown;
    for (int r = 0; r < model->rowCount(); ++r)
        shown << model->index(r, 0).data().toString();
    QCOMPARE(shown, names);
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("开始时间"));
    // The grid's rows are in time order. Row 0 starts at 07:00, so at the rig's 11:00 the next
    // programme is row 1 at 12:00, and that row is current.
    if (!names.isEmpty()) {
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("07:00:00"));
        // It opens on the next programme (at 11:00, the one at 12:00).
        QCOMPARE(grid->currentIndex().row(), 1);
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        // Titles and times fit their columns.
        const QFontMetrics fm(grid->font());
        // Column 3 is left out of the width check. For every other listed column, std::max with
        // the width comparator picks the wider of the header text and the first row's text, and
        // the column must be strictly wider than that text.
        for (int c : {0, 1, 2, 4, 5, 6, 7}) {
            const QString widest = std::max(
                model->headerData(c, Qt::Horizontal).toString(),
                model->index(0, c).data().toString(), [&](const QString &a, const QString &b) {
                    return fm.horizontalAdvance(a) < fm.horizontalAdvance(b);
                });
            QVERIFY2(grid->columnWidth(c) > fm.horizontalAdvance(widest),
                     qPrintable(QStringLiteral("column %1 clips %2").arg(c).arg(widest)));
        }
    }
    // The timers of the first showing and of the scheduler run; the volume went to strposr2.
    QVERIFY(rig.find<QTimer>("tsys")->isActive());
    QVERIFY(rig.find<QTimer>("Timer6")->isActive());
    QVERIFY(rig.scheduler->timersActive());
    QVERIFY(rig.watch->isActive());
    QCOMPARE(rig.playback->volume().position(), 85);
}

void TestMainWindow::startupFailureStopsThere()
{
    UiRig rig;
    // With the database file removed before build, start-up fails: startupFinished carries false,
    // and no timer of the first showing, of the watch or of the scheduler starts.
    QVERIFY(QFile::remove(rig.folder.dbPath()));
    rig.build();
    QSignalSpy finished(rig.window.get(), &MainWindow::startupFinished);
    QVERIFY(rig.start());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(!rig.find<QTimer>("tsys")->isActive());
    QVERIFY(!rig.find<QTimer>("Timer6")->isActive());
    QVERIFY(!rig.watch->isActive());
    QVERIFY(!rig.scheduler->timersActive());
}

void TestMainWindow::failuresAreShown_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("shown");
    // Each row breaks start-up in one way and names a text the shown message must contain. The
    // ini's strrqr is the day before the rig's date, so start-up rebuilds today's rows.
    QTest::newRow("today's schedule cannot be built") << "rebuild"
                                                      << "今日时间表重建失败";
    QTest::newRow("the play-list file cannot be written") << "zorev.dll"
                                                          << "zorev.dll";
    QTest::newRow("the settings file is not text") << "belvox.ini"
                                                   << "belvox.ini.bad";
}

void TestMainWindow::failuresAreShown()
{
    QFETCH(QString, fault);
    QFETCH(QString, shown);
    UiRig rig;
    QByteArray ini = "strrqr=2026-12-13\n";
    // The trigger makes every insert into b_sjbjr abort, which fails the rebuild.
    if (fault == QLatin1String("rebuild"))
        rig.folder.exec("create trigger full before insert on b_sjbjr "
                        "begin select raise(abort, 'disk full'); end");
    else if (fault == QLatin1String("belvox.ini"))
        ini += "note=caf\xe9\n";
    else
        QVERIFY(QDir(rig.folder.path()).mkdir(fault));
    rig.build(ini);
    QVERIFY(rig.start());
    // The message may come after start returns, so the count is polled. Exactly one message
    // appears, and the timers still run afterwards.
    QTRY_COMPARE(rig.prompts.shown.size(), std::size_t(1));
    QCOMPARE(rig.prompts.shown[0].caption, QStringLiteral("Zuruvaved"));
    QVERIFY2(rig.prompts.shown[0].text.contains(shown), qPrintable(rig.prompts.shown[0].text));
    // The day goes on: the timers run.
    QVERIFY(rig.scheduler->timersActive());
}

void TestMainWindow::gridFollowsOperatorAndScheduler()
{
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    auto *grid = rig.find<QTableView>("DBGrid4");
    TodayPage *page = rig.window->todayPage();

    // The operator clicks the third row: that programme is the one the menu acts on.
    const QRect cell = grid->visualRect(grid->model()->index(2, 0));
    // The click selects the row under the visual rectangle's centre, so the page's selected
    // programme becomes the third one.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(page->selectedProgramme()->name, QStringLiteral("放学音乐"));

    // A programme starts: the grid moves to it.
    rig.clock.setTime(QTime(12, 0, 1));
    rig.scheduler->startTick();
    QCOMPARE(rig.scheduler->running()->name, QStringLiteral("午间新闻"));
    QCOMPARE(grid->currentIndex().row(), 1);
    QVERIFY(grid->selectionModel()->isRowSelected(1, {}));
    QCOMPARE(page->selectedProgramme()->name, QStringLiteral("午间新闻"));

    // Today's rows read again (a programme marked, another program's write): the selection
    // stays on its programme.
    QVERIFY(rig.today->reload());
    QCOMPARE(grid->currentIndex().row(), 1);
    QCOMPARE(page->selectedProgramme()->name, QStringLiteral("午间新闻"));

    // A double click opens the row's source in the file manager.
    const QRect first = grid->visualRect(grid->model()->index(0, 2));
    // The first press selects the row; the second press makes it a double click.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, first.center());
    // Row 0's source is a.mp3 in the rig's folder; its full path is what the fake system opens.
    QCOMPARE(rig.system.opened, QStringList{rig.folder.filePath("a.mp3")});
}

void TestMainWindow::reimportAsks_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("rows");
    // The programme is added after start-up, so only a confirmed reimport reads it. Yes gives four
    // rows, and No keeps the three built at start.
    QTest::newRow("yes rebuilds") << true << 4;
    QTest::newRow("no keeps the day") << false << 3;
}

void TestMainWindow::reimportAsks()
{
    QFETCH(bool, answer);
    QFETCH(int, rows);
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    rig.folder.addProgramme(kTimetable, QStringLiteral("眼保健操"), QTime(15, 0), QTime(15, 5));
    rig.prompts.answers = {answer};
    QTest::mouseClick(rig.find<QPushButton>("BitBtn31"), Qt::LeftButton);
    QCOMPARE(rig.prompts.asked.size(), std::size_t(1));
    QCOMPARE(rig.prompts.asked[0].caption, QStringLiteral("询问"));
    QCOMPARE(rig.prompts.asked[0].text, QStringLiteral("您确定要重新导入播放时间表吗？"));
    QCOMPARE(rig.find<QTableView>("DBGrid4")->model()->rowCount(), rows);
}

void TestMainWindow::hideAndShow_data()
{
    QTest::addColumn<QString>("hide");
    QTest::addColumn<QString>("show");
    // Both rows show the window again through the tray's show action; they differ only in the hide
    // action used.
    QTest::newRow("tray menu") << "TrayHide"
                               << "TrayShow";
    QTest::newRow("right-click menu") << "N5"
                                      << "TrayShow";
}

void TestMainWindow::hideAndShow()
{
    QFETCH(QString, hide);
    QFETCH(QString, show);
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    MainWindow &w = *rig.window;
    QVERIFY(w.isShownToOperator());
    TrayIcon *tray = w.tray();
    QCOMPARE(tray->showAction()->text(), QStringLiteral("显示主界面"));
    QCOMPARE(tray->hideAction()->text(), QStringLiteral("隐藏到右下角"));
    QCOMPARE(tray->exitAction()->text(), QStringLiteral("退出"));
    QVERIFY(tray->isShown());

    // "显示主界面" on a shown window does nothing.
    rig.action(show)->trigger();
    QVERIFY(w.isShownToOperator());

    // Hiding twice in a row must leave the window hidden, and the scheduler's timers keep running
    // either way.
    rig.action(hide)->trigger();
    QVERIFY(!w.isShownToOperator());
    // Without a notification area (as here, offscreen) the window is minimised, not hidden.
    QCOMPARE(w.isVisible(), !TrayIcon::systemTrayAvailable());
    QVERIFY(rig.scheduler->timersActive());
    rig.action(hide)->trigger();
    QVERIFY(!w.isShownToOperator());

    rig.action(show)->trigger();
    // Showing may complete after the trigger returns, so the check is polled.
    QTRY_VERIFY(w.isShownToOperator());
    QVERIFY(rig.scheduler->timersActive());
    // Coming back never repeats the start-up run.
    QTest::qWait(20);
    QCOMPARE(rig.startupRuns, 1);
}

void TestMainWindow::startMinimised_data()
{
    QTest::addColumn<QByteArray>("strmin");
    QTest::addColumn<bool>("shown");
    // strmin=1 leaves the window hidden from the operator after tsys fires; 0 leaves it shown.
    QTest::newRow("strmin 1") << QByteArray("1") << false;
    QTest::newRow("strmin 0") << QByteArray("0") << true;
}

void TestMainWindow::startMinimised()
{
    QFETCH(QByteArray, strmin);
    QFETCH(bool, shown);
    UiRig rig;
    rig.build("strrqr=2026-12-14\nstrmin=" + strmin + "\n");
    QVERIFY(rig.start());
    QTimer *tsys = rig.find<QTimer>("tsys");
    QTimer *timer6 = rig.find<QTimer>("Timer6");
    QVERIFY(tsys->isSingleShot() && timer6->isSingleShot());
    QCOMPARE(tsys->interval(), 1000);
    QCOMPARE(timer6->interval(), 500);
    // Timer6 maximises first, then tsys hides when so set.
    QTRY_VERIFY_WITH_TIMEOUT(rig.window->isMaximized(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!tsys->isActive(), 3000);
    QCOMPARE(rig.window->isShownToOperator(), shown);
}

void TestMainWindow::closingEndsProgram()
{
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    QSignalSpy closing(rig.window.get(), &MainWindow::closing);
    // The application does not quit when its last window closes, so exit goes only through the
    // closing signal. The check is that the exit action emits it once and hides both the window
    // and the tray.
    QVERIFY(!QApplication::quitOnLastWindowClosed());
    rig.action("TrayExit")->trigger();
    QCOMPARE(closing.count(), 1);
    QVERIFY(!rig.window->isVisible());
    QVERIFY(!rig.window->tray()->isShown());
}

void TestMainWindow::afterTheDayShutdown()
{
    // The last programme of the day is playing; the earlier ones were marked when the day
    // was built.
    UiRig rig(QTime(17, 29, 58));
    rig.build("strrqr=2026-12-13\nstrover=1\n");
    QVERIFY(rig.start());
    rig.scheduler->startTick();
    QVERIFY(rig.scheduler->running());
    QCOMPARE(rig.system.powerOffCount, 0);
    rig.clock.setTime(QTime(17, 30));
    rig.scheduler->endTick();
    // First the countdown; the shutdown follows it.
    QVERIFY(rig.countdown->isCounting());
    QCOMPARE(rig.system.powerOffCount, 0);
    // shutdownNow skips the rest of the countdown. The power-off then comes once, with the text
    // shown in the fake's call record.
    rig.countdown->shutdownNow();
    QTRY_COMPARE(rig.system.powerOffCount, 1);
    QVERIFY(rig.system.calls.contains(QStringLiteral("powerOff(系统正在关机！)")));
    QTRY_VERIFY(!rig.window->isVisible());
    QVERIFY(!rig.window->tray()->isShown());
    // Shutting down closes without asking.
    QVERIFY(rig.prompts.asked.empty());
}

// Why no sound comes out stays in sight, in the banner of today's page, until it is over.
void TestMainWindow::soundOutputProblemIsShown()
{
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    // The banner label is created on demand, named bannerWarning_ plus its key, so it must not
    // exist before the first problem.
    QVERIFY(!rig.window->findChild<QLabel *>(QStringLiteral("bannerWarning_sound")));
    rig.window->showSoundOutputProblem(QStringLiteral("no sound device: none found"));
    auto *label = rig.window->findChild<QLabel *>(QStringLiteral("bannerWarning_sound"));
    QVERIFY(label);
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("没有声音输出：no sound device: none found"));
    // Another cause (the central database, say) has a line of its own.
    rig.window->showWarning(QStringLiteral("database"), QStringLiteral("数据库服务器无法连接"));
    QVERIFY(rig.window->findChild<QLabel *>(QStringLiteral("bannerWarning_database")));
    // An empty text removes only the sound line; the database line, kept under its own key, stays.
    rig.window->showSoundOutputProblem({});
    QVERIFY(!rig.window->findChild<QLabel *>(QStringLiteral("bannerWarning_sound")));
    QVERIFY(rig.window->findChild<QLabel *>(QStringLiteral("bannerWarning_database")));
}

// A track that plays leaves the captions as they are: no window caption carries a "music"
// mark, nor the application's display name (which would be added to every caption), while it
// plays and once the sound stops.
void TestMainWindow::captionsStayWhileTrackPlays()
{
    auto captionsWithMusic = [] {
        QStringList found;
        if (QGuiApplication::applicationDisplayName().contains(QLatin1String("music")))
            found << QGuiApplication::applicationDisplayName();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->windowTitle().contains(QLatin1String("music")))
                found << w->windowTitle();
        }
        return found;
    };
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    PlayList &list = rig.playback->playList();
    // The fake's length for a.mp3 makes the fourth tickSecond reach the end of the one-track list.
    // playOrResume then starts it again, so the captions are checked while it plays, after the
    // end, and after BitBtn4 is clicked.
    list.append(rig.folder.filePath("a.mp3"));
    list.setCurrentIndex(0);
    TrackPlayer &player = rig.playback->trackPlayer();
    QVERIFY(player.playOrResume());
    player.tickSecond();
    QCOMPARE(captionsWithMusic(), QStringList());
    player.tickSecond();
    player.tickSecond();
    QCOMPARE(captionsWithMusic(), QStringList());
    player.tickSecond(); // the end of the list
    QVERIFY(player.playOrResume());
    player.tickSecond();
    QTest::mouseClick(rig.find<QPushButton>("BitBtn4"), Qt::LeftButton);
    QCOMPARE(rig.window->windowTitle(), QStringLiteral("Belvox"));
    QCOMPARE(captionsWithMusic(), QStringList());
}

void TestMainWindow::helpOpensGuideFolder_data()
{
    QTest::addColumn<bool>("besideProgram");
    QTest::newRow("in the program folder") << true;
    QTest::newRow("beside the executable") << false;
}

void TestMainWindow::helpOpensGuideFolder()
{
    QFETCH(bool, besideProgram);
    UiRig rig;
    // When the guide folder exists in the program folder it is opened from there; otherwise the
    // one in the executable's folder is opened. The opened path is compared after cleaning.
    if (besideProgram)
        QVERIFY(QDir(rig.folder.path()).mkdir(HelpPage::folderName()));
    rig.build();
    rig.window->pages()->setCurrentIndex(6);
    auto *button = rig.find<QPushButton>("openHelpButton");
    QCOMPARE(button->text(), QStringLiteral("打开帮助文件"));
    QTest::mouseClick(button, Qt::LeftButton);
    // The build copies the guide beside the executables.
    const QString expected =
        besideProgram
            ? QDir(rig.folder.path()).filePath(HelpPage::folderName())
            : QDir(QCoreApplication::applicationDirPath()).filePath(HelpPage::folderName());
    QCOMPARE(rig.system.opened, QStringList{QDir::cleanPath(expected)});
    QVERIFY(QFileInfo(expected).isDir());
    // Opening the folder must not show any message.
    QVERIFY(rig.prompts.shown.empty());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
