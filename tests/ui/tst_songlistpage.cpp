// The page "歌曲列表编辑" and the dialog "编辑歌曲列表", clicked through as an operator would.
#include "UiFixture.h"

#include "SongListPage.h"
#include "editors/SongListFile.h"
#include "store/SqlTime.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

// Index of the song-list tab; the test checks that its title is "歌曲列表编辑".
constexpr int kSongListPage = 2;

// Flattens a grid to one string per row, with the display text of each cell joined by '|', so
// whole rows can be compared as a QStringList.
QStringList gridRows(const QTableView *grid)
{
    QStringList rows;
    const QAbstractItemModel *model = grid->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->index(r, c).data().toString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Clicks a button only if it is found, visible and enabled, and QVERIFY2 names the button on
// failure. As in any helper, a failed check returns from this function only, so the calling test
// carries on after the failure is recorded.
void click(QWidget *within, const char *button)
{
    auto *b = within->findChild<QPushButton *>(QLatin1String(button));
    QVERIFY2(b, button);
    QVERIFY2(b->isVisible() && b->isEnabled(), button);
    QTest::mouseClick(b, Qt::LeftButton);
}

// The main window started on the song-list tab, with the page, its grid of lists and the memo of
// the chosen list's songs looked up once.
struct PageRig : UiRig
{
    PageRig()
    {
        build("strrqr=2026-12-14\n");
        // A constructor cannot fail a test through QVERIFY, so a failed start ends the whole run
        // rather than leaving a half-built rig.
        if (!start())
            qFatal("the window did not start");
        window->pages()->setCurrentIndex(kSongListPage);
        page = window->findChild<SongListPage *>();
        grid = page->findChild<QTableView *>(QStringLiteral("DBGrid1"));
        memo = page->findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
    }

    // Writes a song file of the given length under songs/ in the rig's folder, creating that
    // folder first. The path is returned even if the file could not be opened.
    QString song(const QString &name, int seconds)
    {
        const QString path = folder.filePath(QStringLiteral("songs/") + name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(TextLengthProbe::song(seconds, 100));
        return path;
    }

    void selectList(int row)
    {
        // Clicks the centre of the row's first cell in the viewport, so the selection comes from a
        // mouse click as the operator would make it.
        const QRect cell = grid->visualRect(grid->model()->index(row, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }

    SongListPage *page = nullptr;
    QTableView *grid = nullptr;
    QPlainTextEdit *memo = nullptr;
};

} // namespace

class TestSongListPage : public QObject
{
    Q_OBJECT
private slots:
    void buildsAListFromTheWindow();
    void opensDeletesAndUnpacks();
};

void TestSongListPage::buildsAListFromTheWindow()
{
    PageRig rig;
    QCOMPARE(rig.window->pages()->tabText(kSongListPage), QStringLiteral("歌曲列表编辑"));
    QCOMPARE(rig.grid->model()->headerData(0, Qt::Horizontal).toString(),
             QStringLiteral("歌曲列表名称"));
    QCOMPARE(rig.grid->model()->rowCount(), 0);
    // Queued for the dialog: one batch of three songs of 180, 240 and 300 seconds, the path to
    // save the list to, and one No answer.
    const QString list = rig.folder.filePath("早操音乐.qv");
    rig.prompts.fileLists.push_back(
        {rig.song("三分钟.mp3", 180), rig.song("四分钟.mp3", 240), rig.song("五分钟.mp3", 300)});
    rig.prompts.saveFiles.push_back(list);
    rig.prompts.answers.push_back(false);

    QStringList measured;
    QString count;
    // whileModal runs the click that opens the dialog, and runs the second function while that
    // modal dialog is open.
    whileModal([&] { click(rig.page, "BitBtn12"); },
               [&](QWidget *dialog) {
                   QCOMPARE(dialog->objectName(), QStringLiteral("TFormxzgqlb"));
                   QCOMPARE(dialog->windowTitle(), QStringLiteral("编辑歌曲列表"));
                   auto *songs = dialog->findChild<QTableView *>(QStringLiteral("DBGrid1"));
                   QCOMPARE(songs->model()->headerData(1, Qt::Horizontal).toString(),
                            QStringLiteral("播放时间时长"));
                   QCOMPARE(dialog->findChild<QLabel *>("sb1Panel0")->text(),
                            QStringLiteral("总记录数："));
                   // BitBtn1 adds the queued songs, and their lengths are measured after the
                   // click. QTRY therefore waits for three rows and for BitBtn4 to become enabled
                   // before reading the grid.
                   click(dialog, "BitBtn1");
                   QTRY_COMPARE(songs->model()->rowCount(), 3);
                   QTRY_VERIFY(dialog->findChild<QPushButton *>("BitBtn4")->isEnabled());
                   measured = gridRows(songs);
                   count = dialog->findChild<QLabel *>("sb1Panel1")->text();
                   click(dialog, "BitBtn4");
                   QTRY_VERIFY(!dialog->isVisible());
               });
    const QString songs = rig.folder.filePath("songs/");
    QCOMPARE(measured, (QStringList{songs + "三分钟.mp3|00:03:00", songs + "四分钟.mp3|00:04:00",
                                    songs + "五分钟.mp3|00:05:00"}));
    QCOMPARE(count, QStringLiteral("3"));

    // Saved: 00:12:00 in every row, the list named by its file's path on the page.
    QStringList saved;
    // 180 + 240 + 300 seconds make 720 seconds, so each row stores the list's total of 00:12:00 in
    // zsc rather than the song's own length.
    for (const Song &s : rig.songLists->songsOf(list).valueOr({}))
        saved << SqlTime::timeText(s.zsc);
    QCOMPARE(saved, (QStringList{"00:12:00", "00:12:00", "00:12:00"}));
    QVERIFY(QFileInfo(list).size() > 300);
    QCOMPARE(gridRows(rig.grid), QStringList{list});
    QVERIFY(rig.songLists->workingList()->isEmpty());

    // Clicking the list shows its songs alphabetically.
    QVERIFY(rig.memo->toPlainText().isEmpty());
    rig.selectList(0);
    // The expected order follows code points (三, 五, 四), not the lengths of 3, 4 and 5 minutes.
    QCOMPARE(rig.memo->toPlainText().split(QLatin1Char('\n')),
             (QStringList{"三分钟.mp3", "五分钟.mp3", "四分钟.mp3"}));
    QVERIFY(rig.memo->isReadOnly());
}

void TestSongListPage::opensDeletesAndUnpacks()
{
    PageRig rig;
    // Sets up a list without the dialog: two songs of 61 and 62 seconds stored with a total of
    // 00:02:03 (123 seconds), plus a list file with their paths.
    const QString list = rig.folder.filePath("放学.qv");
    QVERIFY(rig.songLists
                ->replaceList(list,
                              {{0, rig.song("a.mp3", 61), "a.mp3", {}, {}},
                               {0, rig.song("b.mp3", 62), "b.mp3", {}, {}}},
                              QTime(0, 2, 3))
                .ok());
    QVERIFY(SongListFile::write(
                list, {rig.folder.filePath("songs/a.mp3"), rig.folder.filePath("songs/b.mp3")})
                .ok());
    // Arriving on the page reads the lists again.
    rig.window->pages()->setCurrentIndex(0);
    rig.window->pages()->setCurrentIndex(kSongListPage);
    QCOMPARE(gridRows(rig.grid), QStringList{list});

    // "打开列表" shows each song's own length; "返回" leaves the saved list as it was.
    QStringList shown;
    whileModal([&] { click(rig.page, "BitBtn13"); },
               [&](QWidget *dialog) {
                   auto *songs = dialog->findChild<QTableView *>(QStringLiteral("DBGrid1"));
                   // Waiting for BitBtn4 to become enabled waits for the two lengths to be
                   // measured before the rows are read.
                   QTRY_VERIFY(dialog->findChild<QPushButton *>("BitBtn4")->isEnabled());
                   shown = gridRows(songs);
                   click(dialog, "BitBtn5");
                   QVERIFY(!dialog->isVisible());
               });
    QCOMPARE(shown, (QStringList{rig.folder.filePath("songs/a.mp3") + "|00:01:01",
                                 rig.folder.filePath("songs/b.mp3") + "|00:01:02"}));
    QVERIFY(rig.songLists->workingList()->isEmpty());
    // The first stored row still holds the total of 00:02:03, so the per-song lengths shown in the
    // dialog were never written back.
    QCOMPARE(rig.songLists->songsOf(list)->first().zsc, QTime(0, 2, 3));

    // "解压文件" on the page: the songs land in the chosen folder.
    const QString out = rig.folder.filePath("out");
    QVERIFY(QDir().mkpath(out));
    // The list file to unpack and the folder to write into are queued in that order.
    rig.prompts.files.push_back(list);
    rig.prompts.folders.push_back(out);
    QCOMPARE(rig.page->findChild<QPushButton *>("BitBtn16")->text(), QStringLiteral("解压文件"));
    // Unpacking reports through a shown message. Counting the messages before the click lets QTRY
    // wait for the new one, which may come after the click returns.
    const std::size_t shownBefore = rig.prompts.shown.size();
    click(rig.page, "BitBtn16");
    QTRY_VERIFY(rig.prompts.shown.size() > shownBefore);
    QVERIFY(QFile::exists(rig.folder.filePath("out/b.mp3")));
    QCOMPARE(rig.prompts.shown.back().text,
             QStringLiteral("解压完成：2 首歌曲已写入文件夹“%1”。").arg(out));

    // "删除一条" takes the list and its file away.
    rig.selectList(0);
    QVERIFY(!rig.memo->toPlainText().isEmpty());
    // Yes to the confirmation, so the list is deleted.
    rig.prompts.answers.push_back(true);
    click(rig.page, "BitBtn14");
    QCOMPARE(rig.prompts.asked.back().text, QStringLiteral("您确定要删除此条记录吗？"));
    QVERIFY(!QFile::exists(list));
    QCOMPARE(rig.grid->model()->rowCount(), 0);
    QVERIFY(rig.memo->toPlainText().isEmpty());
    // With no list shown, the buttons do nothing and ask nothing.
    const std::size_t asked = rig.prompts.asked.size();
    click(rig.page, "BitBtn14");
    click(rig.page, "BitBtn15");
    QCOMPARE(rig.prompts.asked.size(), asked);
}

QTEST_MAIN(TestSongListPage)
#include "tst_songlistpage.moc"
