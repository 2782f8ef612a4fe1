/*
 * Tests how SourceLoader fills the play list and its saved file from different sources: a folder
 * scan, a single file, a song list read from the database, a broadcast address and today's
 * programmes. They also check which panels the loader reports as visible. Every test builds a
 * fresh Rig, a temporary program folder with an open database, a chime file and a fixed tree of
 * audio and other files, and passes the loader that list, the song lists, a fake URL player and
 * fake prompts. The folder tests fix the lower-cased paths and their order, the cap on entries
 * searched, and the background search with its folderLoaded signal and cancellation. The last test
 * drives the same import through Playback's ProgrammePlayer face and a fake MP3 engine.
 */
#include "FakeMedia.h"
#include "FakePrompts.h"
#include "TestDb.h"
#include "playback/PathCase.h"
#include "playback/PlayList.h"
#include "playback/Playback.h"
#include "playback/SourceLoader.h"
#include "playback/TrackPlayer.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "store/SongLists.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace belvox;

namespace {

// Makes the parent folders first so nested names such as "Sub/深层 目录/歌 曲.MP3" can be written, then
// writes one byte; if the open fails, nothing is written and the file stays absent.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
}

// Gives "<missing>" rather than an empty array when the file cannot be opened, so a test that
// expects an empty list file fails if the file was never written.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Builds the expected list-file text with each path in UTF-8 followed by CRLF, so {"/a","/b"}
// gives "/a\r\n/b\r\n" and an empty list gives an empty array.
QByteArray fileTextOf(const QStringList &paths)
{
    QByteArray text;
    for (const QString &p : paths)
        text += p.toUtf8() + "\r\n";
    return text;
}

// A program folder with a database, the sample chime and a small folder tree "Tree" with
// mixed-case, Chinese and spaced names, a hidden file, a hidden folder and a folder whose
// name looks like an audio file.
struct Rig
{
    // Members are built in declaration order, so the folder exists before the list path, song
    // lists and loader are made from it, and the loader, declared last, is handed members that are
    // already built.
    test::TestFolder folder;
    Database db;
    SongLists songLists{db};
    PlayList list{PlayList::defaultFilePath(folder.path())};
    test::FakeUrlPlayer url;
    test::FakePrompts prompts;
    SourceLoader loader{folder.path(), list, songLists, url, prompts};

    Rig()
    {
        // QVERIFY returns from the constructor on failure, so the chime and tree are only made
        // once the database has opened in the program folder.
        QVERIFY(db.open(folder.path()));
        touch(chime());
        // Upper- and mixed-case extensions, a text file, a hidden file, a hidden folder, a spaced
        // Chinese path and a folder named fake.mp3 that holds a WAV; the expected lists below keep
        // .hidden.mp3 but never notes.txt or .cache/x.mp3.
        for (const char *name :
             {"B.MP3", "a.wav", ".hidden.mp3", "notes.txt", "Sub/c.Mp3", "Sub/d.MID",
              "Sub/深层 目录/歌 曲.MP3", "sub2/e.mp3", ".cache/x.mp3", "fake.mp3/f.wav"})
            touch(tree() + QLatin1Char('/') + QString::fromUtf8(name));
    }
    QString chime() const { return folder.filePath(QStringLiteral("dat/chime.wav")); }
    QString tree() const { return folder.filePath(QStringLiteral("Tree")); }
    // The scan's lower-cased paths below the tree.
    QStringList inTree(const QStringList &relative) const
    {
        QStringList out;
        for (const QString &r : relative)
            out << (tree() + QLatin1Char('/') + r).toLower();
        return out;
    }
    // The MP3 files in the order the scan is expected to give them: ".hidden.mp3" before "b.mp3",
    // and Tree's own files before those in Sub and sub2.
    QStringList treeMp3() const
    {
        return inTree(
            {".hidden.mp3", "b.mp3", "sub/c.mp3", "sub/深层 目录/歌 曲.mp3", "sub2/e.mp3"});
    }
    // A whole-folder import is expected to list the MP3 files first and then the WAV and MIDI
    // ones; fake.mp3/f.wav counts as a WAV because it is a file inside a folder, not the folder
    // itself.
    QStringList treeAll() const
    {
        return treeMp3() + inTree({"a.wav", "fake.mp3/f.wav", "sub/d.mid"});
    }
    // Inserts one row straight into the song-list table with a fixed title and a one-minute
    // length; the path and the list name are placed into the statement as given.
    void addSong(const QString &songList, const QString &path)
    {
        folder.exec(QStringLiteral("insert into b_gqlbmxbak(wjpath,wjmc,lbmc,zsc) "
                                   "values('%1','s','%2','00:01:00')")
                        .arg(path, songList));
    }
    // Only kind and source are set; every other Programme field keeps its default.
    static Programme programme(SourceKind kind, const QString &source)
    {
        Programme p;
        p.kind = kind;
        p.source = source;
        return p;
    }
};

} // namespace

