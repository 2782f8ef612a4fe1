// Today's page under the operator's hands: the right-click menu on today's schedule, the play
// list with its menu and folder dialog, the transport panel and the player's keys.
#include "UiFixture.h"

#include "FolderDialog.h"
#include "PlayListModel.h"
#include "TodayPage.h"
#include "common/VolumeScale.h"

#include <QAbstractItemModelTester>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

// Reads the ButtonText palette role. The tests compare it with kRed and kTeal to tell whether a
// transport button shows its state as active.
QColor captionColour(QWidget *button)
{
    return button->palette().color(QPalette::ButtonText);
}

// Caption colour of a transport button whose state is on: play while a track plays, pause while it
// is paused, as the checks below expect.
const QColor kRed = QColor(255, 0, 0);
// Caption colour of a transport button at rest, for example play and pause before anything is
// started or after stop.
const QColor kTeal = QColor(0, 0x80, 0x80);

// "a.mp3 b.mp3 | current 1 | b.mp3 playing": the play list, its current item and the player.
QString playerState(UiRig &rig)
{
    // Reads the play list and the track player straight from the playback object rather than from
    // the widgets, so each check sees the model state behind the page.
    const PlayList &list = rig.playback->playList();
    QStringList names;
    for (const QString &p : list.items())
        names << QFileInfo(p).fileName();
    const TrackPlayer &player = rig.playback->trackPlayer();
    QString track = QFileInfo(player.currentFileName()).fileName();
    // With no file loaded the track part reads "-". After Ctrl+C the summary is "a.mp3 b.mp3 c.mp3
    // | current 1 | - | starts 1": the list and its current index stay, and only the player is
    // emptied.
    if (track.isEmpty())
        track = QStringLiteral("-");
    else
        track += player.pauseButtonDown() ? QStringLiteral(" paused") : QStringLiteral(" playing");
    // The last field counts the fake player's recorded calls that contain "start ". A replay or a
    // skip to another track adds one, while pause and resume add none. That is why Enter gives
    // "starts 2" but Ctrl+P stays at "starts 1".
    return QStringLiteral("%1 | current %2 | %3 | starts %4")
        .arg(names.join(QLatin1Char(' ')))
        .arg(list.currentIndex())
        .arg(track)
        .arg(rig.mp3->calls.filter(QStringLiteral("start ")).size());
}

} // namespace

class TestTodayPage : public QObject
{
    Q_OBJECT
private slots:
    void manualPlayAndStop();
    void stopAutoPlayTwice();
    void streamCoversPlayList();
    void streamProgrammeEndGivesTransportBack();
    void pausedTrackDoesNotTakeOverProgramme();
    void manualPlayerWindow_data();
    void manualPlayerWindow();
    void menusOnTheirWidgets_data();
    void menusOnTheirWidgets();
    void playListMenu_data();
    void playListMenu();
    void folderDialog_data();
    void folderDialog();
    void listFollowsPlayList();
    void playListModelStaysSound();
    void transportFollowsPlayer();
    void volumeSlider();
    void playerKeys_data();
    void playerKeys();

private:
    // The window started, the grid's current row moved to `row` by a click.
    static void clickRow(UiRig &rig, int row)
    {
        // Clicks the centre of column 0 of that row in the grid's viewport. The check that follows
        // makes sure the page's selected programme followed the click, because N3 acts on that
        // selection.
        auto *grid = rig.find<QTableView>("DBGrid4");
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(row, 0)).center());
        QCOMPARE(rig.window->todayPage()->selectedProgramme()->name,
                 rig.today->rows().at(row).name);
    }
    // Three files in the play list, the second one playing.
    static void playSecondOfThree(UiRig &rig)
    {
        PlayList &list = rig.playback->playList();
        // Full paths under the rig's folder, so the player's current file can be compared with
        // folder.filePath() and summarised by its file name.
        for (const char *name : {"a.mp3", "b.mp3", "c.mp3"})
            list.append(rig.folder.filePath(QString::fromUtf8(name)));
        // Index 1 is made current before play is pressed, so play starts b.mp3 rather than asking
        // the operator to choose a song.
        list.setCurrentIndex(1);
        QTest::mouseClick(rig.find<QPushButton>("BitBtn2"), Qt::LeftButton);
        // The baseline every playerKeys row starts from. A row that leaves the player alone must
        // read exactly this.
        QCOMPARE(playerState(rig),
                 QStringLiteral("a.mp3 b.mp3 c.mp3 | current 1 | b.mp3 playing | starts 1"));
    }
};

