// The settings file: defaults, letter case of the section, round trips that keep what they do
// not own, encodings, junk, and writes that must never leave a half-written file.
#include "FileSizeLimit.h"
#include "store/IniFile.h"
#include "store/Settings.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;

namespace {
// Returns an empty array when the file cannot be opened, so a missing file and an empty one
// compare alike; tests that must tell them apart check QFile::exists as well.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Truncate makes the file hold exactly the given bytes, even when the same path was written
// earlier in the test.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}
// This is the exact text save() produces for a first run once lastBuilt is set: the "[Judge]"
// header, every key in table order, "\n" endings, both volumes at 85 and the time as "20:00:00".
// Several tests compare against it byte for byte or as a prefix, so a change of default, key order
// or format must be made here too.
const QByteArray kFullFile = "[Judge]\nstrrqr=2026-12-14\nstrposr=85\nstrposr2=85\nstrstart=0\n"
                             "strmin=0\nstroff=0\nstrover=0\nstrvolue=0\nstrofftime=20:00:00\n";
} // namespace

// Each slot makes its own QTemporaryDir, so no case sees another's file; each *_data slot feeds
// rows to the slot of the same name through QFETCH.
class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void firstRunGivesDefaults();
    void readsSectionInAnyCaseAndRewritesItInPlace();
    void roundTripKeepsOrderAndOtherSections();
    void serverSettings_data();
    void serverSettings();
    void saveKeepsTheFilesPermissions();
    void unchangedFileStaysByteForByte();
    void typedValuesFromText_data();
    void typedValuesFromText();
    void audioSinkAndDividerAreWrittenOnceSet();
    void junkIsSkipped();
    void encodings_data();
    void encodings();
    void badBytesAreKeptBeforeTheFirstSave();
    void largeFileKeepsEveryLine();
    void interruptedWriteLeavesOldFile();
};

// Opening a path where no file exists must give the defaults, report no load problem and create
// nothing; only save() writes.
void TestSettings::firstRunGivesDefaults()
{
    QTemporaryDir dir;
    const QString path = Settings::iniPath(dir.path());
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("belvox.ini"));
    Settings s(path);
    QVERIFY(s.lastBuilt.isNull());
    // A null date with neverBuilt() true holds only when the key is absent. In
    // unchangedFileStaysByteForByte an unreadable strrqr also gives a null date, but neverBuilt()
    // is false there.
    QVERIFY(s.neverBuilt());
    QCOMPARE(s.mainVolume, 85);
    QCOMPARE(s.startVolume, 85);
    QVERIFY(!s.autostart && !s.startHidden && !s.timedShutdown && !s.shutdownAfterDay &&
            !s.presetStartVolume);
    QCOMPARE(s.offTime, QTime(20, 0));
    // The embedded file; no password of any kind unless one is set.
    QCOMPARE(s.database.engine(), DatabaseEngine::SQLite);
    QVERIFY(s.database.password.isEmpty());
    QVERIFY(s.loadProblem().isEmpty());
    QVERIFY(!QFile::exists(path)); // nothing is written unless asked
    s.lastBuilt = QDate(2026, 12, 14);
    // Every default key is written, not only the one set, so the result equals kFullFile.
    QVERIFY(s.save());
    QCOMPARE(readAll(path), kFullFile);
}

