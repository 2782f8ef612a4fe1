// The song-list file: the writer's bytes, a round trip, and the reader treating its file as
// hostile (malformed files refused before anything is written, nothing written outside the
// chosen folder).
#include "editors/SongListFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <iconv.h>

using namespace belvox;

namespace {

// A file that cannot be opened reads as an empty array, so an empty result alone does not show
// that the file exists.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first. A failed check here records the failure and returns from this
// helper only.
void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Fills a buffer with a pattern that does not repeat every 256 bytes, so a copy slice placed at
// the wrong offset shows up. With seed 'x' (120), byte 0 is 120; byte 256 is 120 + 1792 + 1 =
// 1913, which is 121 as a char, because the i >> 8 term shifts the pattern for each 256-byte
// block.
QByteArray songBytes(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + (i >> 8));
    return bytes;
}

// Everything under a folder, as relative paths.
QStringList tree(const QString &folder)
{
    // Hidden and system entries are listed too, so a leftover temporary file would appear. Sorting
    // keeps the comparisons independent of directory order.
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(folder).relativeFilePath(it.next());
    names.sort();
    return names;
}

} // namespace

class TestSongListFile : public QObject
{
    Q_OBJECT
private slots:
    void writesOneSongExample();
    void lengthField_data();
    void lengthField();
    void roundTripByteForByte();
    void refusesToWrite_data();
    void refusesToWrite();
    void refusesMalformedFiles_data();
    void refusesMalformedFiles();
    void storedNamesStayInTheFolder();
    void headerInTheChineseCodePage();
};

void TestSongListFile::writesOneSongExample()
{
    QTemporaryDir dir;
    const QByteArray song = songBytes(1000, 'x');
    put(dir.filePath("music/a.mp3"), song);
    const QString target = dir.filePath("list.qv");

    // An empty WorkProgress has no report callback, so writing must work without one.
    const Result<void> written =
        SongListFile::write(target, {dir.filePath("music/a.mp3")}, WorkProgress{});
    QVERIFY2(written.ok(), qPrintable(written.error()));
    const QByteArray file = bytesOf(target);
    // Four bytes of length field, then a 16-byte header: "1" and CRLF (3), "a.mp3" and CRLF (7),
    // "1000" and CRLF (6). The song's 1000 bytes follow, 4 + 16 + 1000 = 1020 in all, with the
    // song starting at offset 20.
    QCOMPARE(file.size(), 1020);
    QCOMPARE(file.left(4), QByteArray("16aa"));
    QCOMPARE(file.mid(4, 16), QByteArray("1\r\na.mp3\r\n1000\r\n"));
    QCOMPARE(file.mid(20), song);
    // Nothing else is left beside it.
    QCOMPARE(tree(dir.path()), (QStringList{"list.qv", "music", "music/a.mp3"}));
}

// The header length is written as decimal digits padded on the right with 'a' to four bytes. Four
// digits leave no padding, and 9999 is the largest length that fits.
void TestSongListFile::lengthField_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("one digit") << qint64(5) << QByteArray("5aaa");
    QTest::newRow("two digits") << qint64(57) << QByteArray("57aa");
    QTest::newRow("three digits") << qint64(999) << QByteArray("999a");
    QTest::newRow("four digits, no filler") << qint64(1000) << QByteArray("1000");
    QTest::newRow("the largest") << qint64(9999) << QByteArray("9999");
}

void TestSongListFile::lengthField()
{
    QFETCH(qint64, length);
    QFETCH(QByteArray, field);
    QCOMPARE(SongListFile::lengthField(length), field);
    // And it reads back as that length (a header of spaces is refused for having no count).
    const QByteArray file = field + QByteArray(length, ' ');
    const Result<SongListFile::Layout> layout = SongListFile::readLayout(file, file.size());
    QVERIFY(!layout);
    QVERIFY2(layout.error().contains(QStringLiteral("不是歌曲数")), qPrintable(layout.error()));
}

