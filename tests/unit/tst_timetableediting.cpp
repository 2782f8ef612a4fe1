// The timetables as the editors write them (copying a timetable, saving a programme, both in
// one transaction) on both engines, the rules of the programme dialog, and the length of a
// folder source.
#include "FakeLengthProbe.h"
#include "TestDb.h"
#include "TimetableRows.h"

#include "editors/FolderLengths.h"
#include "editors/ProgrammeRules.h"
#include "store/Database.h"
#include "store/Timetables.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

// Two timetables: "A" with a played folder programme at an odd volume and a stream, "B" with
// two programmes of its own.
struct Store
{
    explicit Store(Engine engine) : folder(engine)
    {
        folder.addProgramme("A", "first", QTime(8, 0), QTime(8, 10), "3", "/m/folder", 55.6,
                            "随机播放");
        folder.addProgramme("A", "second", QTime(7, 0), QTime(7, 5), "4", "http://r/x");
        folder.exec("update b_sjb set bfzt='已播放' where jmmc='first'");
        folder.addProgramme("B", "old one", QTime(9, 0), QTime(9, 1));
        folder.addProgramme("B", "first", QTime(10, 0), QTime(10, 1));
        opened = folder.open(db).ok();
    }

    // A timetable's rows in start order: "name start end status kind volume mode source".
    QStringList rows(const QString &timetable) const
    {
        return timetableRows(db.connection(), timetable,
                             "jmmc,kssj,jssj,bfzt,wjbz,yldx,bffs,wjpath", ' ');
    }
    QList<int> iids(const QString &timetable) const
    {
        QSqlQuery q(db.connection());
        q.prepare("select iid from b_sjb where sjmc=? order by iid");
        q.addBindValue(timetable);
        q.exec();
        QList<int> out;
        while (q.next())
            out << q.value(0).toInt();
        return out;
    }
    // Every insert into the timetables fails from now on.
    void refuseInserts() { folder.refuseInserts("b_sjb", "the disk is full"); }

    TestFolder folder;
    Database db;
    Timetables timetables{db};
    bool opened = false;
};

const QStringList kCopiesOfA = {
    "second 07:00:00 07:05:00 未播放 4 100 顺序播放 http://r/x",
    "first 08:00:00 08:10:00 未播放 3 56 随机播放 /m/folder",
};
const QStringList kA = {
    "second 07:00:00 07:05:00 未播放 4 100 顺序播放 http://r/x",
    "first 08:00:00 08:10:00 已播放 3 55.6 随机播放 /m/folder",
};
const QStringList kB = {
    "old one 09:00:00 09:01:00 未播放 1 100 顺序播放 /nonexistent/a.mp3",
    "first 10:00:00 10:01:00 未播放 1 100 顺序播放 /nonexistent/a.mp3",
};

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

} // namespace

class TestTimetableEditing : public QObject
{
    Q_OBJECT
private slots:
    void copyTimetable_data();
    void copyTimetable();
    void saveProgramme_data();
    void saveProgramme();
    void sourceKind_data();
    void sourceKind();
    void proposedEnd_data();
    void proposedEnd();
    void folderLength_data();
    void folderLength();
};

void TestTimetableEditing::copyTimetable_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("insertsFail");
    QTest::addColumn<int>("copied"); // -1: the copy fails
    QTest::addColumn<QStringList>("targetAfter");
    QTest::addColumn<QStringList>("sourceAfter");

    const QString a = "A", b = "B", c = "C";
    // The source is read before the target is emptied.
    newRowOnEachEngine("into itself", a, a, false, 2, kCopiesOfA, kCopiesOfA);
    newRowOnEachEngine("over another", a, b, false, 2, kCopiesOfA, kA);
    newRowOnEachEngine("names ignore letter case", QString("a"), b, false, 2, kCopiesOfA, kA);
    newRowOnEachEngine("into a new timetable", a, c, false, 2, kCopiesOfA, kA);
    newRowOnEachEngine("into itself in another letter case", a, QString("a"), false, 2, kCopiesOfA,
                       kCopiesOfA);
    newRowOnEachEngine("from a timetable without programmes", c, b, false, 0, kB, QStringList());
    newRowOnEachEngine("an insert fails", a, b, true, -1, kB, kA);
}