void TestSettings::readsSectionInAnyCaseAndRewritesItInPlace()
{
    QTemporaryDir dir;
    const QString path = Settings::iniPath(dir.path());
    writeAll(path, "; written by hand\r\n[judge]\r\n; the volume the day starts with\r\n"
                   "STRMIN=1\r\nstrofftime = 6:30:00\r\ncolour=blue\r\n\r\n[other]\r\nx=1\r\n");
    {
        Settings s(path);
        // Written in the file as "STRMIN=1", so key names are matched without regard to case.
        QVERIFY(s.startHidden);
        // The spaces around '=' are trimmed, and an hour without a leading zero still reads.
        QCOMPARE(s.offTime, QTime(6, 30));
        s.shutdownAfterDay = true;
        // Expected result: the STRMIN line comes back as "strmin=1", while the strofftime line
        // keeps its spaces. The seven keys the section lacked are added after its last line
        // (colour), before the blank line, in table order. strrqr is written empty because
        // lastBuilt is null.
        QVERIFY(s.save());
    }
    const QByteArray text = readAll(path);
    // The section keeps its spelling and its place, its comment and its unknown key; the
    // program's keys are added to it; the line ends stay as they were.
    QCOMPARE(text, QByteArray("; written by hand\r\n[judge]\r\n; the volume the day starts with\r\n"
                              "strmin=1\r\nstrofftime = 6:30:00\r\ncolour=blue\r\n"
                              "strrqr=\r\nstrposr=85\r\nstrposr2=85\r\nstrstart=0\r\nstroff=0\r\n"
                              "strover=1\r\nstrvolue=0\r\n\r\n[other]\r\nx=1\r\n"));
    // No second, differently cased section may appear, and strmin must not be written twice.
    QVERIFY(!text.contains("[Judge]"));
    QCOMPARE(text.count("strmin"), 1);
    Settings again(path);
    QVERIFY(again.shutdownAfterDay);
    QVERIFY(again.startHidden);
    QCOMPARE(again.offTime, QTime(6, 30));
}

void TestSettings::roundTripKeepsOrderAndOtherSections()
{
    QTemporaryDir dir;
    const QString path = Settings::iniPath(dir.path());
    writeAll(path, "[Database]\npassword=s3cret\n");
    Settings s(path);
    QCOMPARE(s.database.password, QStringLiteral("s3cret"));
    s.lastBuilt = QDate(2026, 12, 14);
    QVERIFY(s.save());
    const QByteArray text = readAll(path);
    // The program's section is placed first, in full, ahead of the [Database] section it found.
    QVERIFY2(text.startsWith(kFullFile), text.constData());
    QVERIFY(text.contains("[Database]\npassword=s3cret\n"));
    // Keys in the order of the table.
    const QStringList keys = {"strrqr", "strposr", "strposr2", "strstart",  "strmin",
                              "stroff", "strover", "strvolue", "strofftime"};
    // indexOf returns the first match, and each search includes '=', so "strposr=" cannot match
    // "strposr2=" and "stroff=" cannot match "strofftime=". Each position must be strictly greater
    // than the one before.
    int last = -1;
    for (const QString &key : keys) {
        const int at = text.indexOf(key.toUtf8() + '=');
        QVERIFY(at > last);
        last = at;
    }
}

// Each row gives the section text, the expected end of describe() and the expected port. With no
// driver the SQLite file is described and host is ignored. A QPSQL section without a port gets
// 5432, and a port that is no number reads as 0.
void TestSettings::serverSettings_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QString>("described");
    QTest::addColumn<int>("port");
    QTest::newRow("a server") << QByteArray("[Database]\ndriver=QPSQL\nhost=db.district\n"
                                            "port=6543\nname=school1\nuser=belvox\n"
                                            "password= a b \n")
                              << "postgresql://belvox@db.district:6543/school1" << 6543;
    QTest::newRow("defaults, letter case")
        << QByteArray("[database]\nDRIVER=qpsql\nname=s\n") << "postgresql:///s" << 5432;
    QTest::newRow("port that is no number")
        << QByteArray("[Database]\ndriver=QPSQL\nport=x\n") << "postgresql://:0/" << 0;
    QTest::newRow("the file") << QByteArray("[Database]\nhost=ignored\n") << "dat/qrtDemo.db"
                              << 5432;
}