void TestTodayPage::manualPlayAndStop()
{
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    // Menu items are found by object name. The text checks make sure each name is bound to the
    // item the test means.
    QAction *n3 = rig.action("N3");
    QAction *n21 = rig.action("N21");
    QAction *n23 = rig.action("N23");
    QAction *n25 = rig.action("N25");
    QCOMPARE(n3->text(), QStringLiteral("手动播放此节目"));
    QCOMPARE(n21->text(), QStringLiteral("停止手动播放节目"));
    QCOMPARE(n23->text(), QStringLiteral("人工插播音乐"));
    QCOMPARE(n25->text(), QStringLiteral("停止自动播放"));
    QCOMPARE(rig.action("N5")->text(), QStringLiteral("隐藏主界面到右下角"));
    QCOMPARE(rig.action("N14")->text(), QStringLiteral("退出"));
    // While nothing is played by hand, both the manual-insert item and the stop-autoplay item are
    // available.
    QVERIFY(n23->isEnabled() && n25->isEnabled());

    // Row 0 is the file programme 早操音乐. Played by hand, it loads a.mp3, puts its name in the frame
    // title and shows one item in the play list.
    clickRow(rig, 0);
    n3->trigger();
    QCOMPARE(rig.mp3->current, rig.folder.filePath("a.mp3"));
    auto *frame = rig.find<QGroupBox>("GroupBox1");
    QCOMPARE(frame->title(), QStringLiteral("播放列表 正在播放：早操音乐"));
    // During manual play, both the insert item and the stop-autoplay item are locked out.
    QVERIFY(!n23->isEnabled());
    QVERIFY(!n25->isEnabled());
    QCOMPARE(rig.find<QListView>("CheckListBox1")->model()->rowCount(), 1);
    QCOMPARE(captionColour(rig.find<QPushButton>("BitBtn2")), kRed);

    // N21 undoes everything N3 did: the sound stops, the list empties, the plain title returns,
    // the two items are enabled again and play returns to teal.
    n21->trigger();
    QVERIFY(rig.mp3->current.isEmpty());
    QCOMPARE(frame->title(), QStringLiteral("播放列表"));
    QVERIFY(n23->isEnabled() && n25->isEnabled());
    QCOMPARE(rig.find<QListView>("CheckListBox1")->model()->rowCount(), 0);
    QCOMPARE(captionColour(rig.find<QPushButton>("BitBtn2")), kTeal);
}

void TestTodayPage::stopAutoPlayTwice()
{
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    QAction *n25 = rig.action("N25");
    // N25 is a toggle. Checked means autoplay is off, so two triggers give back the starting state
    // of unchecked with autoplay on.
    QVERIFY(n25->isCheckable());
    QVERIFY(rig.scheduler->autoPlay());
    n25->trigger();
    QVERIFY(n25->isChecked());
    QVERIFY(!rig.scheduler->autoPlay());
    n25->trigger();
    QVERIFY(!n25->isChecked());
    QVERIFY(rig.scheduler->autoPlay());
}