void TestSongListFile::roundTripByteForByte()
{
    // The 3 MiB + 17 song crosses the writer's copy slices, and the empty song checks that a zero
    // size still yields a file.
    QTemporaryDir dir;
    // A Chinese name, an empty song, a song larger than one copy slice, and two songs of the
    // same name from different folders (the second is the one unpacked).
    const QList<std::pair<QString, QByteArray>> songs = {
        {"one/上课铃.mp3", songBytes(4321, 'a')},
        {"one/empty.wav", QByteArray()},
        {"two/big.mid", songBytes(3 * 1024 * 1024 + 17, 'q')},
        {"one/same.wma", songBytes(10, '1')},
        {"two/same.wma", songBytes(20, '2')},
    };
    QStringList paths;
    for (const auto &[relative, bytes] : songs) {
        put(dir.filePath(relative), bytes);
        paths << dir.filePath(relative);
    }
    const QString list = dir.filePath("round.qv");
    QList<qint64> reported;
    WorkProgress progress;
    // Progress must rise monotonically and end at the size of the written file.
    progress.report = [&reported](qint64 done, qint64) { reported << done; };
    const Result<void> written = SongListFile::write(list, paths, progress);
    QVERIFY2(written.ok(), qPrintable(written.error()));
    QCOMPARE(reported.last(), QFileInfo(list).size());
    QVERIFY(std::is_sorted(reported.begin(), reported.end()));

    QVERIFY(QDir(dir.path()).mkdir("out"));
    const Result<SongListFile::UnpackPlan> plan =
        SongListFile::planUnpack(list, dir.filePath("out"));
    QVERIFY2(plan.ok(), qPrintable(plan.error()));
    const Result<int> unpacked = SongListFile::unpack(*plan);
    QVERIFY2(unpacked.ok(), qPrintable(unpacked.error()));
    // Five songs are written although only four names remain, because the second same.wma
    // overwrites the first; that is why out/same.wma holds songs[4].
    QCOMPARE(*unpacked, 5);
    QCOMPARE(tree(dir.filePath("out")),
             (QStringList{"big.mid", "empty.wav", "same.wma", "上课铃.mp3"}));
    QCOMPARE(bytesOf(dir.filePath("out/上课铃.mp3")), songs[0].second);
    // isFile is checked on its own because bytesOf also returns an empty array for a missing file.
    QVERIFY(QFileInfo(dir.filePath("out/empty.wav")).isFile());
    QCOMPARE(bytesOf(dir.filePath("out/empty.wav")), QByteArray());
    QCOMPARE(bytesOf(dir.filePath("out/big.mid")), songs[2].second);
    QCOMPARE(bytesOf(dir.filePath("out/same.wma")), songs[4].second);

    // Written again from what was unpacked (the same names and sizes, in the same order), the
    // file is the same byte for byte.
    const QString again = dir.filePath("again.qv");
    // one/same.wma stands in fourth place because out/same.wma now holds the fifth song's bytes.
    // Equal bytes then show that only the file's name and size enter the header, not its folder.
    QVERIFY(SongListFile::write(again, {dir.filePath("out/上课铃.mp3"),
                                        dir.filePath("out/empty.wav"), dir.filePath("out/big.mid"),
                                        dir.filePath("one/same.wma"), dir.filePath("out/same.wma")})
                .ok());
    QCOMPARE(bytesOf(again), bytesOf(list));
}

void TestSongListFile::refusesToWrite_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("message");
    QTest::newRow("a song is missing") << "missing"
                                       << "无法打开歌曲文件";
    QTest::newRow("a song is a folder") << "folder"
                                        << "这不是一个文件";
    QTest::newRow("a name with a line break") << "line break"
                                              << "换行符";
    QTest::newRow("a header over 9999 bytes") << "too many"
                                              << "超过了 9999 字节的上限";
    QTest::newRow("the target folder is missing") << "no folder"
                                                  << "无法写入文件";
}

