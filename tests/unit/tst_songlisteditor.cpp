// Song lists: the working list of the dialog (adding measured songs, deleting, saving with the
// list's total in every row and its file, reopening with each song measured again) and the
// page's operations (contents, deleting lists and files, unpacking).
#include "FakePrompts.h"
#include "TestDb.h"
#include "TextLengthProbe.h"

#include "editors/SongListEditor.h"
#include "editors/SongListFile.h"
#include "editors/SongListLibrary.h"
#include "media/LengthService.h"
#include "store/Database.h"
#include "store/SongLists.h"
#include "store/SqlTime.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

struct Rig
{
    Rig() : folder(globalEngine())
    {
        const Result<void> opened = folder.open(db);
        if (!opened)
            qFatal("cannot open the test database: %s", qPrintable(opened.error()));
    }

    // A song of that many seconds in the music folder.
    QString song(const QString &name, int seconds)
    {
        const QString path = folder.filePath(QStringLiteral("music/") + name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(TextLengthProbe::song(seconds, 200));
        return path;
    }

    // The saved rows of a list: path and length, in play order.
    QStringList savedRows(const QString &name)
    {
        QStringList rows;
        for (const Song &s : songLists.songsOf(name).valueOr({}))
            rows << s.wjmc + QLatin1Char(' ') + SqlTime::timeText(s.zsc);
        return rows;
    }

    QStringList workingRows(const SongListEditor &editor)
    {
        QStringList rows;
        for (const Song &s : editor.songs())
            rows << s.wjmc + QLatin1Char(' ') + SqlTime::timeText(s.zsc);
        return rows;
    }

    // Adds songs as the dialog's file chooser returns them, and waits until they are in.
    void add(SongListEditor &editor, const QStringList &paths)
    {
        prompts.fileLists.push_back(paths);
        editor.addSongs();
        QTRY_VERIFY(!editor.isBusy());
    }

    bool saveAs(SongListEditor &editor, const QString &path, bool another = false)
    {
        prompts.saveFiles.push_back(path);
        prompts.answers.push_back(another);
        editor.save();
        return QTest::qWaitFor([&] { return !editor.isBusy(); });
    }

    SongListEditor::Deps deps() { return {songLists, lengths, prompts, folder.path()}; }

    TestFolder folder;
    Database db;
    SongLists songLists{db};
    FakePrompts prompts;
    LengthService lengths{[] { return std::make_unique<TextLengthProbe>(); }, 2};
};

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSongListEditor : public QObject
{
    Q_OBJECT
private slots:
    // Every test on both engines.
    void initTestCase_data() { engineRows(); }
    void init()
    {
        QFETCH_GLOBAL(Engine, engine);
        BELVOX_REQUIRE_ENGINE(engine);
    }
    void savesTotalInEveryRow();
    void addsReadableFilesInOrder();
    void reopenedListShowsEachSongsLength();
    void failedSaveLosesNothing_data();
    void failedSaveLosesNothing();
    void saveAndGoOn();
    void clearAndDeleteAsk();
    void closingDropsUnsavedSongs();
    void pageShowsAndDeletesLists();
    void unpacksIntoChosenFolder();
};

void TestSongListEditor::savesTotalInEveryRow()
{
    Rig rig;
    SongListEditor editor(rig.deps());
    QVERIFY(editor.startNew());
    QSignalSpy closed(&editor, &SongListEditor::closeRequested);
    QSignalSpy saved(&editor, &SongListEditor::saved);
    rig.add(editor,
            {rig.song("three.mp3", 180), rig.song("four.wav", 240), rig.song("five.mid", 300)});
    QCOMPARE(rig.workingRows(editor),
             (QStringList{"three.mp3 00:03:00", "four.wav 00:04:00", "five.mid 00:05:00"}));
    QCOMPARE(editor.countText(), QStringLiteral("3"));
    QCOMPARE(rig.prompts.fileChoosers.back().text, SongListEditor::songFilter());

    const QString list = rig.folder.filePath("lists/上课.qv");
    QDir().mkpath(rig.folder.filePath("lists"));
    QVERIFY(rig.saveAs(editor, list));
    // The save dialog starts in the program folder with the list filter.
    QCOMPARE(rig.prompts.fileChoosers.back().caption, rig.folder.path());
    QCOMPARE(rig.prompts.fileChoosers.back().text, QStringLiteral("列表文件qv|*.qv"));
    QCOMPARE(rig.savedRows(list),
             (QStringList{"three.mp3 00:12:00", "four.wav 00:12:00", "five.mid 00:12:00"}));
    // What the programme dialog reads as a list's duration: the first row's length.
    QCOMPARE(rig.songLists.songsOf(list)->first().zsc, QTime(0, 12));
    QCOMPARE(rig.songLists.names().valueOr({}), QStringList{list});
    QCOMPARE(saved.size(), 1);

    // The file carries the songs in their order.
    const Result<SongListFile::Layout> layout =
        SongListFile::readLayout(bytesOf(list), QFileInfo(list).size());
    QVERIFY2(layout.ok(), qPrintable(layout.error()));
    QCOMPARE(layout->songs.size(), 3);
    QCOMPARE(layout->songs[1].name, QStringLiteral("four.wav"));

    // "No" to going on: the working list is emptied and the dialog asked to close.
    QCOMPARE(rig.prompts.asked.back().text, QStringLiteral("保存成功，要继续添加歌列表吗？"));
    QCOMPARE(rig.prompts.asked.back().caption, QStringLiteral("询问"));
    QCOMPARE(closed.size(), 1);
    QVERIFY(rig.songLists.workingList()->isEmpty());
}

void TestSongListEditor::addsReadableFilesInOrder()
{
    Rig rig;
    SongListEditor editor(rig.deps());
    QVERIFY(editor.startNew());
    const QString a = rig.song("a.mp3", 61);
    const QString unreadable = rig.folder.filePath("music/noise.mp3");
    {
        QFile f(unreadable);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not audio");
    }
    rig.add(editor,
            {rig.song("z.mp3", 3661), unreadable, rig.folder.filePath("music/gone.mp3"), a, a});
    // The unreadable and the missing file are left out; the same file twice gives two rows.
    QCOMPARE(rig.workingRows(editor),
             (QStringList{"z.mp3 01:01:01", "a.mp3 00:01:01", "a.mp3 00:01:01"}));
    QCOMPARE(editor.songs().first().wjpath, rig.folder.filePath("music/z.mp3"));
    QVERIFY(editor.songs().first().lbmc.isEmpty());
    QCOMPARE(editor.countText(), QStringLiteral("3"));

    // Cancelling the file dialog adds nothing.
    editor.addSongs();
    QVERIFY(!editor.isBusy());
    QCOMPARE(editor.songs().size(), 3);
}

void TestSongListEditor::reopenedListShowsEachSongsLength()
{
    Rig rig;
    const QString list = rig.folder.filePath("day.qv");
    {
        SongListEditor editor(rig.deps());
        QVERIFY(editor.startNew());
        rig.add(editor, {rig.song("a.mp3", 180), rig.song("b.mp3", 240), rig.song("c.mp3", 300)});
        QVERIFY(rig.saveAs(editor, list));
    }
    QFile::remove(rig.folder.filePath("music/c.mp3"));

    SongListEditor editor(rig.deps());
    QVERIFY(editor.open(list));
    QTRY_VERIFY(!editor.isBusy());
    // Each song's own length; the missing one 00:00:00.
    QCOMPARE(rig.workingRows(editor),
             (QStringList{"a.mp3 00:03:00", "b.mp3 00:04:00", "c.mp3 00:00:00"}));
    QCOMPARE(editor.songs().first().lbmc, list);

    // Saved again without the missing song, the list carries its true total.
    rig.prompts.answers.push_back(true);
    editor.removeSong(editor.songs().last().iid);
    QCOMPARE(editor.countText(), QStringLiteral("2"));
    QVERIFY(rig.saveAs(editor, list));
    QCOMPARE(rig.savedRows(list), (QStringList{"a.mp3 00:07:00", "b.mp3 00:07:00"}));
}

void TestSongListEditor::failedSaveLosesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("message");
    QTest::newRow("a song vanished") << "vanished"
                                     << "无法打开歌曲文件";
    QTest::newRow("too many songs for the header") << "too many"
                                                   << "请减少歌曲后再保存";
    QTest::newRow("the list's folder is gone") << "no folder"
                                               << "无法写入文件";
    QTest::newRow("a path too long to be a list's name") << "long name"
                                                         << "路径太长";
}

