// The as-run log on a disk that fills up: every line is written whole or not at all.
#include "FakeClock.h"
#include "FileSizeLimit.h"
#include "ProgramRun.h"
#include "scheduler/AsRunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace belvox;
using namespace belvox::test;

namespace {

// A program folder's as-run log on the virtual clock's day.
struct LogOfToday
{
    QTemporaryDir dir;
    FakeClock clock;
    AsRunLog log{dir.path(), clock};
    QString path = log.filePath(clock.today());
};

const QRegularExpression kCannotWrite(QStringLiteral("cannot write the as-run log"));

} // namespace

class TestAsRunLog : public QObject
{
    Q_OBJECT

private slots:
    // The limit falls inside the header of a new file, or inside a line of a file that already
    // holds lines: the file keeps only whole lines, the failure is reported once however many
    // lines fail, and once there is room again the next line follows the last whole one.
    void shortWriteKeepsWholeLines_data()
    {
        QTest::addColumn<int>("linesBefore");
        QTest::addColumn<int>("roomLeft");
        QTest::newRow("inside the header of a new file") << 0 << 10;
        QTest::newRow("inside a line") << 3 << 25;
        QTest::newRow("no room at all") << 2 << 0;
    }
    void shortWriteKeepsWholeLines()
    {
        QFETCH(int, linesBefore);
        QFETCH(int, roomLeft);
        LogOfToday day;
        for (int i = 0; i < linesBefore; ++i)
            day.log.write(QStringLiteral("start"), QStringLiteral("T"),
                          QStringLiteral("早操 %1").arg(i));
        const QByteArray before = fileBytes(day.path);

        QTest::ignoreMessage(QtWarningMsg, kCannotWrite);
        QTest::failOnWarning(kCannotWrite); // a second report fails the test
        {
            FileSizeLimit limit(rlim_t(before.size() + roomLeft));
            QVERIFY(limit.ok());
            for (int i = 0; i < 3; ++i)
                day.log.write(QStringLiteral("failure"), {}, {}, QStringLiteral("/音乐/a.mp3"),
                              QStringLiteral("a detail long enough to cross the limit"));
        }
        QVERIFY(day.log.isFailing());
        QCOMPARE(fileBytes(day.path), before);

        day.log.write(QStringLiteral("end"), QStringLiteral("T"), QStringLiteral("last"));
        QVERIFY(!day.log.isFailing());
        const QByteArray after = fileBytes(day.path);
        QVERIFY(after.startsWith(before.isEmpty() ? QByteArray("time,event,") : before));
        QVERIFY(after.endsWith(",end,T,last,,\n"));
        QCOMPARE(after.count('\n'), 1 + linesBefore + 1);
    }