void TestTimetableEditing::copyTimetable()
{
    QFETCH(Engine, engine);
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, insertsFail);
    QFETCH(int, copied);
    QFETCH(QStringList, targetAfter);
    QFETCH(QStringList, sourceAfter);
    BELVOX_REQUIRE_ENGINE(engine);

    Store store(engine);
    QVERIFY(store.opened);
    if (insertsFail)
        store.refuseInserts();
    const QList<int> before = store.iids(target);
    const Result<int> result = store.timetables.copyTimetable(source, target);
    QCOMPARE(result.ok(), copied >= 0);
    if (copied >= 0)
        QCOMPARE(*result, copied);
    else
        QVERIFY(result.error().contains("the disk is full"));
    QCOMPARE(store.rows(target), targetAfter);
    if (source.compare(target, Qt::CaseInsensitive) != 0)
        QCOMPARE(store.rows(source), sourceAfter);
    // Copies are new rows; a target left alone keeps its own.
    const QList<int> after = store.iids(target);
    if (copied > 0) {
        for (int iid : after)
            QVERIFY(!before.contains(iid));
    } else {
        QCOMPARE(after, before);
    }
}

void TestTimetableEditing::saveProgramme_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("byRow");
    QTest::addColumn<bool>("insertsFail");
    QTest::addColumn<QStringList>("bAfter");

    const QString saved = "%1 11:00:00 11:30:00 未播放 2 80 顺序循环 /lists/x.qv";
    const QString first = "first";
    // A new programme takes the place of one of the same name in its timetable only.
    newRowOnEachEngine("new name", QString("new"), false, false,
                       kB + QStringList{saved.arg("new")});
    newRowOnEachEngine("same name replaced", first, false, false,
                       QStringList{kB[0], saved.arg(first)});
    // A changed programme replaces its own row, whatever its name becomes.
    newRowOnEachEngine("changed row", first, true, false, QStringList{kB[1], saved.arg(first)});
    newRowOnEachEngine("the insert fails", first, true, true, kB);
}

void TestTimetableEditing::saveProgramme()
{
    QFETCH(Engine, engine);
    QFETCH(QString, name);
    QFETCH(bool, byRow);
    QFETCH(bool, insertsFail);
    QFETCH(QStringList, bAfter);
    BELVOX_REQUIRE_ENGINE(engine);

    Store store(engine);
    QVERIFY(store.opened);
    if (insertsFail)
        store.refuseInserts();
    Programme p;
    p.timetable = "B";
    p.name = name;
    p.start = QTime(11, 0);
    p.end = QTime(11, 30);
    p.source = "/lists/x.qv";
    p.duration = "00:12:00";
    p.volume = 80;
    p.playMode = PlayMode::Loop;
    p.status = PlayStatus::NotPlayed;
    p.kind = SourceKind::SongList;
    const int oldOne = store.iids("B").first();
    const Result<void> result =
        byRow ? store.timetables.saveProgramme(p, Timetables::Replacing::Row, oldOne)
              : store.timetables.saveProgramme(p, Timetables::Replacing::SameName);
    QCOMPARE(result.ok(), !insertsFail);
    QCOMPARE(store.rows("B"), bAfter);
    QCOMPARE(store.rows("A"), kA);
}

void TestTimetableEditing::sourceKind_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("folderSource");
    QTest::addColumn<SourceKind>("kind");

    QTest::newRow("file") << "/music/bell.mp3" << false << SourceKind::File;
    QTest::newRow("song list") << "/lists/morning.qv" << false << SourceKind::SongList;
    QTest::newRow("song list, mixed case") << "/lists/Morning.Qv" << false << SourceKind::SongList;
    QTest::newRow("extension containing QV")
        << "/lists/morning.aqvx" << false << SourceKind::SongList;
    QTest::newRow("QV only in the folder name")
        << "/lists.qv/bell.mp3" << false << SourceKind::File;
    QTest::newRow("folder") << "/music/week.qv" << true << SourceKind::Folder;
    QTest::newRow("typed address") << "http://radio.example/live" << false << SourceKind::Broadcast;
    QTest::newRow("address over a folder") << "mms://radio/x.qv" << true << SourceKind::Broadcast;
    QTest::newRow("address without its scheme")
        << "radio.example/live" << false << SourceKind::File;
}