void TestSongListEditor::failedSaveLosesNothing()
{
    QFETCH(QString, how);
    QFETCH(QString, message);
    Rig rig;
    const QString list = rig.folder.filePath("lists/old.qv");
    QDir().mkpath(rig.folder.filePath("lists"));
    {
        SongListEditor editor(rig.deps());
        QVERIFY(editor.startNew());
        rig.add(editor, {rig.song("old.mp3", 60)});
        QVERIFY(rig.saveAs(editor, list));
    }
    const QByteArray oldFile = bytesOf(list);
    const int messagesBefore = int(rig.prompts.shown.size());

    SongListEditor editor(rig.deps());
    QVERIFY(editor.startNew());
    QSignalSpy closed(&editor, &SongListEditor::closeRequested);
    const QString vanishing = rig.song("new.mp3", 120);
    rig.add(editor, {vanishing});
    QString target = list;
    if (how == QLatin1String("vanished")) {
        QFile::remove(vanishing);
    } else if (how == QLatin1String("too many")) {
        QStringList many;
        for (int i = 0; i < 300; ++i)
            many << rig.song(QStringLiteral("song-with-a-long-name-%1.mp3").arg(i % 5), 1);
        rig.add(editor, many);
    } else if (how == QLatin1String("no folder")) {
        target = rig.folder.filePath("lists/gone/new.qv");
    } else if (how == QLatin1String("long name")) {
        target = rig.folder.filePath(QString(200, QLatin1Char('x')) + QStringLiteral(".qv"));
    }
    const int songs = int(editor.songs().size());

    QVERIFY(rig.saveAs(editor, target));
    QCOMPARE(int(rig.prompts.shown.size()), messagesBefore + 1);
    QVERIFY2(rig.prompts.shown.back().text.contains(message),
             qPrintable(rig.prompts.shown.back().text));
    // The old list, its file and the working list are as they were; no question, no closing.
    QCOMPARE(rig.savedRows(list), QStringList{"old.mp3 00:01:00"});
    QCOMPARE(bytesOf(list), oldFile);
    QCOMPARE(QDir(rig.folder.filePath("lists")).entryList(QDir::Files | QDir::Hidden),
             QStringList{"old.qv"});
    QCOMPARE(int(editor.songs().size()), songs);
    QCOMPARE(rig.songLists.names().valueOr({}), QStringList{list});
    QCOMPARE(closed.size(), 0);
    QCOMPARE(rig.prompts.asked.size(), std::size_t(1)); // only the first save asked
}