    // What an earlier run left half-written (killed mid-line, or out of space) is cut back to
    // its last whole record before this run's first line; a record whose quoted field holds a
    // line end of its own is whole and stays.
    void tornLineOfAnEarlierRunIsCutAway_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<QByteArray>("kept");
        const QByteArray header = "time,event,timetable,programme,source,detail\n";
        const QByteArray line = "2026-12-14 06:59:00,start,T,a,/a.mp3,06:59:00-07:00:00\n";
        QTest::newRow("half a line") << header + line + "2026-12-14 06:59:3" << header + line;
        QTest::newRow("inside a quoted field")
            << header + line + "2026-12-14 06:59:30,failure,,,\"/two\nlin" << header + line;
        QTest::newRow("quoted line end, whole")
            << header + line + "2026-12-14 06:59:30,failure,,,\"/two\nlines\",gone\n"
            << header + line + "2026-12-14 06:59:30,failure,,,\"/two\nlines\",gone\n";
        QTest::newRow("no line end at all") << QByteArray("time,event,tim") << QByteArray();
    }
    void tornLineOfAnEarlierRunIsCutAway()
    {
        QFETCH(QByteArray, tail);
        QFETCH(QByteArray, kept);
        LogOfToday day;
        QVERIFY(QDir().mkpath(QFileInfo(day.path).absolutePath()));
        QFile f(day.path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(tail);
        f.close();

        if (kept != tail)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("torn line")));
        day.log.write(QStringLiteral("start"), QStringLiteral("T"), QStringLiteral("b"));
        const QByteArray expected =
            (kept.isEmpty() ? QByteArray("time,event,timetable,programme,source,detail\n") : kept) +
            "2026-12-14 07:00:00,start,T,b,,\n";
        QCOMPARE(fileBytes(day.path), expected);
    }

    // The day is read back as it was written, fields with commas, quotes and line ends
    // included; every line is also told as it is logged.
    void readsBackWhatWasWritten()
    {
        LogOfToday day;
        QList<AsRunEntry> told;
        QObject::connect(&day.log, &AsRunLog::written,
                         [&](const AsRunEntry &entry) { told.append(entry); });
        day.log.write(QStringLiteral("start"), QStringLiteral("作息"), QStringLiteral("早操, 第一"),
                      QStringLiteral("/音乐/\"a\".mp3"), QStringLiteral("07:00:00-07:20:00"));
        day.clock.advanceSecs(65);
        day.log.write(QStringLiteral("failure"), {}, {}, QStringLiteral("/x"),
                      QStringLiteral("two\nlines"));
        const QList<AsRunEntry> read = day.log.readDay(day.clock.today());
        QCOMPARE(read.size(), 2);
        QCOMPARE(told.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(read[i].time, told[i].time);
            QCOMPARE(read[i].event, told[i].event);
            QCOMPARE(read[i].programme, told[i].programme);
            QCOMPARE(read[i].source, told[i].source);
            QCOMPARE(read[i].detail, told[i].detail);
        }
        QCOMPARE(read[0].programme, QStringLiteral("早操, 第一"));
        QCOMPARE(read[0].source, QStringLiteral("/音乐/\"a\".mp3"));
        QCOMPARE(read[1].time, QDateTime(day.clock.today(), QTime(7, 1, 5)));
        QCOMPARE(read[1].detail, QStringLiteral("two\nlines"));
        QVERIFY(day.log.readDay(day.clock.today().addDays(1)).isEmpty());
    }

    // What is not a whole line of the log's own is passed over; the rest still reads.
    void readingPassesOverWhatIsNotALine_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("programmes");
        const QByteArray header = "time,event,timetable,programme,source,detail\n";
        const QByteArray a = "2026-12-14 07:00:00,start,T,a,/a.mp3,\n";
        const QByteArray b = "2026-12-14 07:20:00,end,T,b,/b.mp3,\n";
        QTest::newRow("whole") << header + a + b << QStringList{"a", "b"};
        QTest::newRow("torn last line") << header + a + "2026-12-14 07:2" << QStringList{"a"};
        QTest::newRow("torn inside quotes")
            << header + a + "2026-12-14 07:20:00,end,T,\"b\nc" << QStringList{"a"};
        QTest::newRow("foreign lines")
            << header + "hello world\n1,2,3,4,5,6\n" + a + "2026-12-14 07:10:00,start,T,x\n" + b
            << QStringList{"a", "b"};
        QTest::newRow("windows line ends")
            << QByteArray(header + a + b).replace("\n", "\r\n") << QStringList{"a", "b"};
        QTest::newRow("not text") << QByteArray("\xff\xfe\x00\x01\n", 5) + a << QStringList{"a"};
    }
    void readingPassesOverWhatIsNotALine()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, programmes);
        QStringList read;
        for (const AsRunEntry &e : AsRunLog::parse(text))
            read << e.programme;
        QCOMPARE(read, programmes);
    }

    // Old days are removed by the first line of a day, counted back from today, today's
    // included: never today's file, nor one of a later day (the clock was set back), nor a
    // file that is not a day's log.
    void oldDaysRemoved_data()
    {
        QTest::addColumn<int>("keepDays");
        QTest::addColumn<QStringList>("removed");
        QTest::newRow("400 days, the default") << 400 << QStringList{"asrun-2025-11-09.csv"};
        QTest::newRow("365 days") << 365
                                  << QStringList{"asrun-2025-11-09.csv", "asrun-2025-11-10.csv",
                                                 "asrun-2025-12-14.csv"};
        QTest::newRow("one day: today's alone")
            << 1
            << QStringList{"asrun-2025-11-09.csv", "asrun-2025-11-10.csv", "asrun-2025-12-14.csv",
                           "asrun-2025-12-15.csv", "asrun-2026-12-13.csv"};
        QTest::newRow("0: all of them") << 0 << QStringList();
    }
    void oldDaysRemoved()
    {
        QFETCH(int, keepDays);
        QFETCH(QStringList, removed);
        // Around 2026-12-14, whose 400 days go back to 2025-11-10.
        const QStringList files{
            "asrun-2020-01-01.csv.bak", "asrun-2025-11-09.csv", "asrun-2025-11-10.csv",
            "asrun-2025-12-14.csv",     "asrun-2025-12-15.csv", "asrun-2026-12-13.csv",
            "asrun-2026-12-14.csv",     "asrun-2027-01-01.csv", "asrun-notes.csv"};
        LogOfToday day; // 2026-12-14
        QDir logs(day.dir.filePath("logs"));
        QVERIFY(logs.mkpath("."));
        for (const QString &name : files) {
            QFile f(logs.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("time,event,timetable,programme,source,detail\n");
        }
        day.log.setKeepDays(keepDays);
        day.log.write(QStringLiteral("start"), QStringLiteral("T"), QStringLiteral("早操"));
        QStringList left = files;
        for (const QString &gone : removed)
            left.removeOne(gone);
        QCOMPARE(logs.entryList(QDir::Files, QDir::Name), left);
        // Today's file got its line.
        QCOMPARE(day.log.readDay(day.clock.today()).size(), 1);

        // The first line of the next day removes the day that fell out.
        if (keepDays == 365) {
            day.clock.set(QDateTime(QDate(2026, 12, 15), QTime(0, 0, 5)));
            day.log.write(QStringLiteral("rebuild"));
            left.removeOne("asrun-2025-12-15.csv");
            left.append("asrun-2026-12-15.csv");
            left.sort();
            QCOMPARE(logs.entryList(QDir::Files, QDir::Name), left);
        }
    }
};

QTEST_GUILESS_MAIN(TestAsRunLog)
#include "tst_asrunlog.moc"
