// Where the program keeps its data: a portable copy beside itself, an installed one (under
// /usr) in the user's data folder, given the delivered database from share/belvox at the first
// start, and a service's empty folder given it too.
#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestProgramFolder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void systemFolders_data();
    void systemFolders();
    void portableCopyKeepsItsDataBesideItself();
    void installedCopyUsesTheUsersDataFolder();
    void dataDirGivenOnTheCommandLine();

private:
    QTemporaryDir m_home;
};

void TestProgramFolder::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("belvox"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath("data")));
    QStandardPaths::setTestModeEnabled(false);
}

void TestProgramFolder::systemFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("system");
    QTest::newRow("/usr/bin") << "/usr/bin" << true;
    QTest::newRow("/usr/local/bin") << "/usr/local/bin" << true;
    QTest::newRow("/usr/games") << "/usr/games" << true;
    QTest::newRow("/bin") << "/bin" << true;
    QTest::newRow("/sbin") << "/sbin" << true;
    QTest::newRow("a name that only starts alike") << "/usrdata/belvox" << false;
    QTest::newRow("/opt") << "/opt/belvox" << false;
    QTest::newRow("a build folder") << "/home/it/belvox/build/bin" << false;
}

void TestProgramFolder::systemFolders()
{
    QFETCH(QString, folder);
    QFETCH(bool, system);
    QCOMPARE(ProgramFolder::isSystemFolder(folder), system);
}

void TestProgramFolder::portableCopyKeepsItsDataBesideItself()
{
    QTemporaryDir portable;
    writeFile(portable.filePath("dat/qrtDemo.db"), "the school's own");
    const ProgramFolder f = ProgramFolder::choose({}, portable.path());
    QVERIFY(f.error.isEmpty());
    QCOMPARE(f.path, portable.path());
    QVERIFY(f.note.isEmpty());
    QCOMPARE(readFile(portable.filePath("dat/qrtDemo.db")), QByteArray("the school's own"));
}

void TestProgramFolder::installedCopyUsesTheUsersDataFolder()
{
    // As the package lays it out: prefix/bin/belvox, prefix/share/belvox/dat/...
    QTemporaryDir prefix;
    QDir().mkpath(prefix.filePath("bin"));
    writeFile(prefix.filePath("share/belvox/dat/qrtDemo.db"), "delivered");
    writeFile(prefix.filePath("share/belvox/dat/chime.wav"), "RIFF chime");
    const QString userFolder = m_home.filePath("data/belvox");
    QDir(userFolder).removeRecursively();

    // A copy of the database into the user's folder finds it without the delivered one.
    ProgramFolder f =
        ProgramFolder::choose({}, prefix.filePath("bin"), ProgramFolder::Use::CopyDatabase);
    QCOMPARE(f.path, userFolder);
    QVERIFY(f.error.isEmpty() && f.note.isEmpty());
    QVERIFY(!QFile::exists(QDir(userFolder).filePath("dat/qrtDemo.db")));

    f = ProgramFolder::choose({}, prefix.filePath("bin"));
    QVERIFY(f.error.isEmpty());
    QCOMPARE(f.path, userFolder);
    QCOMPARE(readFile(QDir(userFolder).filePath("dat/qrtDemo.db")), QByteArray("delivered"));
    QCOMPARE(readFile(QDir(userFolder).filePath("dat/chime.wav")), QByteArray("RIFF chime"));
    QCOMPARE(QFile::permissions(QDir(userFolder).filePath("dat/qrtDemo.db")) & 0x0077,
             QFile::Permissions());
    QVERIFY2(f.note.contains("a new program folder"), qPrintable(f.note));
    // No half-written copy is left behind.
    QCOMPARE(QDir(QDir(userFolder).filePath("dat")).entryList(QDir::Files),
             (QStringList{"chime.wav", "qrtDemo.db"}));

    // The next start keeps what the school made of it.
    writeFile(QDir(userFolder).filePath("dat/qrtDemo.db"), "the school's timetables");
    f = ProgramFolder::choose({}, prefix.filePath("bin"));
    QCOMPARE(f.path, userFolder);
    QVERIFY(f.note.isEmpty());
    QCOMPARE(readFile(QDir(userFolder).filePath("dat/qrtDemo.db")),
             QByteArray("the school's timetables"));

    // Installed under /usr and run by root, who may write there: still the user's folder.
    QVERIFY(ProgramFolder::choose({}, QStringLiteral("/usr/bin")).path == userFolder);
}

void TestProgramFolder::dataDirGivenOnTheCommandLine()
{
    QTemporaryDir portable;
    writeFile(portable.filePath("dat/qrtDemo.db"), "delivered");
    // An empty folder is given the delivered database.
    QTemporaryDir empty;
    ProgramFolder f = ProgramFolder::choose(empty.path(), portable.path());
    QCOMPARE(f.path, empty.path());
    QCOMPARE(readFile(empty.filePath("dat/qrtDemo.db")), QByteArray("delivered"));
    // One that holds anything is left as it is.
    QTemporaryDir used;
    writeFile(used.filePath("belvox.ini"), "[Judge]\n");
    f = ProgramFolder::choose(used.path(), portable.path());
    QCOMPARE(f.path, used.path());
    QVERIFY(!QFile::exists(used.filePath("dat/qrtDemo.db")));
    QVERIFY(f.note.isEmpty());
    // A copy of the database takes an empty folder as it is: the copy fills it.
    QTemporaryDir copyTarget;
    f = ProgramFolder::choose(copyTarget.path(), portable.path(), ProgramFolder::Use::CopyDatabase);
    QCOMPARE(f.path, copyTarget.path());
    QVERIFY(f.error.isEmpty() && f.note.isEmpty());
    QVERIFY(QDir(copyTarget.path()).isEmpty());
    // With no delivered database anywhere, it says so.
    QTemporaryDir nowhere, emptyToo;
    f = ProgramFolder::choose(emptyToo.path(), nowhere.path());
    QVERIFY2(f.note.contains("no delivered database"), qPrintable(f.note));
    // A folder that does not exist.
    f = ProgramFolder::choose(empty.filePath("missing"), portable.path());
    QVERIFY(f.error.contains("no such folder"));
}

QTEST_GUILESS_MAIN(TestProgramFolder)
#include "tst_programfolder.moc"