// Each row makes one write fail. The earlier list must keep its bytes, and the tree must match the
// snapshot, so no partial or temporary file is left behind.
void TestSongListFile::refusesToWrite()
{
    QFETCH(QString, how);
    QFETCH(QString, message);
    QTemporaryDir dir;
    put(dir.filePath("a.mp3"), songBytes(100, 'a'));
    QStringList songs{dir.filePath("a.mp3")};
    QString target = dir.filePath("list.qv");
    // An earlier list of that name stays as it was.
    put(target, "earlier list");
    if (how == QLatin1String("missing")) {
        songs << dir.filePath("gone.mp3");
    } else if (how == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir("b.mp3"));
        songs << dir.filePath("b.mp3");
    } else if (how == QLatin1String("line break")) {
        // The name contains a line feed, which this file system allows; the header ends each line
        // with CRLF, so the writer must refuse such a name.
        put(dir.filePath("two\nlines.mp3"), "x");
        songs << dir.filePath("two\nlines.mp3");
    } else if (how == QLatin1String("too many")) {
        // 300 songs with names of 32 characters: 11,700 header bytes.
        put(dir.filePath("a-rather-long-name-of-a-song.mp3"), songBytes(100, 'b'));
        for (int i = 0; i < 300; ++i)
            songs << dir.filePath("a-rather-long-name-of-a-song.mp3");
    } else if (how == QLatin1String("no folder")) {
        target = dir.filePath("nowhere/list.qv");
    }
    // The snapshot is taken after the setup, so only what the writer does is compared.
    const QStringList before = tree(dir.path());

    const Result<void> written = SongListFile::write(target, songs);
    QVERIFY(!written);
    QVERIFY2(written.error().contains(message), qPrintable(written.error()));
    QCOMPARE(bytesOf(dir.filePath("list.qv")), QByteArray("earlier list"));
    QCOMPARE(tree(dir.path()), before);
}

void TestSongListFile::refusesMalformedFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");
    const QByteArray song(10, 's');
    // A file with a right length field.
    const auto qv = [](const QByteArray &header, const QByteArray &data) {
        return SongListFile::lengthField(header.size()) + header + data;
    };
    // "16a" is only three bytes, one short of the field. In "a16a" the digits must come first, and
    // "99aa" claims 99 header bytes where only 10 follow.
    QTest::newRow("shorter than the length field") << QByteArray("16a") << "没有长度字段";
    QTest::newRow("no digit in the length field")
        << QByteArray("aaaa1\r\na.mp3\r\n10\r\n") + song << "长度字段“aaaa”不是数字";
    QTest::newRow("filler before the digits")
        << QByteArray("a16a1\r\na.mp3\r\n10\r\n") + song << "不是数字";
    QTest::newRow("header past the end") << QByteArray("99aa1\r\na.mp3\r\n") << "超出了文件的末尾";
    QTest::newRow("empty header") << QByteArray("0aaa") << "头部是空的";
    QTest::newRow("count not a number") << qv("x\r\n", {}) << "第 1 行“x”不是歌曲数";
    // A count of 2 needs 1 + 2 × 2 = 5 header lines, and only 3 are present.
    QTest::newRow("fewer lines than the count needs")
        << qv("2\r\na.mp3\r\n10\r\n", song) << "头部只有 3 行，2 首歌曲需要 5 行";
    QTest::newRow("size not a number")
        << qv("1\r\na.mp3\r\nte\r\n", song) << "第 3 行“te”不是文件大小";
    QTest::newRow("negative size") << qv("1\r\na.mp3\r\n-1\r\n", song) << "不是文件大小";
    // The data is 10 bytes. One song of 11 overruns it; in the next row the first song's 6 bytes
    // fit, but the second song's 5 would end at byte 11.
    QTest::newRow("song past the end")
        << qv("1\r\na.mp3\r\n11\r\n", song) << "第 1 首歌曲“a.mp3”有 11 字节，超出了文件的末尾";
    QTest::newRow("second song past the end")
        << qv("2\r\na.mp3\r\n6\r\nb.mp3\r\n5\r\n", song) << "第 2 首歌曲“b.mp3”有 5 字节";
    // Names that would not name a file inside the folder are refused: an empty name, "." and "..",
    // a path ending in "..", and "sub\" with nothing after the separator.
    QTest::newRow("empty name") << qv("1\r\n\r\n10\r\n", song) << "文件名“”不能使用";
    QTest::newRow("dot") << qv("1\r\n.\r\n10\r\n", song) << "文件名“.”不能使用";
    QTest::newRow("dot dot") << qv("1\r\n..\r\n10\r\n", song) << "文件名“..”不能使用";
    QTest::newRow("a folder's dot dot") << qv("1\r\nsub/..\r\n10\r\n", song) << "不能使用";
    QTest::newRow("a folder and no name") << qv("1\r\nsub\\\r\n10\r\n", song) << "不能使用";
    // The explicit length of 15 keeps the embedded NUL, which a C-string constructor would cut
    // off: "1\r\n" (3), "a\0.mp3" (6), "\r\n10\r\n" (6).
    QTest::newRow("a name with NUL")
        << qv(QByteArray("1\r\na\0.mp3\r\n10\r\n", 15), song) << "不能使用";
    // 256 bytes is one more than the 255-byte name limit of common file systems.
    QTest::newRow("a name too long for a file")
        << qv("1\r\n" + QByteArray(256, 'n') + "\r\n10\r\n", song) << "不能使用";
}