void TestSettings::serverSettings()
{
    QFETCH(QByteArray, section);
    QFETCH(QString, described);
    QFETCH(int, port);
    QTemporaryDir dir;
    const QString path = Settings::iniPath(dir.path());
    writeAll(path, section);
    Settings s(path);
    QCOMPARE(s.database.port, port);
    // Only the end of describe() is compared, because it begins with whatever comes from the
    // temporary directory's path.
    QVERIFY2(s.database.describe(dir.path()).endsWith(described),
             qPrintable(s.database.describe(dir.path())));
    if (QTest::currentDataTag() == QByteArray("a server"))
        QCOMPARE(s.database.password, QStringLiteral("a b"));
    // describe() must never include the password, whatever the row.
    QVERIFY(!s.database.describe(dir.path()).contains("a b"));
    // Saving leaves the section as it was written.
    s.mainVolume = 20;
    QVERIFY(s.save());
    // mid() from the first '\n' drops the header and keeps every key line. Those lines must come
    // back together and unchanged, including " a b " with its spaces and an unreadable port.
    QVERIFY(readAll(path).contains(section.mid(section.indexOf('\n'))));
}

void TestSettings::saveKeepsTheFilesPermissions()
{
    // A settings file with a server's password in it, readable by its owner alone, stays so.
    QTemporaryDir dir;
    const QString path = Settings::iniPath(dir.path());
    writeAll(path, "[Database]\ndriver=QPSQL\npassword=s3cret\n");
    // The owner can read and write; group and others can do neither.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    Settings s(path);
    s.mainVolume = 10;
    QVERIFY(s.save());
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    // Saving must not widen access to group or others, and must leave the owner able to write.
    QCOMPARE(QFile::permissions(path) & others, QFile::Permissions());
    QVERIFY(QFile::permissions(path) & QFile::WriteOwner);
    QVERIFY(readAll(path).contains("strposr=10"));
    // A file made by the program is readable by all, as before.
    QTemporaryDir other;
    Settings fresh(Settings::iniPath(other.path()));
    QVERIFY(fresh.save());
    // The contrast: a file the program creates itself gets other-read permission.
    QVERIFY(QFile::permissions(fresh.path()) & QFile::ReadOther);
}

void TestSettings::unchangedFileStaysByteForByte()
{
    QTemporaryDir dir;
    const QString path = Settings::iniPath(dir.path());
    // Odd but readable spellings, a value that does not read, and a UTF-8 mark.
    const QByteArray original = "\xEF\xBB\xBF[JUDGE]\nstrofftime=06:30:00\nstrposr= 120\n"
                                "strover=1\nstrrqr=yesterday\nstroff=1\nstrposr2=lots\n"
                                "strstart=0\nstrmin = 0\nstrvolue=0\n[x]\n";
    writeAll(path, original);
    Settings s(path);
    QCOMPARE(s.offTime, QTime(6, 30));
    QCOMPARE(s.mainVolume, 120);
    // "lots" is no number, so startVolume keeps its default of 85.
    QCOMPARE(s.startVolume, 85);
    QVERIFY(s.lastBuilt.isNull() && !s.neverBuilt());
    // storedText returns the raw value, even one that did not read as its type.
    QCOMPARE(s.storedText("strrqr"), QStringLiteral("yesterday"));
    QVERIFY(s.save());
    // With nothing changed, save() reproduces the file exactly, including the mark and every odd
    // spelling.
    QCOMPARE(readAll(path), original);
    // A changed value is written in the program's own form.
    s.offTime = QTime(7, 5);
    s.mainVolume = 30;
    QVERIFY(s.save());
    // The changed lines are replaced in place and stay next to each other. The time is written as
    // H:mm:ss, so 7:05 becomes "7:05:00", and " 120" becomes "30".
    QVERIFY(readAll(path).contains("\nstrofftime=7:05:00\nstrposr=30\n"));
}