void TestTodayPage::streamCoversPlayList()
{
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    QWidget *panel8 = rig.find<QWidget>("Panel8");
    QWidget *panel1 = rig.find<QWidget>("Panel1");
    QWidget *list = rig.find<QWidget>("CheckListBox1");
    // Panel8 is the stream panel. While no stream plays it is hidden, and the play list and the
    // transport panel Panel1 are shown.
    QVERIFY(!panel8->isVisible());
    QVERIFY(list->isVisible() && panel1->isVisible());

    // Row 1 is the stream programme 午间新闻. It goes to the URL player, and the stream panel takes
    // the place of both the list and the transport.
    clickRow(rig, 1);
    rig.action("N3")->trigger();
    QVERIFY(rig.url->isPlaying());
    QVERIFY(panel8->isVisible());
    QVERIFY(!list->isVisible());
    QVERIFY(!panel1->isVisible());
    // QTRY_COMPARE keeps processing events until the label shows the stream's address, because the
    // text need not be set before trigger() returns.
    QTRY_COMPARE(rig.find<QLabel>("w1Url")->text(), QStringLiteral("http://127.0.0.1:9/news"));
    QCOMPARE(rig.find<QGroupBox>("GroupBox1")->title(),
             QStringLiteral("播放列表 正在播放：午间新闻"));

    // The panel says how the stream fares, as the player reports it.
    auto *status = rig.find<QLabel>("w1Status");
    // Before the player reports anything, the panel already says it is connecting.
    QCOMPARE(status->text(), QStringLiteral("正在连接…"));
    rig.url->simulate(UrlPlayer::State::Playing);
    QCOMPARE(status->text(), QStringLiteral("正在播放"));
    // Each Retrying report carries the attempt number, and the text shows it: attempt 1 gives "第 1
    // 次", attempt 2 gives "第 2 次".
    rig.url->simulate(UrlPlayer::State::Retrying, 1);
    QCOMPARE(status->text(), QStringLiteral("连接失败，3 秒后重试（第 1 次）"));
    rig.url->simulate(UrlPlayer::State::Retrying, 2);
    QCOMPARE(status->text(), QStringLiteral("连接失败，3 秒后重试（第 2 次）"));
    // Going back to Connecting replaces the retry text, even though an attempt number is passed.
    rig.url->simulate(UrlPlayer::State::Connecting, 2);
    QCOMPARE(status->text(), QStringLiteral("正在连接…"));

    // A file programme brings the list and the transport back.
    clickRow(rig, 0);
    rig.action("N3")->trigger();
    QVERIFY(!rig.url->isPlaying());
    QVERIFY(!panel8->isVisible());
    QVERIFY(list->isVisible() && panel1->isVisible());
}

// The stream programme of the schedule ends: the play list, the transport and its volume
// slider come back.
void TestTodayPage::streamProgrammeEndGivesTransportBack()
{
    // The rig's virtual clock starts at 12:00:01, inside 午间新闻, so the first start tick finds the
    // stream programme due.
    UiRig rig(QTime(12, 0, 1));
    rig.build();
    QVERIFY(rig.start());
    rig.scheduler->startTick();
    QCOMPARE(rig.scheduler->running()->name, QStringLiteral("午间新闻"));
    QVERIFY(rig.find<QWidget>("Panel8")->isVisible());
    // The volume slider TrackBar1 lives with the transport and is hidden while the stream panel
    // shows.
    QVERIFY(!rig.find<QWidget>("TrackBar1")->isVisible());
    // Moving the clock to 12:30 and running the end tick ends the programme. The stream stops, its
    // status reads 已停止, and the file controls come back.
    rig.clock.setTime(QTime(12, 30));
    rig.scheduler->endTick();
    QVERIFY(!rig.url->isPlaying());
    QCOMPARE(rig.find<QLabel>("w1Status")->text(), QStringLiteral("已停止"));
    QVERIFY(!rig.find<QWidget>("Panel8")->isVisible());
    QVERIFY(rig.find<QWidget>("Panel1")->isVisible());
    QVERIFY(rig.find<QWidget>("TrackBar1")->isVisible());
}