class TestSourceLoader : public QObject
{
    Q_OBJECT

private slots:
    // Each row lists what one kind should find in the tree: extensions match whatever their letter
    // case (.MP3, .Mp3, .MID), and the trailing-separator rows check that the result has no
    // doubled slash.
    void scanFolder_data()
    {
        QTest::addColumn<AudioKind>("kind");
        QTest::addColumn<bool>("trailingSeparator");
        QTest::addColumn<QStringList>("relative");
        const QStringList mp3 = {".hidden.mp3", "b.mp3", "sub/c.mp3", "sub/深层 目录/歌 曲.mp3",
                                 "sub2/e.mp3"};
        QTest::newRow("mp3") << AudioKind::Mp3 << false << mp3;
        QTest::newRow("mp3, trailing separator") << AudioKind::Mp3 << true << mp3;
        QTest::newRow("wav") << AudioKind::Wav << false << QStringList{"a.wav", "fake.mp3/f.wav"};
        QTest::newRow("mid") << AudioKind::Midi << true << QStringList{"sub/d.mid"};
    }
    void scanFolder()
    {
        QFETCH(AudioKind, kind);
        QFETCH(bool, trailingSeparator);
        QFETCH(QStringList, relative);
        Rig rig;
        rig.loader.scanFolder(rig.tree() + (trailingSeparator ? "/" : ""), kind);
        QCOMPARE(rig.loader.lastScan(), rig.inTree(relative));
        // A second scan starts from an empty list.
        rig.loader.scanFolder(rig.tree(), kind);
        QCOMPARE(rig.loader.lastScan(), rig.inTree(relative));
    }