// The slot puts each line under "[judge]". A row that begins with its own header puts its key in
// that section instead.
void TestSettings::typedValuesFromText_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("date") << QByteArray("strrqr=2026-12-14") << "lastBuilt"
                          << QVariant(QDate(2026, 12, 14));
    QTest::newRow("another date format")
        << QByteArray("strrqr=14/12/2026") << "lastBuilt" << QVariant(QDate());
    QTest::newRow("flag on") << QByteArray("strover=1") << "shutdownAfterDay" << QVariant(true);
    QTest::newRow("flag: anything else is off")
        << QByteArray("strover=yes") << "shutdownAfterDay" << QVariant(false);
    QTest::newRow("volume") << QByteArray("strposr2=120") << "startVolume" << QVariant(120);
    // A number out of range goes to the nearest end; only a non-number is the default.
    QTest::newRow("volume above the range")
        << QByteArray("strposr2=500") << "startVolume" << QVariant(169);
    QTest::newRow("volume below the range")
        << QByteArray("strposr2=-3") << "startVolume" << QVariant(0);
    QTest::newRow("volume not a number")
        << QByteArray("strposr2=loud") << "startVolume" << QVariant(85);
    QTest::newRow("time, hour without zero")
        << QByteArray("strofftime=6:30:00") << "offTime" << QVariant(QTime(6, 30));
    QTest::newRow("time unreadable")
        << QByteArray("strofftime=half past eight") << "offTime" << QVariant(QTime());
    // Only the first '=' splits the line, so the value keeps its spaces and its own "=true".
    QTest::newRow("audio sink") << QByteArray("[Audio]\nsink=fakesink sync=true") << "audioSink"
                                << QVariant(QStringLiteral("fakesink sync=true"));
    QTest::newRow("divider of today's page")
        << QByteArray("[Window]\ntodaySplit=300,120") << "todaySplit"
        << QVariant::fromValue(QList<int>{300, 120});
    // One element that is no number empties the whole list rather than keeping 300.
    QTest::newRow("divider unreadable") << QByteArray("[Window]\ntodaySplit=300,wide")
                                        << "todaySplit" << QVariant::fromValue(QList<int>{});
    // Days of as-run logs kept: 400 when the file names none, or names no number of days.
    QTest::newRow("log days by default")
        << QByteArray("strover=1") << "keepLogDays" << QVariant(400);
    // Both the header and the key are lower case and the value has a leading space, yet 30 is
    // read.
    QTest::newRow("log days") << QByteArray("[logs]\nkeepdays= 30") << "keepLogDays"
                              << QVariant(30);
    QTest::newRow("log days: all")
        << QByteArray("[Logs]\nkeepDays=0") << "keepLogDays" << QVariant(0);
    // Negative and non-numeric day counts fall back to 400, while 0 is kept.
    QTest::newRow("log days negative")
        << QByteArray("[Logs]\nkeepDays=-5") << "keepLogDays" << QVariant(400);
    QTest::newRow("log days not a number")
        << QByteArray("[Logs]\nkeepDays=a year") << "keepLogDays" << QVariant(400);
    // With no header of its own, the line lands under [judge], where keepDays is not read.
    QTest::newRow("not in the settings' own section")
        << QByteArray("keepDays=30") << "keepLogDays" << QVariant(400);
    // The remote console: off, on 127.0.0.1:8443 with HTTPS, unless the file says otherwise.
    QTest::newRow("console off by default")
        << QByteArray() << "console" << QVariant(QStringLiteral("0 127.0.0.1 8443 0 30"));
    QTest::newRow("console on")
        << QByteArray("[Console]\nenabled=1\naddress=0.0.0.0\nport=9443\nsessionMinutes=5")
        << "console" << QVariant(QStringLiteral("1 0.0.0.0 9443 0 5"));
    // "yes" is not on, as with the judge flags. Port 70000 and 0 session minutes fall back to 8443
    // and 30 rather than going to the nearest end, unlike the volumes. plainHttp=1 is honoured.
    QTest::newRow("console values out of range")
        << QByteArray("[Console]\nenabled=yes\nport=70000\nplainHttp=1\nsessionMinutes=0")
        << "console" << QVariant(QStringLiteral("0 127.0.0.1 8443 1 30"));
    QTest::newRow("district's sites")
        << QByteArray("[District]\nsites= school1, school2 ,,") << "districtSites"
        << QVariant(QStringLiteral("school1|school2"));
}