// A track left paused never takes over a programme: the programme's own first item plays.
void TestTodayPage::pausedTrackDoesNotTakeOverProgramme()
{
    // The clock starts one minute before 放学音乐 is due at 17:00, so b.mp3 can be started and paused
    // by hand first.
    UiRig rig(QTime(16, 59, 0));
    rig.build();
    QVERIFY(rig.start());
    playSecondOfThree(rig);
    QTest::mouseClick(rig.find<QPushButton>("BitBtn3"), Qt::LeftButton);
    QVERIFY(rig.mp3->paused);
    // One second after 17:00 the start tick begins the programme while b.mp3 is still paused.
    rig.clock.setTime(QTime(17, 0, 1));
    rig.scheduler->startTick();
    QCOMPARE(rig.scheduler->running()->name, QStringLiteral("放学音乐"));
    // The folder, searched ahead on a worker thread, plays once its search is in.
    QTRY_COMPARE(QFileInfo(rig.mp3->current).fileName(), QStringLiteral("x.mp3"));
    // The programme's track runs unpaused with the player's timer active. Pause returns to teal
    // and play turns red, so the caption colours follow the new track, not the paused one.
    QVERIFY(!rig.mp3->paused);
    QVERIFY(rig.playback->trackPlayer().timerActive());
    QCOMPARE(captionColour(rig.find<QPushButton>("BitBtn3")), kTeal);
    QCOMPARE(captionColour(rig.find<QPushButton>("BitBtn2")), kRed);
}

void TestTodayPage::manualPlayerWindow_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("stopsSound");
    // Two ways into the same player window. The menu item N23 stops the current sound and empties
    // the play list. The button on page 5 leaves both as they were.
    QTest::newRow("人工插播音乐") << "N23" << true;
    QTest::newRow("打开播放器") << "openPlayerButton" << false;
}

void TestTodayPage::manualPlayerWindow()
{
    QFETCH(QString, from);
    QFETCH(bool, stopsSound);
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    playSecondOfThree(rig);
    QString caption;
    bool modal = false;
    // Starts non-zero so the check against 0 can only pass if the level was really read inside the
    // window.
    quint32 mutedInside = 1;
    whileModal(
        [&] {
            // For the button row no action has that name, so the else branch shows page 5 and
            // clicks the button there.
            if (QAction *a = rig.action(from)) {
                a->trigger();
            } else {
                rig.window->pages()->setCurrentIndex(5);
                QTest::mouseClick(rig.find<QPushButton>(from), Qt::LeftButton);
            }
        },
        [&](QWidget *w) {
            caption = w->windowTitle();
            modal = w->isModal();
            // Pressing BtnVolume inside the window mutes the output. The level word read just
            // after it is expected to be 0.
            QTest::mouseClick(w->findChild<QToolButton *>(QStringLiteral("BtnVolume")),
                              Qt::LeftButton);
            mutedInside = rig.volume.levelWord();
            w->close();
        });
    QCOMPARE(caption, QStringLiteral("手工播放器"));
    QVERIFY(modal);
    QCOMPARE(rig.playback->trackPlayer().playing(), !stopsSound);
    QCOMPARE(rig.playback->playList().isEmpty(), stopsSound);
    // Muted in the player, the program's output follows the main slider again once it closes.
    QCOMPARE(mutedInside, 0u);
    // After the window closes, the level word again matches the main slider's step on both
    // channels. As in volumeSlider, position 130 gives step 10 and 50000 per channel.
    const int step = VolumeScale::stepOf(rig.playback->volume().position());
    // A step of 0 would make the expected word the same as the muted one, so it is ruled out
    // first.
    QVERIFY(step > 0);
    QCOMPARE(rig.volume.levelWord(), VolumeControl::levelWord(step * VolumeScale::LevelPerStep,
                                                              step * VolumeScale::LevelPerStep));
}

