// The one way files are replaced: a temporary name of its own, flushed, renamed over the
// target. A link is never written through, a failure leaves the old file whole and nothing
// behind.
#include "FileSizeLimit.h"

#include "store/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace belvox;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

class TestDurableFile : public QObject
{
    Q_OBJECT
private slots:
    void replacesWhatStandsAtTheName_data();
    void replacesWhatStandsAtTheName();
    void failureLeavesOldFileAndNothingBehind_data();
    void failureLeavesOldFileAndNothingBehind();
    void keepsPermissions();
    void writtenOnOneThreadPutInPlaceOnAnother();
    void filledByNameThenPutInPlace_data();
    void filledByNameThenPutInPlace();
};

// Whatever stands at the target's name (nothing, a file, a link to a file, a dangling link) ends
// up a regular file with the new contents; what a link pointed at is left alone.
void TestDurableFile::replacesWhatStandsAtTheName_data()
{
    QTest::addColumn<QString>("standing");
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("a file") << "file";
    QTest::newRow("a link to a file") << "link";
    QTest::newRow("a dangling link") << "dangling";
}

void TestDurableFile::replacesWhatStandsAtTheName()
{
    QFETCH(QString, standing);
    QTemporaryDir dir;
    const QString path = dir.filePath("target");
    const QString victim = dir.filePath("victim");
    if (standing == "file")
        writeAll(path, "old contents");
    if (standing == "link") {
        writeAll(victim, "not to be touched");
        QVERIFY(QFile::link(victim, path));
    }
    if (standing == "dangling")
        QVERIFY(QFile::link(dir.filePath("nowhere/victim"), path));

    const Result<void> written = writeFileDurably(path, "new contents\n");
    QVERIFY2(written.ok(), qPrintable(written.error()));
    QVERIFY(!QFileInfo(path).isSymLink());
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(readAll(path), QByteArray("new contents\n"));
    if (standing == "link")
        QCOMPARE(readAll(victim), QByteArray("not to be touched"));
    QVERIFY(!QFileInfo::exists(dir.filePath("nowhere")));
    QStringList expected{"target"};
    if (standing == "link")
        expected << "victim";
    QCOMPARE(entriesOf(dir.path()), expected);
}

// A write that cannot finish (the disk takes no more), a folder that is not there, and a write
// given up half way: the old file stays whole and no temporary file is left.
void TestDurableFile::failureLeavesOldFileAndNothingBehind_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("disk full") << "full";
    QTest::newRow("no such folder") << "folder";
    QTest::newRow("given up") << "cancel";
    QTest::newRow("destroyed before it was put in place") << "destroyed";
}

void TestDurableFile::failureLeavesOldFileAndNothingBehind()
{
    QFETCH(QString, failure);
    QTemporaryDir dir;
    const QString path = failure == "folder" ? dir.filePath("gone/target") : dir.filePath("target");
    if (failure != "folder")
        writeAll(path, "old contents");
    const QStringList before = entriesOf(dir.path());
    const QByteArray big(64 * 1024, 'x');

    Result<void> outcome;
    if (failure == "full") {
        const test::FileSizeLimit full(4096);
        QVERIFY(full.ok());
        outcome = writeFileDurably(path, big);
    } else if (failure == "folder") {
        outcome = writeFileDurably(path, big);
    } else {
        DurableFile file(path);
        QVERIFY(file.open());
        QVERIFY(file.write(big));
        QVERIFY(file.flush());
        QCOMPARE(entriesOf(dir.path()).size(), before.size() + 1);
        if (failure == "cancel") {
            file.cancel();
            QVERIFY(!file.isOpen());
            outcome = file.commit();
        } else {
            outcome = Failure{"never put in place"};
        }
    }
    QVERIFY(!outcome);
    if (failure == "full")
        QVERIFY2(outcome.error().startsWith(path + ": cannot write"), qPrintable(outcome.error()));
    if (failure == "folder")
        QVERIFY(!QFileInfo::exists(path));
    else
        QCOMPARE(readAll(path), QByteArray("old contents"));
    QCOMPARE(entriesOf(dir.path()), before);

    // The next write goes through.
    QVERIFY(writeFileDurably(dir.filePath("target"), "new").ok());
    QCOMPARE(readAll(dir.filePath("target")), QByteArray("new"));
}

// A file readable by its owner alone stays so; a new file is readable by all.
void TestDurableFile::keepsPermissions()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("secret.ini");
    writeAll(path, "password=x\n");
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(writeFileDurably(path, "password=y\n").ok());
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));

    const QString fresh = dir.filePath("fresh");
    QVERIFY(writeFileDurably(fresh, "x").ok());
    QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0444, mode_t(0444));
}

// The song-list file is written and flushed on a worker thread and put in place later, on the
// window's thread, inside the database transaction that stores its rows.
void TestDurableFile::writtenOnOneThreadPutInPlaceOnAnother()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("list.qv");
    writeAll(path, "old");
    DurableFile file(path);
    Result<void> written;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        written = file.open();
        if (written)
            written = file.write(QByteArray("new list"));
        if (written)
            written = file.flush();
    }));
    worker->start();
    QVERIFY(worker->wait(10000));
    QVERIFY2(written.ok(), qPrintable(written.error()));
    QCOMPARE(readAll(path), QByteArray("old"));
    QVERIFY(file.commit());
    QCOMPARE(readAll(path), QByteArray("new list"));
    QCOMPARE(entriesOf(dir.path()), QStringList{"list.qv"});
}

// A recording: the recorder writes the temporary file by its name (truncating what was there);
// it takes the target's name, or another one that leaves the target as it was.
void TestDurableFile::filledByNameThenPutInPlace_data()
{
    QTest::addColumn<QString>("placedAs"); // empty: the target
    QTest::newRow("the target") << QString();
    QTest::newRow("another name beside it") << "take（未录完）.wav";
}

void TestDurableFile::filledByNameThenPutInPlace()
{
    QFETCH(QString, placedAs);
    QTemporaryDir dir;
    const QString path = dir.filePath("take.wav");
    writeAll(path, "earlier take");
    DurableFile file(path);
    QVERIFY(file.temporaryPath().isEmpty());
    QVERIFY(file.open());
    QVERIFY(file.write(QByteArray("header")));
    const QString temp = file.temporaryPath();
    QCOMPARE(QFileInfo(temp).absolutePath(), QFileInfo(path).absolutePath());
    QVERIFY(temp != path);
    QCOMPARE(readAll(temp), QByteArray("header"));
    writeAll(temp, "header and sound");
    QCOMPARE(readAll(path), QByteArray("earlier take"));

    if (placedAs.isEmpty()) {
        QVERIFY(file.commit());
        QCOMPARE(readAll(path), QByteArray("header and sound"));
        QCOMPARE(entriesOf(dir.path()), QStringList{"take.wav"});
    } else {
        QVERIFY(file.commitAs(dir.filePath(placedAs)));
        QCOMPARE(readAll(path), QByteArray("earlier take"));
        QCOMPARE(readAll(dir.filePath(placedAs)), QByteArray("header and sound"));
        QCOMPARE(entriesOf(dir.path()), (QStringList{"take.wav", placedAs}));
    }
    QVERIFY(file.temporaryPath().isEmpty());
}

QTEST_GUILESS_MAIN(TestDurableFile)
#include "tst_durablefile.moc"