    // The source is appended to the tree's full path, except "Tree", which is passed alone and
    // must be resolved against the program folder.
    void importFolder_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("absolute") << QString();
        QTest::newRow("trailing separator") << QStringLiteral("/");
        QTest::newRow("relative to the program folder") << QStringLiteral("Tree");
    }
    void importFolder()
    {
        QFETCH(QString, source);
        Rig rig;
        const QString path = source == "Tree" ? source : rig.tree() + source;
        QVERIFY(rig.loader.importSource(SourceKind::Folder, path));
        QCOMPARE(rig.list.items(), rig.treeAll());
        // After an import from a folder the first item is current, the file is saved with every
        // path, and the transport panel shows.
        QCOMPARE(rig.list.currentIndex(), 0);
        QCOMPARE(readAll(rig.list.filePath()), fileTextOf(rig.treeAll()));
        QVERIFY(rig.loader.transportPanelVisible());
        // The lower-cased paths still lead to the files on a case-sensitive file system.
        for (const QString &item : rig.list.items())
            QVERIFY2(QFileInfo(existingPathIgnoringCase(item)).isFile(), qPrintable(item));
        // Item 1 is ".../tree/b.mp3", and the lookup recovers the on-disk spelling "Tree/B.MP3".
        QCOMPARE(existingPathIgnoringCase(rig.treeAll().at(1)), rig.tree() + "/B.MP3");
    }

    // A search looks at so many entries (files and folders) at most; what it found up to
    // there still plays, in the usual order.
    void folderSearchStopsAtItsCap_data()
    {
        QTest::addColumn<int>("maxEntries");
        QTest::addColumn<bool>("capped");
        // MaxFolderEntries is expected to cover the whole tree, so nothing is cut; a cap of 3
        // stops partway, and a cap of 0 reports a capped search that looked at nothing.
        QTest::newRow("whole tree") << int(SourceLoader::MaxFolderEntries) << false;
        QTest::newRow("cut short") << 3 << true;
        QTest::newRow("nothing looked at") << 0 << true;
    }
    void folderSearchStopsAtItsCap()
    {
        QFETCH(int, maxEntries);
        QFETCH(bool, capped);
        Rig rig;
        const SourceLoader::FolderFiles files =
            SourceLoader::findFolderFiles(rig.tree(), maxEntries);
        QCOMPARE(files.capped, capped);
        if (!capped) {
            QCOMPARE(files.paths, rig.treeAll());
            return;
        }
        // A cut search gives strictly fewer paths, and each one is also in the full result, so it
        // never finds a path that the full search would not.
        QVERIFY(files.paths.size() < rig.treeAll().size());
        for (const QString &path : files.paths)
            QVERIFY2(rig.treeAll().contains(path), qPrintable(path));
    }

    // With background searches (the running program) a folder import returns at once and the
    // files follow; a search made ahead serves the import without a new one.
    void folderSearchedOnAWorker()
    {
        Rig rig;
        rig.loader.setBackgroundFolderSearch(true);
        QSignalSpy loaded(&rig.loader, &SourceLoader::folderLoaded);
        QVERIFY(rig.loader.importSource(SourceKind::Folder, rig.tree()));
        // The import returns before the search ends: the loader reports loading and the list is
        // still empty until folderLoaded arrives through the event loop that QTRY_COMPARE runs.
        QVERIFY(rig.loader.isLoading());
        QVERIFY(rig.list.items().isEmpty());
        QTRY_COMPARE(loaded.size(), 1);
        QVERIFY(!rig.loader.isLoading());
        QCOMPARE(rig.list.items(), rig.treeAll());
        QCOMPARE(rig.list.currentIndex(), 0);
        QCOMPARE(readAll(rig.list.filePath()), fileTextOf(rig.treeAll()));

        // Cancelled while searching, then another folder: the late result of the first adds
        // nothing to the list.
        rig.loader.clearPlayList();
        QVERIFY(rig.loader.importSource(SourceKind::Folder, rig.tree() + "/Sub"));
        rig.loader.cancelLoading();
        QVERIFY(rig.loader.importSource(SourceKind::Folder, rig.tree() + "/sub2"));
        QTRY_COMPARE(loaded.size(), 2);
        // Only sub2's file is listed: nothing from the cancelled Sub search, such as c.mp3, d.mid
        // or the nested file, may reach the list.
        QCOMPARE(rig.list.items(), rig.inTree({"sub2/e.mp3"}));
    }

    void importFile_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("found");
        // "<chime>" stands for rig.chime(), whose path is only known once a Rig exists.
        QTest::newRow("full path") << QStringLiteral("<chime>") << true;
        QTest::newRow("relative to the program folder") << QStringLiteral("dat/chime.wav") << true;
        QTest::newRow("missing") << QStringLiteral("dat/none.wav") << false;
        QTest::newRow("a folder") << QStringLiteral("dat") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void importFile()
    {
        QFETCH(QString, source);
        QFETCH(bool, found);
        Rig rig;
        // A stale item shows that an import replaces the list, and that a failed lookup leaves it
        // empty rather than holding "/old.mp3".
        rig.list.append(QStringLiteral("/old.mp3"));
        // The import reports success even when the file is missing, is a folder or is empty; only
        // the list's contents differ.
        QVERIFY(
            rig.loader.importSource(SourceKind::File, source == "<chime>" ? rig.chime() : source));
        const QStringList expected = found ? QStringList{rig.chime()} : QStringList();
        QCOMPARE(rig.list.items(), expected);
        // An empty list has current index -1.
        QCOMPARE(rig.list.currentIndex(), found ? 0 : -1);
        QCOMPARE(readAll(rig.list.filePath()), fileTextOf(expected));
    }

    void songListSkipsMissingFiles()
    {
        Rig rig;
        QVERIFY(rig.db.isOpen());
        const QString first = rig.folder.filePath(QStringLiteral("songs/第一.mp3"));
        const QString third = rig.folder.filePath(QStringLiteral("songs/Third.wma"));
        touch(first);
        touch(third);
        // The song list is named by this full path ending in .qv, and the same name is later given
        // upper-cased.
        const QString name = rig.folder.filePath(QStringLiteral("早操.qv"));
        rig.addSong(name, third);
        rig.addSong(QStringLiteral("other"), first);
        rig.addSong(name, rig.folder.filePath(QStringLiteral("songs/gone.mp3")));
        rig.addSong(name, first);
        QVERIFY(rig.loader.importSource(SourceKind::SongList, name));
        // gone.mp3 is skipped because no such file exists, and the row of list "other" is not part
        // of this list.
        QCOMPARE(rig.list.items(), (QStringList{third, first})); // iid order, case kept
        QCOMPARE(rig.list.currentIndex(), 0);
        // The list's name compares without regard to letter case.
        QVERIFY(rig.loader.importSource(SourceKind::SongList, name.toUpper()));
        QCOMPARE(rig.list.items(), (QStringList{third, first}));
    }

    // A Database that was never opened makes the song-list read fail; the import passes that error
    // on and still empties the list and saves it.
    void songListDatabaseErrorReachesTheCaller()
    {
        Rig rig;
        Database closed;
        SongLists unreadable(closed);
        SourceLoader loader(rig.folder.path(), rig.list, unreadable, rig.url, rig.prompts);
        rig.list.append(QStringLiteral("/old.mp3"));
        const Result<void> imported = loader.importSource(SourceKind::SongList, "x");
        QVERIFY(!imported);
        QVERIFY2(imported.error().contains("not open"), qPrintable(imported.error()));
        QVERIFY(rig.list.isEmpty());
        // An empty array, not "<missing>", shows that the list file was written out empty.
        QCOMPARE(readAll(rig.list.filePath()), QByteArray());
    }

    void broadcastAndPanels()
    {
        Rig rig;
        QVERIFY(rig.loader.importSource(SourceKind::File, rig.chime()));
        const QString address = QStringLiteral("http://127.0.0.1:8000/live");
        // A broadcast import empties and saves the list, sets the stream address, then plays it,
        // in that order.
        QVERIFY(rig.loader.importSource(SourceKind::Broadcast, address));
        QVERIFY(rig.list.isEmpty());
        QCOMPARE(rig.list.currentIndex(), -1);
        QCOMPARE(readAll(rig.list.filePath()), QByteArray());
        QCOMPARE(rig.url.calls, (QStringList{"url " + address, "play"}));
        QVERIFY(rig.url.isPlaying());
        QVERIFY(rig.loader.urlPanelVisible());
        QVERIFY(!rig.loader.transportPanelVisible());

        QVERIFY(rig.loader.importSource(SourceKind::Other, rig.chime())); // no such kind
        QVERIFY(rig.list.isEmpty());
        // An import of an unknown kind leaves the panels as they were.
        QVERIFY(rig.loader.urlPanelVisible());

        // Importing a file swaps the panels back while the stream keeps playing.
        QVERIFY(rig.loader.importSource(SourceKind::File, rig.chime()));
        QVERIFY(!rig.loader.urlPanelVisible());
        QVERIFY(rig.loader.transportPanelVisible());
        QVERIFY(rig.url.isPlaying()); // only the scheduler stops the stream
    }

    void addTodaysFiles()
    {
        Rig rig;
        rig.list.append(QStringLiteral("/old.mp3"));
        // An empty programme list returns true and leaves the existing list alone.
        QVERIFY(rig.loader.addTodaysFiles({})); // no programme today: nothing happens
        QCOMPARE(rig.list.items(), QStringList{"/old.mp3"});

        QVERIFY(rig.loader.addTodaysFiles(
            {Rig::programme(SourceKind::Folder, rig.tree()),
             Rig::programme(SourceKind::Broadcast, QStringLiteral("http://127.0.0.1:8000/live")),
             Rig::programme(SourceKind::File, QStringLiteral("dat/chime.wav"))}));
        // With programmes, "/old.mp3" is gone: the list is rebuilt from the folder's files and
        // then the file resolved against the program folder, broadcasts are skipped without
        // touching the URL player, and no item is current.
        const QStringList expected = rig.treeAll() << rig.chime();
        QCOMPARE(rig.list.items(), expected);
        QCOMPARE(rig.list.currentIndex(), -1);
        QCOMPARE(readAll(rig.list.filePath()), fileTextOf(expected));
        QVERIFY(rig.url.calls.isEmpty());
        QVERIFY(rig.loader.transportPanelVisible());
    }

    void clearingEmptiesTheWholeList()
    {
        Rig rig;
        QVERIFY(rig.loader.importSource(SourceKind::Folder, rig.tree()));
        // Setting a middle item current shows that clearing removes the whole list, not only the
        // items from the current one on.
        rig.list.setCurrentIndex(2);
        rig.loader.clearPlayList();
        QVERIFY(rig.list.isEmpty());
        QCOMPARE(readAll(rig.list.filePath()), QByteArray());
        QVERIFY(rig.loader.importSource(SourceKind::Folder, rig.tree()));
        rig.loader.clearPlayList();
        QVERIFY(rig.list.isEmpty());
        QCOMPARE(readAll(rig.list.filePath()), QByteArray());
    }

    void folderDialog_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("before");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("accepted");
        const QStringList xy = {"x.txt", "y.mp3"};
        // The current item stays: a file's place in the folder listing is no place in the list.
        QTest::newRow("x.txt, y.mp3; three items") << xy << 3 << QStringList{"y.mp3"} << 0 << true;
        QTest::newRow("x.txt, y.mp3; empty list") << xy << 0 << QStringList{"y.mp3"} << -1 << true;
        // a.Mp3 is left out while b.WAV and c.mid are added, so this path accepts only certain
        // spellings of an extension rather than ignoring case.
        QTest::newRow("listed spellings only") << QStringList{"a.Mp3", "b.WAV", "c.mid"} << 1
                                               << QStringList{"b.WAV", "c.mid"} << 0 << true;
        // Files with no audio among them give true with nothing added and no prompt; the rows
        // below, with no top-level visible file, give false and one prompt.
        QTest::newRow("no audio file") << QStringList{"x.txt"} << 2 << QStringList() << 0 << true;
        QTest::newRow("no file") << QStringList() << 2 << QStringList() << 0 << false;
        QTest::newRow("only a subfolder and a hidden file")
            << QStringList{"sub/a.mp3", ".h.mp3"} << 2 << QStringList() << 0 << false;
    }
    void folderDialog()
    {
        QFETCH(QStringList, files);
        QFETCH(int, before);
        QFETCH(QStringList, added);
        QFETCH(int, current);
        QFETCH(bool, accepted);
        Rig rig;
        const QString dir = rig.folder.filePath(QStringLiteral("chosen 目录"));
        QDir().mkpath(dir);
        for (const QString &f : files)
            touch(dir + QLatin1Char('/') + f);
        QStringList expected;
        for (int i = 0; i < before; ++i)
            expected << QStringLiteral("/list/%1.mp3").arg(i);
        rig.list.append(expected);
        // The list is saved before addFolder, so the file check tests addFolder's own save; with
        // no items, the current index stays -1 as the "empty list" row expects.
        rig.list.setCurrentIndex(0);
        rig.list.save();

        // Only the chosen folder's own visible audio files are appended, and the current index is
        // kept.
        QCOMPARE(rig.loader.addFolder(dir), accepted);
        for (const QString &a : added)
            expected << dir + QLatin1Char('/') + a;
        QCOMPARE(rig.list.items(), expected);
        QCOMPARE(rig.list.currentIndex(), current);
        QCOMPARE(readAll(rig.list.filePath()), fileTextOf(expected));
        QCOMPARE(rig.prompts.shown.size(), accepted ? size_t(0) : size_t(1));
        if (!accepted)
            QCOMPARE(rig.prompts.shown.front().text, QStringLiteral("没有播放文件存在！　　"));
    }

    // The scheduler's road through the facade: import a folder and play it; the engine gets
    // the file as named on disk although the list shows it lower-cased.
    void programmePlayerPlaysAnImportedFolder()
    {
        Rig rig;
        Settings settings(Settings::iniPath(rig.folder.path()));
        test::FakeMp3Engine mp3;
        mp3.defaultLength = 5;
        test::FakeMediaDevice device;
        test::FakeOutputVolume output;
        Playback playback(rig.folder.path(), rig.songLists, settings, rig.prompts, mp3, device,
                          rig.url, output);
        // The test calls Playback through its ProgrammePlayer reference, which is how the
        // scheduler sees it.
        ProgrammePlayer &player = playback;

        QVERIFY(player.importProgramme(SourceKind::Folder, rig.tree()));
        QCOMPARE(playback.playList().items(), rig.treeAll());
        QVERIFY(player.play());
        // The list shows lower-cased paths, yet the engine is given the on-disk "Tree/B.MP3", and
        // the track timer runs while it plays.
        playback.trackPlayer().playNext();
        QCOMPARE(mp3.current, rig.tree() + "/B.MP3");
        QVERIFY(playback.trackPlayer().timerActive());

        player.stop();
        QVERIFY(!playback.trackPlayer().playing());
        // Stopping leaves the engine with no current file.
        QVERIFY(mp3.current.isEmpty());
        player.stop(); // a second stop does nothing

        player.clearPlayList();
        QVERIFY(playback.playList().isEmpty());
        // play() returns false when the list is empty.
        QVERIFY(!player.play()); // nothing to play

        // A broadcast programme starts the URL player, which the facade can then stop and start
        // again by itself.
        QVERIFY(
            player.importProgramme(SourceKind::Broadcast, QStringLiteral("http://127.0.0.1:1/x")));
        QVERIFY(rig.url.isPlaying());
        player.stopUrlPlayer();
        QVERIFY(!rig.url.isPlaying());
        player.playUrlPlayer();
        QVERIFY(rig.url.isPlaying());
    }
};

// Runs the tests with a QCoreApplication event loop and no GUI, which the QTRY waits and the
// queued signals need.
QTEST_GUILESS_MAIN(TestSourceLoader)
#include "tst_sourceloader.moc"