void TestSongListEditor::saveAndGoOn()
{
    Rig rig;
    SongListEditor editor(rig.deps());
    QVERIFY(editor.startNew());
    QSignalSpy closed(&editor, &SongListEditor::closeRequested);

    // An empty list asks for the file and writes nothing.
    rig.prompts.saveFiles.push_back(rig.folder.filePath("empty.qv"));
    editor.save();
    QVERIFY(!editor.isBusy());
    QVERIFY(rig.prompts.saveFiles.empty());
    QVERIFY(!QFile::exists(rig.folder.filePath("empty.qv")));
    QVERIFY(rig.prompts.asked.empty());

    rig.add(editor, {rig.song("a.mp3", 10)});
    QVERIFY(rig.saveAs(editor, rig.folder.filePath("first.qv"), true));
    // "Yes": the dialog stays with an empty list and an empty count.
    QCOMPARE(closed.size(), 0);
    QVERIFY(editor.songs().isEmpty());
    QVERIFY(editor.countText().isEmpty());
    rig.add(editor, {rig.song("b.mp3", 20)});
    // Saving under an existing name (letter case aside) replaces that list.
    QVERIFY(rig.saveAs(editor, rig.folder.filePath("FIRST.qv")));
    QCOMPARE(rig.songLists.names().valueOr({}), QStringList{rig.folder.filePath("FIRST.qv")});
    QCOMPARE(rig.savedRows(rig.folder.filePath("first.qv")), QStringList{"b.mp3 00:00:20"});
}

void TestSongListEditor::clearAndDeleteAsk()
{
    Rig rig;
    SongListEditor editor(rig.deps());
    QVERIFY(editor.startNew());
    rig.add(editor, {rig.song("a.mp3", 10), rig.song("b.mp3", 20), rig.song("c.mp3", 30)});
    const int b = editor.songs().at(1).iid;

    rig.prompts.answers = {false, true, true, false, true};
    editor.removeSong(b);
    QCOMPARE(editor.songs().size(), 3);
    editor.removeSong(b);
    QCOMPARE(rig.workingRows(editor), (QStringList{"a.mp3 00:00:10", "c.mp3 00:00:30"}));
    QCOMPARE(editor.countText(), QStringLiteral("2"));
    // Nothing selected: the question, and nothing deleted.
    editor.removeSong(0);
    QCOMPARE(editor.songs().size(), 2);
    QCOMPARE(rig.prompts.asked.back().text, QStringLiteral("您确定要删除选择的一条记录吗？"));

    editor.clearAll();
    QCOMPARE(editor.songs().size(), 2);
    editor.clearAll();
    QCOMPARE(rig.prompts.asked.back().text, QStringLiteral("您确定要清除全部吗？"));
    QVERIFY(editor.songs().isEmpty());
    QVERIFY(editor.countText().isEmpty());
}