void TestTimetableEditing::sourceKind()
{
    QFETCH(QString, source);
    QFETCH(bool, folderSource);
    QFETCH(SourceKind, kind);
    QCOMPARE(ProgrammeRules::sourceKindOf(source, folderSource), kind);
}

void TestTimetableEditing::proposedEnd_data()
{
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QTime>("end"); // invalid: no proposal

    QTest::newRow("plain") << QTime(8, 0) << "00:12:00" << QTime(8, 12, 4);
    QTest::newRow("across midnight") << QTime(23, 59) << "00:02:00" << QTime(0, 1, 4);
    QTest::newRow("long time format") << QTime(12, 0) << "0:30:00" << QTime(12, 30, 4);
    QTest::newRow("nothing measured") << QTime(9, 0) << "0:00:00" << QTime(9, 0, 4);
    QTest::newRow("a day or more") << QTime(9, 0) << "25:00:00" << QTime();
    QTest::newRow("not a time") << QTime(9, 0) << "abc" << QTime();
    QTest::newRow("empty") << QTime(9, 0) << "" << QTime();
}

void TestTimetableEditing::proposedEnd()
{
    QFETCH(QTime, start);
    QFETCH(QString, duration);
    QFETCH(QTime, end);
    const std::optional<QTime> proposed = ProgrammeRules::proposedEnd(start, duration);
    QCOMPARE(proposed.has_value(), end.isValid());
    if (proposed)
        QCOMPARE(*proposed, end);
}

void TestTimetableEditing::folderLength_data()
{
    QTest::addColumn<QStringList>("files"); // name=milliseconds, or a name alone: unreadable
    QTest::addColumn<QStringList>("measured");
    QTest::addColumn<qint64>("totalSeconds");
    QTest::addColumn<int>("unreadable");

    // 25 minutes of MP3 and 5 of WAV; a WMA is not counted, a MID that cannot be read counts
    // nothing, each file counts its whole seconds, and hidden folders are not entered.
    QTest::newRow("mixed") << QStringList{"b.mp3=600000",         "A.MP3=900000", "sub/c.mp3=500",
                                          "d.wav=300900",         "e.wma=999000", "f.mid",
                                          ".hidden/h.mp3=1000000"}
                           << QStringList{"A.MP3", "b.mp3", "sub/c.mp3", "d.wav", "f.mid"}
                           << qint64(1800) << 1;
    QTest::newRow("only wma") << QStringList{"a.wma=60000", "b.wma=60000"} << QStringList()
                              << qint64(0) << 0;
}

void TestTimetableEditing::folderLength()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, measured);
    QFETCH(qint64, totalSeconds);
    QFETCH(int, unreadable);

    QTemporaryDir dir;
    FakeLengths lengths;
    for (const QString &file : files) {
        const QStringList parts = file.split('=');
        touch(dir.filePath(parts[0]));
        if (parts.size() == 2)
            lengths.setLength(QFileInfo(parts[0]).fileName(), parts[1].toLongLong());
    }
    FolderLengths folder(lengths);
    QSignalSpy finished(&folder, &FolderLengths::finished);
    folder.start(dir.path());
    QVERIFY(folder.isRunning());
    QVERIFY(finished.wait(10000));
    QVERIFY(!folder.isRunning());
    QStringList found;
    for (const QString &path : folder.files())
        found << QDir(dir.path()).relativeFilePath(path);
    QCOMPARE(found, measured);
    QCOMPARE(finished.first().at(0).toLongLong(), totalSeconds);
    QCOMPARE(finished.first().at(1).toInt(), unreadable);
    QCOMPARE(ProgrammeRules::folderDurationText(totalSeconds),
             totalSeconds ? QString("0:30:00") : QString("0:00:00"));
}

QTEST_GUILESS_MAIN(TestTimetableEditing)
#include "tst_timetableediting.moc"