void TestTodayPage::menusOnTheirWidgets_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("menu");
    // Grid, frame, transport panel and a button on it all open the page menu PopupMenu1. The play
    // list and the two time boxes open the list menu memo1nul instead.
    QTest::newRow("grid") << "DBGrid4"
                          << "PopupMenu1";
    QTest::newRow("play list frame") << "GroupBox1"
                                     << "PopupMenu1";
    QTest::newRow("transport panel") << "Panel1"
                                     << "PopupMenu1";
    QTest::newRow("button on the panel") << "BitBtn4"
                                         << "PopupMenu1";
    QTest::newRow("play list") << "CheckListBox1"
                               << "memo1nul";
    QTest::newRow("total time") << "Edit1"
                                << "memo1nul";
    QTest::newRow("elapsed time") << "Edit2"
                                  << "memo1nul";
}

void TestTodayPage::menusOnTheirWidgets()
{
    QFETCH(QString, widget);
    QFETCH(QString, menu);
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    QWidget *target = rig.find<QWidget>(widget);
    // A scroll area receives its context-menu events on its viewport, so the event is sent there
    // rather than to the frame.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(target))
        target = area->viewport();
    auto *m = rig.find<QMenu>(menu);
    QVERIFY(target && m);
    QVERIFY(!m->isVisible());
    // The global position matches local (5,5) on the target, so the menu opens where a right click
    // there would open it.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            target->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(target, &event);
    // The popup can appear only after events are processed, so the test polls for it. It then
    // hides the popup so it does not stay open over the rest of the check.
    QTRY_VERIFY(m->isVisible());
    m->hide();
    if (menu == QLatin1String("memo1nul")) {
        QStringList items;
        for (QAction *a : m->actions())
            items << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(items, (QStringList{"添加文件", "添加目录", "-", "删除选项", "清空列表"}));
    }
}

void TestTodayPage::playListMenu_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QStringList>("files");
    // The list starts as b.mp3 and c.mp3 with index 1 current. N15 ends with a.mp3, x.mp3 and
    // y.mp3. N17 with that selection and N18 both leave it empty.
    QTest::newRow("添加文件: today's files") << "N15" << QStringList{"a.mp3", "x.mp3", "y.mp3"};
    QTest::newRow("删除选项: all of them") << "N17" << QStringList{};
    QTest::newRow("清空列表") << "N18" << QStringList{};
}

void TestTodayPage::playListMenu()
{
    QFETCH(QString, item);
    QFETCH(QStringList, files);
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    PlayList &list = rig.playback->playList();
    list.append(QStringList{rig.folder.filePath("b.mp3"), rig.folder.filePath("c.mp3")});
    list.setCurrentIndex(1);
    rig.action(item)->trigger();
    QStringList names;
    for (const QString &p : list.items())
        names << QFileInfo(p).fileName();
    QCOMPARE(names, files);
    auto *view = rig.find<QListView>("CheckListBox1");
    QCOMPARE(view->model()->rowCount(), files.size());
    // Every menu action leaves no current item, whatever was current before.
    QCOMPARE(list.currentIndex(), -1);
    // The list takes the focus back from its menu: still nothing current.
    QFocusEvent focusBack(QEvent::FocusIn, Qt::PopupFocusReason);
    QApplication::sendEvent(view, &focusBack);
    QCOMPARE(list.currentIndex(), -1);
    // The play-list file follows.
    QFile file(list.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(PlayList::parseFileText(file.readAll()).size(), files.size());
}

void TestTodayPage::folderDialog_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<bool>("staysOpen");
    // The music folder holds x.mp3 and y.mp3, so OK adds them and closes the dialog. For the empty
    // folder OK adds nothing, shows a prompt and leaves the dialog open.
    QTest::newRow("audio files") << "music" << QStringList{"x.mp3", "y.mp3"} << false;
    QTest::newRow("no file") << "empty" << QStringList{} << true;
}