void TestSettings::typedValuesFromText()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, what);
    QFETCH(QVariant, value);
    QTemporaryDir dir;
    const QString path = Settings::iniPath(dir.path());
    writeAll(path, "[judge]\n" + line + "\n");
    Settings s(path);
    // Turns the field the row names into a QVariant for a single QCOMPARE. A name not listed falls
    // through to offTime, which the time rows rely on; the console's five fields are joined into
    // one string.
    const QVariant read = what == "lastBuilt"          ? QVariant(s.lastBuilt)
                          : what == "shutdownAfterDay" ? QVariant(s.shutdownAfterDay)
                          : what == "startVolume"      ? QVariant(s.startVolume)
                          : what == "audioSink"        ? QVariant(s.audioSink)
                          : what == "todaySplit"       ? QVariant::fromValue(s.todaySplit)
                          : what == "keepLogDays"      ? QVariant(s.keepLogDays)
                          : what == "console"          ? QVariant(QStringLiteral("%1 %2 %3 %4 %5")
                                                                      .arg(int(s.console.enabled))
                                                                      .arg(s.console.address)
                                                                      .arg(s.console.port)
                                                                      .arg(int(s.console.plainHttp))
                                                                      .arg(s.console.sessionMinutes))
                          : what == "districtSites"    ? QVariant(s.districtSites.join('|'))
                                                       : QVariant(s.offTime);
    QCOMPARE(read, value);
}

// A file without them gains no section by a save; once set they are written and read back.
void TestSettings::audioSinkAndDividerAreWrittenOnceSet()
{
    // A save with nothing set must add no [Audio] or [Window] section. After both are set, the
    // next save writes them.
    QTemporaryDir dir;
    const QString path = Settings::iniPath(dir.path());
    writeAll(path, "[Judge]\nstrposr=85\n");
    {
        Settings s(path);
        QVERIFY(s.save());
        QVERIFY(!readAll(path).contains("[Audio]"));
        QVERIFY(!readAll(path).contains("[Window]"));
        // The quotes, spaces and '=' in this value must survive the round trip unchanged.
        s.audioSink = QStringLiteral("audioconvert ! wavenc ! filesink location=\"/tmp/a b.wav\"");
        s.todaySplit = {410, 160};
        QVERIFY(s.save());
    }
    {
        // The console's switch, address and port, as the settings page saves them.
        Settings s(path);
        // The first block's saves did not add [Console], because its values were still the
        // defaults.
        QVERIFY(!readAll(path).contains("[Console]"));
        s.console.enabled = true;
        s.console.address = QStringLiteral("0.0.0.0");
        QVERIFY(s.save());
    }
    Settings again(path);
    QVERIFY(again.console.enabled);
    QCOMPARE(again.console.address, QStringLiteral("0.0.0.0"));
    // The port was never set, so it reads back as the default 8443.
    QCOMPARE(again.console.port, 8443);
    QCOMPARE(again.audioSink,
             QStringLiteral("audioconvert ! wavenc ! filesink location=\"/tmp/a b.wav\""));
    QCOMPARE(again.todaySplit, (QList<int>{410, 160}));
    // The volume from the original strposr line is still there after three saves.
    QCOMPARE(again.mainVolume, 85);
}

void TestSettings::junkIsSkipped()
{
    QTemporaryDir dir;
    const QString path = Settings::iniPath(dir.path());
    QByteArray junk("\xff\xfe\x00garbage\nno equals here\n[unclosed\n=value without key\n");
    // A key that comes before any section header belongs to no section, so it does not set
    // startHidden.
    junk += "strmin=1\n"; // outside any section
    // Of two strposr2 lines, the first wins (120, not 7). strover is under [other], so it is not
    // read.
    junk += "[JUDGE]\nstrposr2=120\nstrposr2=7\n[other]\nstrover=1\n";
    writeAll(path, junk);
    Settings s(path);
    QVERIFY(!s.startHidden);
    QCOMPARE(s.startVolume, 120);
    QVERIFY(!s.shutdownAfterDay);
}

