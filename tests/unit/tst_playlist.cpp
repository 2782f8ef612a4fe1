/*
 * Tests the play list's file on disk. Save writes each path as a UTF-8 line ending in CR LF, and
 * load reads the lines back and replaces whatever the list held. The tests also check how the
 * current index follows removals, that save puts a file of its own where a symbolic link stood
 * without touching the link's target, and that a failed write is reported. Each test makes a fresh
 * PlayList over a file in a temporary folder or under a folder that does not exist.
 */
#include "playback/PlayList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace belvox;

class TestPlayList : public QObject
{
    Q_OBJECT

private:
    // An unopenable file reads as "<missing>", so a file that is absent never compares equal to an
    // empty one.
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    static void writeAll(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private slots:
    void fileFormat()
    {
        QTemporaryDir dir;
        PlayList list(PlayList::defaultFilePath(dir.path()));
        // The default path is the folder given plus the fixed name zorev.dll.
        QCOMPARE(list.filePath(), dir.filePath(QStringLiteral("zorev.dll")));

        QVERIFY(list.save());
        QCOMPARE(readAll(list.filePath()), QByteArray()); // an empty list gives an empty file

        // "/a/B.wav" and "/a/b.wav" differ only in case, and both are kept in order.
        const QStringList paths = {QStringLiteral("/音乐/上课 铃.mp3"), QStringLiteral("/a/B.wav"),
                                   QStringLiteral("/a/b.wav")};
        list.append(paths);
        QVERIFY(list.save());
        // Every line ends in CR LF, the last one too, and the bytes start with the path itself, so
        // no byte-order mark is written.
        QCOMPARE(readAll(list.filePath()),
                 QByteArray("/\xE9\x9F\xB3\xE4\xB9\x90/\xE4\xB8\x8A\xE8\xAF\xBE "
                            "\xE9\x93\x83.mp3\r\n/a/B.wav\r\n/a/b.wav\r\n"));

        PlayList again(list.filePath());
        again.load();
        QCOMPARE(again.items(), paths);
        // A list loaded with items starts with the first one current.
        QCOMPARE(again.currentIndex(), 0);

        QVERIFY(list.clearAndSave());
        QCOMPARE(readAll(list.filePath()), QByteArray());
        QCOMPARE(list.currentIndex(), -1);
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("current");
        QTest::newRow("empty file") << QByteArray() << QStringList() << -1;
        QTest::newRow("no file") << QByteArray("<none>") << QStringList() << -1;
        QTest::newRow("LF, no end")
            << QByteArray("/a.mp3\n/b.mp3") << QStringList{"/a.mp3", "/b.mp3"} << 0;
        QTest::newRow("byte-order mark")
            << QByteArray("\xEF\xBB\xBF/a.mp3\r\n") << QStringList{"/a.mp3"} << 0;
        // Only the empty line between items becomes an empty item; the final CR LF adds none.
        QTest::newRow("blank middle line kept")
            << QByteArray("/a.mp3\r\n\r\n/b.mp3\r\n") << QStringList{"/a.mp3", "", "/b.mp3"} << 0;
    }
    void load()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, items);
        QFETCH(int, current);
        QTemporaryDir dir;
        PlayList list(PlayList::defaultFilePath(dir.path()));
        // The item added first must be gone after the load, even when there is no file, because
        // load replaces the list rather than adding to it.
        list.append(QStringLiteral("/old.mp3"));
        if (bytes != "<none>")
            writeAll(list.filePath(), bytes);
        list.load();
        QCOMPARE(list.items(), items);
        QCOMPARE(list.currentIndex(), current);
    }

    void currentItemFollowsRemovals()
    {
        PlayList list(QStringLiteral("/nonexistent/zorev.dll"));
        list.append(QStringList{"/a.mp3", "/b.mp3", "/c.mp3", "/d.mp3"});
        list.setCurrentIndex(2);
        // Trace: with a,b,c,d and current 2 (c), removing 0 leaves b,c,d with current 1, still c.
        list.removeAt(0); // an item before the current one
        QCOMPARE(list.currentItem(), QStringLiteral("/c.mp3"));
        list.removeAt(2); // an item after it
        QCOMPARE(list.currentItem(), QStringLiteral("/c.mp3"));
        // Removing the current item leaves no current item, rather than moving on to a neighbour.
        list.removeAt(list.currentIndex());
        QCOMPARE(list.currentIndex(), -1);
        QCOMPARE(list.items(), (QStringList{"/b.mp3"}));
        // With one item left, index 1 is refused and the index stays -1.
        list.setCurrentIndex(1); // past the end
        QCOMPARE(list.currentIndex(), -1);
    }

    // A link at the play list's name is replaced by a file of its own; what it pointed at is
    // never written.
    void saveReplacesASymbolicLink_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file") << true;
        QTest::newRow("dangling link") << false;
    }
    void saveReplacesASymbolicLink()
    {
        QFETCH(bool, targetExists);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("precious.txt"));
        if (targetExists)
            writeAll(target, "keep me\n");
        PlayList list(PlayList::defaultFilePath(dir.path()));
        // In the "dangling link" row the link points at a file that was never written.
        QVERIFY(QFile::link(target, list.filePath()));

        list.append(QStringLiteral("/a.mp3"));
        QVERIFY(list.save());

        const QFileInfo saved(list.filePath());
        QVERIFY(!saved.isSymLink());
        QVERIFY(saved.isFile());
        QCOMPARE(readAll(list.filePath()), QByteArray("/a.mp3\r\n"));
        QCOMPARE(QFileInfo::exists(target), targetExists);
        if (targetExists)
            QCOMPARE(readAll(target), QByteArray("keep me\n"));
        // Nothing is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("zorev.dll")});
    }

    void writeFailureIsReported()
    {
        // The parent folder does not exist, so the write cannot succeed.
        PlayList list(QStringLiteral("/nonexistent-folder/zorev.dll"));
        QSignalSpy failed(&list, &PlayList::writeFailed);
        list.append(QStringLiteral("/a.mp3"));
        QVERIFY(!list.save());
        QCOMPARE(failed.count(), 1);
        // The item is still held in memory after the failed save.
        QCOMPARE(list.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPlayList)
#include "tst_playlist.moc"