// Every refusal carries the common "not a valid song-list file" text plus the row's reason, and it
// comes from planUnpack, before unpack runs. The tree shows out still empty.
void TestSongListFile::refusesMalformedFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    put(dir.filePath("bad.qv"), file);
    QVERIFY(QDir(dir.path()).mkdir("out"));

    const Result<SongListFile::UnpackPlan> plan =
        SongListFile::planUnpack(dir.filePath("bad.qv"), dir.filePath("out"));
    QVERIFY(!plan);
    QVERIFY2(plan.error().contains(QStringLiteral("不是有效的歌曲列表文件")),
             qPrintable(plan.error()));
    QVERIFY2(plan.error().contains(reason), qPrintable(plan.error()));
    QCOMPARE(tree(dir.path()), (QStringList{"bad.qv", "out"}));
}

// Each stored name keeps only its last part, with both '/' and '\' taken as separators, so every
// file lands directly in out. The link already in out is replaced by a regular file holding "five"
// rather than being written through, and the file it pointed to keeps its bytes.
void TestSongListFile::storedNamesStayInTheFolder()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("lists/out");
    QVERIFY(QDir().mkpath(out));
    // Something outside the folder, and a link in it that points there.
    put(dir.filePath("lists/victim.mp3"), "keep me");
    // The symbolic link points out of the folder at victim.mp3.
    QVERIFY(QFile::link(dir.filePath("lists/victim.mp3"), dir.filePath("lists/out/link.mp3")));

    const QList<std::pair<QByteArray, QByteArray>> stored = {
        {"../victim.mp3", "one"},       {"..\\..\\x.mp3", "two"}, {"/etc/passwd.mp3", "three"},
        {"C:\\Windows\\y.wav", "four"}, {"link.mp3", "five"},
    };
    // The header is the count, then each name and size on lines of their own; the data follows in
    // the same order.
    QByteArray header = QByteArray::number(stored.size()) + "\r\n";
    QByteArray data;
    for (const auto &[name, bytes] : stored) {
        header += name + "\r\n" + QByteArray::number(bytes.size()) + "\r\n";
        data += bytes;
    }
    put(dir.filePath("hostile.qv"), SongListFile::lengthField(header.size()) + header + data);

    const Result<SongListFile::UnpackPlan> plan =
        SongListFile::planUnpack(dir.filePath("hostile.qv"), out);
    QVERIFY2(plan.ok(), qPrintable(plan.error()));
    QVERIFY(SongListFile::unpack(*plan).ok());
    QCOMPARE(tree(dir.path()),
             (QStringList{"hostile.qv", "lists", "lists/out", "lists/out/link.mp3",
                          "lists/out/passwd.mp3", "lists/out/victim.mp3", "lists/out/x.mp3",
                          "lists/out/y.wav", "lists/victim.mp3"}));
    QCOMPARE(bytesOf(dir.filePath("lists/victim.mp3")), QByteArray("keep me"));
    QCOMPARE(bytesOf(dir.filePath("lists/out/victim.mp3")), QByteArray("one"));
    QVERIFY(!QFileInfo(dir.filePath("lists/out/link.mp3")).isSymLink());
    QCOMPARE(bytesOf(dir.filePath("lists/out/link.mp3")), QByteArray("five"));
}