void TestTodayPage::folderDialog()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, added);
    QFETCH(bool, staysOpen);
    UiRig rig;
    // The empty folder is made before build(), so it exists for the whole run of the window.
    QDir(rig.folder.path()).mkdir(QStringLiteral("empty"));
    rig.build();
    QVERIFY(rig.start());
    QString caption;
    bool openAfterOk = false;
    whileModal([&] { rig.action("N16")->trigger(); },
               [&](QWidget *w) {
                   caption = w->windowTitle();
                   auto *dialog = qobject_cast<FolderDialog *>(w);
                   QVERIFY(dialog);
                   dialog->setFolder(rig.folder.filePath(folder));
                   QPushButton *ok = dialog->findChild<QPushButton *>("Button1");
                   QCOMPARE(ok->text(), QStringLiteral("确定"));
                   QTest::mouseClick(ok, Qt::LeftButton);
                   // Read straight after the click, while still inside the modal callback, to see
                   // whether OK closed the dialog.
                   openAfterOk = dialog->isVisible();
               });
    QCOMPARE(caption, QStringLiteral("打开目录"));
    QCOMPARE(openAfterOk, staysOpen);
    QStringList names;
    for (const QString &p : rig.playback->playList().items())
        names << QFileInfo(p).fileName();
    QCOMPARE(names, added);
    if (staysOpen) {
        // Exactly one prompt, the one saying there is no file to play.
        QCOMPARE(rig.prompts.shown.size(), std::size_t(1));
        QCOMPARE(rig.prompts.shown[0].text, QStringLiteral("没有播放文件存在！　　"));
    }
}

