// The settings file: defaults, letter case of the section, round trips, junk, and writes that
// must never leave a half-written file.
#include "store/IniFile.h"
#include "store/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;

namespace {
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}
const QByteArray kFullFile = "[Judge]\nstrrqr=2026-12-14\nstrposr=85\nstrposr2=85\nstrstart=0\n"
                             "strmin=0\nstroff=0\nstrover=0\nstrvolue=0\nstrofftime=20:00:00\n";
} // namespace

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void firstRunGivesDefaults();
    void readsSectionInAnyCaseAndWritesJudge();
    void roundTripKeepsOrderAndOtherSections();
    void junkIsSkipped();
    void interruptedWriteLeavesOldFile();
    void strrqrAsDate_data();
    void strrqrAsDate();
    void savesOnDestroy();
};

void TestSettings::firstRunGivesDefaults()
{
    QTemporaryDir dir;
    const QString path = TGlobal::iniPath(dir.path());
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("belvox.ini"));
    TGlobal g(path);
    g.setSaveOnDestroy(false);
    QCOMPARE(g.strrqr, QString());
    QCOMPARE(g.strposr, QStringLiteral("85"));
    QCOMPARE(g.strposr2, QStringLiteral("85"));
    QCOMPARE(g.strstart, QStringLiteral("0"));
    QCOMPARE(g.strmin, QStringLiteral("0"));
    QCOMPARE(g.stroff, QStringLiteral("0"));
    QCOMPARE(g.strover, QStringLiteral("0"));
    QCOMPARE(g.strvolue, QStringLiteral("0"));
    QCOMPARE(g.strofftime, QStringLiteral("20:00:00"));
    QCOMPARE(g.database.password, QStringLiteral("k9w2x7t4h6j3"));
    QVERIFY(!QFile::exists(path));
}

void TestSettings::readsSectionInAnyCaseAndWritesJudge()
{
    QTemporaryDir dir;
    const QString path = TGlobal::iniPath(dir.path());
    writeAll(path, "[judge]\r\nSTRMIN=1\r\nstrofftime = 6:30:00\r\n");
    {
        TGlobal g(path);
        g.setSaveOnDestroy(false);
        QCOMPARE(g.strmin, QStringLiteral("1"));
        QCOMPARE(g.strofftime, QStringLiteral("6:30:00"));
        g.strover = "1";
        QVERIFY(g.save());
    }
    const QByteArray text = readAll(path);
    QVERIFY(text.startsWith("[Judge]\n"));
    QVERIFY(!text.contains("[judge]"));
    QCOMPARE(text.count("strmin"), 1);
    TGlobal again(path);
    again.setSaveOnDestroy(false);
    QCOMPARE(again.strover, QStringLiteral("1"));
    QCOMPARE(again.strmin, QStringLiteral("1"));
}

void TestSettings::roundTripKeepsOrderAndOtherSections()
{
    QTemporaryDir dir;
    const QString path = TGlobal::iniPath(dir.path());
    writeAll(path, "[Database]\npassword=s3cret\n");
    TGlobal g(path);
    g.setSaveOnDestroy(false);
    QCOMPARE(g.database.password, QStringLiteral("s3cret"));
    g.strrqr = "2026-12-14";
    QVERIFY(g.save());
    const QByteArray text = readAll(path);
    QVERIFY2(text.startsWith(kFullFile), text.constData());
    QVERIFY(text.contains("[Database]\npassword=s3cret\n"));
    // Keys in the order of the table.
    const QStringList keys = {"strrqr", "strposr", "strposr2", "strstart",  "strmin",
                              "stroff", "strover", "strvolue", "strofftime"};
    int last = -1;
    for (const QString &key : keys) {
        const int at = text.indexOf(key.toUtf8() + '=');
        QVERIFY(at > last);
        last = at;
    }
}

void TestSettings::junkIsSkipped()
{
    QTemporaryDir dir;
    const QString path = TGlobal::iniPath(dir.path());
    QByteArray junk("\xff\xfe\x00garbage\nno equals here\n[unclosed\n=value without key\n");
    junk += "strmin=1\n"; // outside any section
    junk += "[JUDGE]\nstrposr2=120\nstrposr2=7\n[other]\nstrover=1\n";
    writeAll(path, junk);
    TGlobal g(path);
    g.setSaveOnDestroy(false);
    QCOMPARE(g.strmin, QStringLiteral("0"));
    QCOMPARE(g.strposr2, QStringLiteral("120"));
    QCOMPARE(g.strover, QStringLiteral("0"));
}

void TestSettings::interruptedWriteLeavesOldFile()
{
    QTemporaryDir dir;
    const QString path = TGlobal::iniPath(dir.path());
    writeAll(path, kFullFile);
    // A power cut during an earlier save left its temporary file half-written.
    writeAll(QDir(dir.path()).filePath(".belvox.ini.tmp"), "[Judge]\nstrrqr=20");
    {
        TGlobal g(path);
        g.setSaveOnDestroy(false);
        QCOMPARE(g.strrqr, QStringLiteral("2026-12-14"));
        QCOMPARE(g.strofftime, QStringLiteral("20:00:00"));
        g.strmin = "1";
        QVERIFY(g.save());
    }
    TGlobal h(path);
    h.setSaveOnDestroy(false);
    QCOMPARE(h.strmin, QStringLiteral("1"));
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath(".belvox.ini.tmp")));

    // A write that cannot complete leaves the old file whole.
    QDir(dir.path()).mkdir(".belvox.ini.tmp"); // the temporary file cannot be made
    const QByteArray before = readAll(path);
    h.strmin = "0";
    QVERIFY(!h.save());
    QVERIFY(!h.lastError().isEmpty());
    QCOMPARE(readAll(path), before);
    QCOMPARE(h.strmin, QStringLiteral("0")); // kept in memory for the next save
}

void TestSettings::strrqrAsDate_data()
{
    QTest::addColumn<QString>("strrqr");
    QTest::addColumn<bool>("today");
    QTest::newRow("today") << "2026-12-14" << true;
    QTest::newRow("yesterday") << "2026-12-13" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("another format") << "14/12/2026" << false;
    QTest::newRow("junk") << "\x01\x02" << false;
}

void TestSettings::strrqrAsDate()
{
    QFETCH(QString, strrqr);
    QFETCH(bool, today);
    QTemporaryDir dir;
    TGlobal g(TGlobal::iniPath(dir.path()));
    g.setSaveOnDestroy(false);
    g.strrqr = strrqr;
    QCOMPARE(g.strrqrIsDate(QDate(2026, 12, 14)), today);
}

void TestSettings::savesOnDestroy()
{
    QTemporaryDir dir;
    const QString path = TGlobal::iniPath(dir.path());
    {
        TGlobal g(path);
        g.strposr = "150"; // a slider position never saved on its own
    }
    TGlobal h(path);
    h.setSaveOnDestroy(false);
    QCOMPARE(h.strposr, QStringLiteral("150"));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