void TestSongListEditor::closingDropsUnsavedSongs()
{
    Rig rig;
    {
        SongListEditor editor(rig.deps());
        QVERIFY(editor.startNew());
        rig.add(editor, {rig.song("a.mp3", 10)});
        editor.close();
    }
    QVERIFY(rig.songLists.workingList()->isEmpty());
    QVERIFY(rig.songLists.names()->isEmpty());

    // A working list left behind (the program ended with the dialog open) is gone at the next
    // new list; closing in the middle of measuring stops it.
    QVERIFY(rig.songLists.addToWorking({{0, "/x/left.mp3", "left.mp3", {}, QTime(0, 1)}}).ok());
    SongListEditor editor(rig.deps());
    QVERIFY(editor.startNew());
    QVERIFY(editor.songs().isEmpty());
    rig.prompts.fileLists.push_back({rig.song("b.mp3", 10)});
    editor.addSongs();
    editor.close();
    QVERIFY(!editor.isBusy());
    QTest::qWait(50);
    QVERIFY(rig.songLists.workingList()->isEmpty());
}

void TestSongListEditor::pageShowsAndDeletesLists()
{
    Rig rig;
    const QString first = rig.folder.filePath("b-list.qv");
    const QString second = rig.folder.filePath("a-list.qv");
    {
        SongListEditor editor(rig.deps());
        QVERIFY(editor.startNew());
        rig.add(editor,
                {rig.song("zebra.mp3", 1), rig.song("apple.mp3", 1), rig.song("mango.mp3", 1)});
        QVERIFY(rig.saveAs(editor, first, true));
        rig.add(editor, {rig.song("x.mp3", 1)});
        QVERIFY(rig.saveAs(editor, second));
    }
    SongListLibrary library(rig.songLists, rig.prompts, rig.folder.path());
    QCOMPARE(library.names(), (QStringList{second, first}));
    // The contents alphabetically; the list plays in the order the songs were added.
    QCOMPARE(library.songNamesOf(first), (QStringList{"apple.mp3", "mango.mp3", "zebra.mp3"}));
    QCOMPARE(rig.savedRows(first).first(), QStringLiteral("zebra.mp3 00:00:03"));

    rig.prompts.answers = {false, true};
    QVERIFY(!library.deleteList(first));
    QVERIFY(QFile::exists(first));
    QVERIFY(library.deleteList(first));
    QCOMPARE(rig.prompts.asked.back().text, QStringLiteral("您确定要删除此条记录吗？"));
    QVERIFY(!QFile::exists(first));
    QCOMPARE(library.names(), QStringList{second});

    // All lists go; their files stay.
    rig.prompts.answers = {false, true};
    QVERIFY(!library.deleteAll());
    QVERIFY(library.deleteAll());
    QCOMPARE(rig.prompts.asked.back().text, QStringLiteral("您确定要清除全部记录吗？"));
    QVERIFY(library.names().isEmpty());
    QVERIFY(QFile::exists(second));
}

void TestSongListEditor::unpacksIntoChosenFolder()
{
    Rig rig;
    const QString list = rig.folder.filePath("carry.qv");
    QVERIFY(SongListFile::write(list, {rig.song("a.mp3", 5), rig.song("b.mp3", 6)}).ok());
    const QString bad = rig.folder.filePath("bad.qv");
    {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("20aa1\r\na.mp3\r\n");
    }
    const QString out = rig.folder.filePath("out");
    QVERIFY(QDir().mkpath(out));
    SongListLibrary library(rig.songLists, rig.prompts, rig.folder.path());
    QSignalSpy finished(&library, &SongListLibrary::unpackFinished);

    // A malformed file: a clear message, nothing written.
    rig.prompts.files.push_back(bad);
    rig.prompts.folders.push_back(out);
    library.unpack();
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY2(rig.prompts.shown.back().text.contains(QStringLiteral("不是有效的歌曲列表文件")),
             qPrintable(rig.prompts.shown.back().text));
    QVERIFY(QDir(out).isEmpty());
    // The file dialog starts in the program folder.
    QCOMPARE(rig.prompts.fileChoosers.back().caption, rig.folder.path());

    rig.prompts.files.push_back(list);
    rig.prompts.folders.push_back(out);
    library.unpack();
    QTRY_COMPARE(finished.size(), 2);
    QCOMPARE(rig.prompts.shown.back().text,
             QStringLiteral("解压完成：2 首歌曲已写入文件夹“%1”。").arg(out));
    QCOMPARE(bytesOf(rig.folder.filePath("out/b.mp3")),
             bytesOf(rig.folder.filePath("music/b.mp3")));
    // Unpacking registers no list.
    QVERIFY(library.names().isEmpty());

    // Cancelling either chooser does nothing.
    library.unpack();
    rig.prompts.files.push_back(list);
    library.unpack();
    QCOMPARE(finished.size(), 2);
}

QTEST_GUILESS_MAIN(TestSongListEditor)
#include "tst_songlisteditor.moc"