void TestSettings::encodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("problem");
    // The non-ASCII comment and password prove that the text is decoded, not just that its ASCII
    // parts happened to read.
    const QString text = QStringLiteral("[Judge]\r\nstrposr2=120\r\n; 注释\r\n[Database]\r\n"
                                        "password=密码\r\n");
    QStringEncoder le(QStringConverter::Utf16LE);
    QStringEncoder be(QStringConverter::Utf16BE);
    QTest::newRow("UTF-8") << text.toUtf8() << false;
    QTest::newRow("UTF-8 with its mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << false;
    QTest::newRow("UTF-16 LE with its mark")
        << QByteArray("\xFF\xFE") + QByteArray(le(text)) << false;
    QTest::newRow("UTF-16 BE with its mark")
        << QByteArray("\xFE\xFF") + QByteArray(be(text)) << false;
    // UTF-16 without a mark is not recognised and counts as a load problem.
    QTest::newRow("UTF-16 without a mark") << QByteArray(le(text)) << true;
    // 0xFF is never valid in UTF-8, so this one byte is enough to report a problem.
    QTest::newRow("a stray byte") << text.toUtf8().replace("120", "12\xff") << true;
}

void TestSettings::encodings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, problem);
    QTemporaryDir dir;
    const QString path = Settings::iniPath(dir.path());
    writeAll(path, bytes);
    Settings s(path);
    QCOMPARE(!s.loadProblem().isEmpty(), problem);
    if (problem) {
        // The problem message names the ".bad" copy that the first save will keep.
        QVERIFY2(s.loadProblem().contains("belvox.ini.bad"), qPrintable(s.loadProblem()));
        return;
    }
    QCOMPARE(s.startVolume, 120);
    QCOMPARE(s.database.password, QStringLiteral("密码"));
    // Written back as UTF-8, every line kept.
    QVERIFY(s.save());
    Settings again(path);
    QCOMPARE(again.startVolume, 120);
    QCOMPARE(again.database.password, QStringLiteral("密码"));
    QVERIFY(QString::fromUtf8(readAll(path)).contains(QStringLiteral("; 注释")));
    // Input that read without a problem leaves no ".bad" copy.
    QVERIFY(!QFile::exists(path + ".bad"));
}

void TestSettings::badBytesAreKeptBeforeTheFirstSave()
{
    QTemporaryDir dir;
    const QString path = Settings::iniPath(dir.path());
    // 0xE9 on its own is invalid UTF-8, so the file reads only partly.
    const QByteArray bad = "[Judge]\nstrover=1\nnote=caf\xe9\n";
    writeAll(path, bad);
    Settings s(path);
    QVERIFY(s.shutdownAfterDay); // read as far as it goes
    QVERIFY(!s.loadProblem().isEmpty());
    QVERIFY(!QFile::exists(path + ".bad"));
    QVERIFY(s.save());
    // The first save copies the original bytes, unchanged, to ".bad" before rewriting the file.
    QCOMPARE(readAll(path + ".bad"), bad);
    // Only the first save keeps a copy; a later one leaves it alone.
    writeAll(path + ".bad", "kept");
    // Overwriting the copy with "kept" shows that a later save leaves an existing copy alone.
    QVERIFY(s.save());
    QCOMPARE(readAll(path + ".bad"), QByteArray("kept"));
    // The file the save rewrote now reads with no problem.
    QVERIFY(Settings(path).loadProblem().isEmpty());
}