void TestTodayPage::listFollowsPlayList()
{
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    PlayList &list = rig.playback->playList();
    for (const char *name : {"a.mp3", "b.mp3", "c.mp3"})
        list.append(rig.folder.filePath(QString::fromUtf8(name)));
    auto *view = rig.find<QListView>("CheckListBox1");
    QCOMPARE(view->model()->rowCount(), 3);
    QVERIFY(view->model()->index(0, 0).data().toString().endsWith("a.mp3"));

    // Setting the list's current index moves the view's current row. Setting it to -1 clears the
    // view's selection.
    list.setCurrentIndex(2);
    QCOMPARE(view->currentIndex().row(), 2);
    list.setCurrentIndex(-1);
    QVERIFY(!view->selectionModel()->hasSelection());

    const QRect first = view->visualRect(view->model()->index(0, 0));
    // The link also works the other way: clicking a row sets the list's current index.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, first.center());
    QCOMPARE(list.currentIndex(), 0);

    const QRect second = view->visualRect(view->model()->index(1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second.center());
    // A single click then a double click on row 1 make it current and play it, loading b.mp3 into
    // the player.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(list.currentIndex(), 1);
    QCOMPARE(rig.mp3->current, rig.folder.filePath("b.mp3"));
}

void TestTodayPage::playListModelStaysSound()
{
    QTemporaryDir dir;
    PlayList list(PlayList::defaultFilePath(dir.path()));
    PlayListModel model(list);
    // The tester checks the model's signals and indexes on every change the list makes, and
    // reports any breach as a QtTest failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.append(QStringList{"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
    QCOMPARE(model.rowCount(), 3);
    // Paths are shown with the platform's native separators.
    QCOMPARE(model.index(1, 0).data().toString(), QDir::toNativeSeparators("/m/b.mp3"));
    // The operator's ticks are his own, and go with any change of the list.
    QVERIFY(model.setData(model.index(2, 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(model.index(2, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // Before the removal, rows a, b, c had c ticked. After it, c.mp3 sits in row 1 unticked: ticks
    // do not move with their items.
    list.removeAt(0);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    list.clear();
    QCOMPARE(model.rowCount(), 0);
}

void TestTodayPage::transportFollowsPlayer()
{
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    auto *play = rig.find<QPushButton>("BitBtn2");
    auto *pause = rig.find<QPushButton>("BitBtn3");
    auto *stop = rig.find<QPushButton>("BitBtn4");
    auto *previous = rig.find<QPushButton>("BitBtn29");
    auto *next = rig.find<QPushButton>("next");
    auto *gauge = rig.find<QProgressBar>("jindu");
    auto *edit1 = rig.find<QLineEdit>("Edit1");
    auto *edit2 = rig.find<QLineEdit>("Edit2");
    QStringList captions;
    for (QPushButton *b : {play, pause, stop, previous, next})
        captions << b->text();
    // Play, pause, stop, previous and next, looked up by object name and checked by caption.
    QCOMPARE(captions, (QStringList{"播放", "暂停", "结束", "上一首", "下一首"}));
    QVERIFY(edit1->isReadOnly() && edit2->isReadOnly());
    QCOMPARE(edit1->text(), QStringLiteral("00:00:00"));
    QCOMPARE(captionColour(play), kTeal);
    QCOMPARE(captionColour(pause), kTeal);

    PlayList &list = rig.playback->playList();
    list.append(QStringList{rig.folder.filePath("a.mp3"), rig.folder.filePath("b.mp3")});

    // Items but nothing current: the operator is told to choose a song first.
    QTest::mouseClick(play, Qt::LeftButton);
    QTRY_COMPARE(rig.prompts.shown.size(), std::size_t(1));
    QCOMPARE(rig.prompts.shown[0].text, QStringLiteral("请先在播放列表中选择要播放的歌曲。"));
    QCOMPARE(rig.prompts.shown[0].caption, QStringLiteral("Zuruvaved"));

    list.setCurrentIndex(0);
    QTest::mouseClick(play, Qt::LeftButton);
    QCOMPARE(rig.mp3->current, rig.folder.filePath("a.mp3"));
    QCOMPARE(captionColour(play), kRed);
    // The length comes from the length service's thread.
    QTRY_COMPARE(edit1->text(), QStringLiteral("00:00:03"));
    QCOMPARE(gauge->maximum(), 3);
    QCOMPARE(gauge->value(), 0);

    // Each tickSecond adds one second: the elapsed box reads 00:00:01 and the gauge 1 of 3.
    rig.playback->trackPlayer().tickSecond();
    QCOMPARE(edit2->text(), QStringLiteral("00:00:01"));
    QCOMPARE(gauge->value(), 1);

    // Pause and play swap which caption is red. Play resumes the paused track rather than
    // restarting it; the paused flag is simply cleared.
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(rig.mp3->paused);
    QCOMPARE(captionColour(pause), kRed);
    QCOMPARE(captionColour(play), kTeal);
    QTest::mouseClick(play, Qt::LeftButton);
    QVERIFY(!rig.mp3->paused);
    QCOMPARE(captionColour(pause), kTeal);
    QCOMPARE(captionColour(play), kRed);

    // Next goes to b.mp3 and previous back to a.mp3, one item each way.
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(rig.mp3->current, rig.folder.filePath("b.mp3"));
    QTest::mouseClick(previous, Qt::LeftButton);
    QCOMPARE(rig.mp3->current, rig.folder.filePath("a.mp3"));

    // Stop unloads the track and resets the colours, both time boxes and the gauge.
    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(rig.mp3->current.isEmpty());
    QCOMPARE(captionColour(play), kTeal);
    QCOMPARE(captionColour(pause), kTeal);
    QCOMPARE(edit1->text(), QStringLiteral("00:00:00"));
    QCOMPARE(edit2->text(), QStringLiteral("00:00:00"));
    QCOMPARE(gauge->value(), 0);
}

void TestTodayPage::volumeSlider()
{
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    auto *slider = rig.find<QSlider>("TrackBar1");
    QCOMPARE(slider->minimum(), 0);
    // A range of 0..169 is 13 steps of 13. The default of 85 lies within step 6.
    QCOMPARE(slider->maximum(), 169);
    QCOMPARE(slider->value(), 85);

    // The operator moves the slider: the output follows (step 130 div 13 = 10 on both channels).
    slider->setFocus();
    // Set to 129 and then moved by one key press, so the change reaches the output through the
    // operator's own input and lands on 130.
    slider->setValue(129);
    QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(rig.playback->volume().position(), 130);
    // The new position is also kept in the settings as the main volume.
    QCOMPARE(rig.settings->mainVolume, 130);
    // 130 divided by 13 gives step 10, which is 50000 per channel, packed into the high and low 16
    // bits.
    QCOMPARE(rig.volume.levelWord(), (50000u << 16) | 50000u);

    // A programme's volume moves the slider.
    rig.playback->setVolumePosition(13);
    QCOMPARE(slider->value(), 13);
}

void TestTodayPage::playerKeys_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("state");
    // Every row starts from playSecondOfThree: a, b and c, index 1 current, b.mp3 playing, one
    // start.
    const int ctrl = Qt::ControlModifier;
    const struct
    {
        const char *name;
        int key;
        int modifiers;
        const char *state;
    } keys[] = {
        {"Delete", Qt::Key_Delete, 0, " | current -1 | b.mp3 playing | starts 1"},
        {"Ctrl+A", Qt::Key_A, ctrl, "a.mp3 x.mp3 y.mp3 | current -1 | b.mp3 playing | starts 1"},
        {"Ctrl+C", Qt::Key_C, ctrl, "a.mp3 b.mp3 c.mp3 | current 1 | - | starts 1"},
        {"Ctrl+L", Qt::Key_L, ctrl, "a.mp3 b.mp3 c.mp3 | current 0 | a.mp3 playing | starts 2"},
        {"Ctrl+N", Qt::Key_N, ctrl, "a.mp3 b.mp3 c.mp3 | current 2 | c.mp3 playing | starts 2"},
        {"Ctrl+O", Qt::Key_O, ctrl,
         "a.mp3 b.mp3 c.mp3 x.mp3 | current 2 | x.mp3 playing | starts 2"},
        {"Ctrl+P", Qt::Key_P, ctrl, "a.mp3 b.mp3 c.mp3 | current 1 | b.mp3 paused | starts 1"},
        {"Enter", Qt::Key_Return, 0, "a.mp3 b.mp3 c.mp3 | current 1 | b.mp3 playing | starts 2"},
        {"Ctrl+T leaves the player alone", Qt::Key_T, ctrl,
         "a.mp3 b.mp3 c.mp3 | current 1 | b.mp3 playing | starts 1"},
        {"Ctrl+Shift+N is not Ctrl+N", Qt::Key_N, ctrl | Qt::ShiftModifier,
         "a.mp3 b.mp3 c.mp3 | current 1 | b.mp3 playing | starts 1"},
    };
    // Ten keys on three widgets make 30 rows, named for example "Ctrl+N on Edit2". The time boxes
    // pass the player keys on just as the list does.
    for (const char *widget : {"CheckListBox1", "Edit1", "Edit2"}) {
        for (const auto &k : keys) {
            QTest::addRow("%s on %s", k.name, widget)
                << widget << k.key << k.modifiers << QString::fromUtf8(k.state);
        }
    }
}

void TestTodayPage::playerKeys()
{
    QFETCH(QString, widget);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, state);
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    playSecondOfThree(rig);
    // The file the open prompt will return, so Ctrl+O appends music/x.mp3 and plays it.
    rig.prompts.files = {rig.folder.filePath("music/x.mp3")};
    QWidget *target = rig.find<QWidget>(widget);
    target->setFocus();
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QString actual = playerState(rig);
    QCOMPARE(actual, state);
    // Typing never changes the time boxes.
    QTest::keyClicks(rig.find<QLineEdit>("Edit1"), QStringLiteral("12"));
    QCOMPARE(rig.find<QLineEdit>("Edit1")->text().contains(QLatin1String("12")), false);
}

QTEST_MAIN(TestTodayPage)
#include "tst_todaypage.moc"