// Text in the GBK code page as the programs that exchange these files read it, through the C
// library's converter (not the one the writer uses).
QString fromGbk(const QByteArray &bytes)
{
    // iconv_open returns iconv_t(-1) when no converter exists, and the marker text then makes the
    // QCOMPARE output show why it failed.
    const iconv_t cd = ::iconv_open("UTF-8", "GBK");
    if (cd == iconv_t(-1))
        return QStringLiteral("<no GBK converter>");
    // Two GBK bytes become at most three UTF-8 bytes and one ASCII byte stays one, so four times
    // the input is more than enough.
    QByteArray out(bytes.size() * 4 + 4, Qt::Uninitialized);
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char *at = out.data();
    size_t outLeft = size_t(out.size());
    // iconv returns size_t(-1) on an invalid or incomplete sequence. Otherwise outLeft gives how
    // much of the buffer went unused, and that decides the length passed to fromUtf8.
    const size_t n = ::iconv(cd, &in, &inLeft, &at, &outLeft);
    ::iconv_close(cd);
    if (n == size_t(-1))
        return QStringLiteral("<not GBK>");
    return QString::fromUtf8(out.constData(), out.size() - qsizetype(outLeft));
}

// The header is written in the Chinese code page: a program that reads it as GBK sees the
// names; this one reads it back, and reads headers in GBK and in UTF-8 (as earlier versions
// of this program wrote them) too.
void TestSongListFile::headerInTheChineseCodePage()
{
    QTemporaryDir dir;
    const QStringList names = {"上课铃.mp3", "眼保健操（第二套）.wav", "放学 music.mid"};
    QStringList paths;
    for (int i = 0; i < names.size(); ++i) {
        paths << dir.filePath(names.at(i));
        put(paths.last(), songBytes(100 + i, char('a' + i)));
    }
    const QString list = dir.filePath("班级.qv");
    const Result<void> written = SongListFile::write(list, paths);
    QVERIFY2(written.ok(), qPrintable(written.error()));
    const QByteArray file = bytesOf(list);
    // Removing the 'a' padding leaves the digits, so "16aa" gives 16.
    const qsizetype headerLength = file.left(4).replace('a', "").toInt();
    const QByteArray header = file.mid(4, headerLength);
    QCOMPARE(fromGbk(header), QStringLiteral("3\r\n上课铃.mp3\r\n100\r\n眼保健操（第二套）.wav\r\n"
                                             "101\r\n放学 music.mid\r\n102\r\n"));
    // Two bytes a Chinese character, as GBK has it.
    QCOMPARE(header.mid(3, 10), QByteArray::fromHex("c9cfbfcec1e52e6d7033"));

    const Result<SongListFile::Layout> layout = SongListFile::readLayout(file, file.size());
    QVERIFY2(layout.ok(), qPrintable(layout.error()));
    QStringList read;
    for (const SongListFile::StoredSong &song : layout->songs)
        read << song.name;
    QCOMPARE(read, names);
    // The last song ends exactly at the end of the file, so the offsets leave no gap and no
    // trailing bytes.
    QCOMPARE(layout->songs.at(2).offset + layout->songs.at(2).size, file.size());

    // "上课铃.mp3" in GBK, as a list written on a Chinese Windows computer names it, and in
    // UTF-8, as this program wrote it before.
    for (const QByteArray &name :
         {QByteArray::fromHex("c9cfbfcec1e52e6d7033"), QStringLiteral("上课铃.mp3").toUtf8()}) {
        const QByteArray other = "1\r\n" + name + "\r\n3\r\n";
        const QByteArray bytes = SongListFile::lengthField(other.size()) + other + "abc";
        const Result<SongListFile::Layout> found = SongListFile::readLayout(bytes, bytes.size());
        QVERIFY2(found.ok(), qPrintable(found.error()));
        QCOMPARE(found->songs.size(), 1);
        QCOMPARE(found->songs[0].name, QStringLiteral("上课铃.mp3"));
        QCOMPARE(found->songs[0].offset, qint64(4 + other.size()));
        QCOMPARE(found->songs[0].size, qint64(3));
    }
}

// Runs under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSongListFile)
#include "tst_songlistfile.moc"