void TestSettings::largeFileKeepsEveryLine()
{
    // 30,000 sections and 30,000 keys around the program's section. (How long reading and
    // writing take is measured by bench_ini.)
    QByteArray big;
    for (int i = 0; i < 30000; ++i)
        big += "[s" + QByteArray::number(i) + "]\nk=" + QByteArray::number(i) + "\n";
    big += "[judge]\n";
    for (int i = 0; i < 30000; ++i)
        big += "key" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\n";
    big += "strposr=12\n";
    // IniFile is tested directly first, with no Settings involved.
    const IniFile ini = IniFile::parse(big);
    // Section and key lookups both ignore case: "S29999"/"K" finds [s29999] k, and "JUDGE" finds
    // [judge].
    QCOMPARE(ini.value("S29999", "K"), QStringLiteral("29999"));
    QCOMPARE(ini.value("JUDGE", "key12345"), QStringLiteral("12345"));
    QCOMPARE(ini.value("judge", "strposr"), QStringLiteral("12"));
    // Parsing followed by serialize() gives back the input byte for byte.
    QCOMPARE(ini.serialize(), big);

    QTemporaryDir dir;
    const QString path = Settings::iniPath(dir.path());
    writeAll(path, big);
    Settings s(path);
    QCOMPARE(s.mainVolume, 12);
    s.mainVolume = 13;
    QVERIFY(s.save());
    const QByteArray saved = readAll(path);
    // The last 11 bytes are "strposr=12\n". Every byte before that changed line must stay as it
    // was.
    QVERIFY(saved.startsWith(big.left(big.size() - 11)));
    QVERIFY(saved.contains("\nstrposr=13\n"));
    // The table has nine keys and strposr was already present, so the other eight add one line
    // each.
    QCOMPARE(saved.count('\n'), big.count('\n') + 8); // the eight other keys added
}

void TestSettings::interruptedWriteLeavesOldFile()
{
    QTemporaryDir dir;
    const QString path = Settings::iniPath(dir.path());
    writeAll(path, kFullFile);
    // A power cut during an earlier save left its temporary file half-written, and someone
    // planted a link where a predictable temporary name would be: neither is written through.
    const QString leftover = QDir(dir.path()).filePath(".belvox.ini.tmp");
    writeAll(leftover, "[Judge]\nstrrqr=20");
    const QString target = QDir(dir.path()).filePath("elsewhere");
    writeAll(target, "untouched");
    // A symbolic link to "elsewhere" stands at another candidate temporary name. Both must survive
    // the save unchanged.
    QVERIFY(QFile::link(target, QDir(dir.path()).filePath(".belvox.ini.0.tmp")));
    {
        Settings s(path);
        QCOMPARE(s.lastBuilt, QDate(2026, 12, 14));
        QCOMPARE(s.offTime, QTime(20, 0));
        s.startHidden = true;
        QVERIFY(s.save());
    }
    Settings h(path);
    QVERIFY(h.startHidden);
    QCOMPARE(readAll(target), QByteArray("untouched"));
    QCOMPARE(readAll(leftover), QByteArray("[Judge]\nstrrqr=20"));

    // A write that cannot complete (the disk takes no more) leaves the old file whole and no
    // temporary file behind.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    const QByteArray beforeText = readAll(path);
    h.startHidden = false;
    Result<void> saved;
    {
        // The save runs while this object is alive, and its limit ends with the block, so later
        // saves are not held to it.
        const test::FileSizeLimit full(16);
        QVERIFY(full.ok());
        saved = h.save();
    }
    // The save must report failure with a message rather than succeed quietly.
    QVERIFY(!saved);
    QVERIFY(!saved.error().isEmpty());
    QCOMPARE(readAll(path), beforeText);
    // The list of directory entries, hidden ones included, is unchanged, so no temporary file was
    // left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
    // The failed save did not reset the value in memory, so the next save writes it.
    QVERIFY(!h.startHidden); // kept in memory for the next save
    QVERIFY(h.save());
    // A fresh Settings reads the value that the successful save wrote to disk.
    QVERIFY(!Settings(path).startHidden);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
