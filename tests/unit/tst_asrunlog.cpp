// The as-run log on a disk that fills up: every line is written whole or not at all.
#include "FakeClock.h"
#include "FileSizeLimit.h"
#include "ProgramRun.h"
#include "events/EventHub.h"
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

// A program folder's as-run log on the virtual clock's day, writing what the hub tells.
struct LogOfToday
{
    LogOfToday() { log.follow(events); }
    // Tells an event as the program's objects do.
    void tell(EventKind kind, const QString &timetable, const QString &programme,
              const QString &source = {}, const QString &detail = {}, int iid = 0)
    {
        Event e = Event::plain(kind, detail);
        e.timetable = timetable;
        e.programme = programme;
        e.source = source;
        e.iid = iid;
        events.publish(e);
    }

    QTemporaryDir dir;
    FakeClock clock;
    EventHub events{clock};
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
            day.tell(EventKind::Start, QStringLiteral("T"), QStringLiteral("早操 %1").arg(i));
        const QByteArray before = fileBytes(day.path);

        QTest::ignoreMessage(QtWarningMsg, kCannotWrite);
        QTest::failOnWarning(kCannotWrite); // a second report fails the test
        {
            FileSizeLimit limit(rlim_t(before.size() + roomLeft));
            QVERIFY(limit.ok());
            for (int i = 0; i < 3; ++i)
                day.tell(EventKind::Failure, {}, {}, QStringLiteral("/音乐/a.mp3"),
                         QStringLiteral("a detail long enough to cross the limit"));
        }
        QVERIFY(day.log.isFailing());
        QCOMPARE(fileBytes(day.path), before);

        day.tell(EventKind::End, QStringLiteral("T"), QStringLiteral("last"));
        QVERIFY(!day.log.isFailing());
        const QByteArray after = fileBytes(day.path);
        QVERIFY(after.startsWith(before.isEmpty() ? QByteArray("time,event,") : before));
        QVERIFY(after.endsWith(",end,T,last,,,\n"));
        QCOMPARE(after.count('\n'), 1 + linesBefore + 1);
    }

    // What an earlier run left half-written (killed mid-line, or out of space) is cut back to
    // its last whole record before this run's first line; a record whose quoted field holds a
    // line end of its own is whole and stays.
    void tornLineOfAnEarlierRunIsCutAway_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<QByteArray>("kept");
        // Written by this version, or by the one before (no iid column): both kept as they are.
        const QByteArray header = "time,event,timetable,programme,source,detail,iid\n";
        const QByteArray line = "2026-12-14 06:59:00,start,T,a,/a.mp3,06:59:00-07:00:00,1\n";
        QTest::newRow("half a line") << header + line + "2026-12-14 06:59:3" << header + line;
        QTest::newRow("inside a quoted field")
            << header + line + "2026-12-14 06:59:30,failure,,,\"/two\nlin" << header + line;
        QTest::newRow("quoted line end, whole")
            << header + line + "2026-12-14 06:59:30,failure,,,\"/two\nlines\",gone\n"
            << header + line + "2026-12-14 06:59:30,failure,,,\"/two\nlines\",gone\n";
        QTest::newRow("no line end at all") << QByteArray("time,event,tim") << QByteArray();
        const QByteArray oldHeader = "time,event,timetable,programme,source,detail\n";
        const QByteArray oldLine = "2026-12-14 06:59:00,start,T,a,/a.mp3,06:59:00-07:00:00\n";
        QTest::newRow("a file of the older format, half a line")
            << oldHeader + oldLine + "2026-12-14 06:59:3" << oldHeader + oldLine;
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
        day.tell(EventKind::Start, QStringLiteral("T"), QStringLiteral("b"));
        const QByteArray expected =
            (kept.isEmpty() ? QByteArray("time,event,timetable,programme,source,detail,iid\n")
                            : kept) +
            "2026-12-14 07:00:00,start,T,b,,,\n";
        QCOMPARE(fileBytes(day.path), expected);
    }

    // The day is read back as it was written, fields with commas, quotes and line ends
    // included; the events read back are those told, with their rows; a row of another day's
    // schedule is not named.
    void readsBackWhatWasWritten()
    {
        LogOfToday day;
        QList<Event> told;
        QObject::connect(&day.events, &EventHub::published,
                         [&](const Event &e) { told.append(e); });
        day.tell(EventKind::Start, QStringLiteral("作息"), QStringLiteral("早操, 第一"),
                 QStringLiteral("/音乐/\"a\".mp3"), QStringLiteral("07:00:00-07:20:00"), 7);
        day.clock.advanceSecs(65);
        Event failure = Event::plain(EventKind::Failure, QStringLiteral("无法播放"),
                                     {EventCause::Kind::PlaybackFailed, "two\nlines"});
        failure.source = QStringLiteral("/x");
        day.events.publish(failure);
        Event yesterday = Event::plain(EventKind::Skip, QStringLiteral("2026-12-13 没有播放"));
        yesterday.programme = QStringLiteral("晚间");
        yesterday.iid = 3;
        yesterday.day = day.clock.today().addDays(-1);
        day.events.publish(yesterday);
        const QList<AsRunEntry> read = day.log.readDay(day.clock.today());
        QCOMPARE(read.size(), 3);
        QCOMPARE(told.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(read[i].time, told[i].at);
            QCOMPARE(read[i].event, eventKeyword(told[i].kind));
            QCOMPARE(read[i].programme, told[i].programme);
            QCOMPARE(read[i].source, told[i].source);
            QCOMPARE(read[i].detail, told[i].text());
            QVERIFY(!read[i].oldFormat);
        }
        QCOMPARE(read[0].programme, QStringLiteral("早操, 第一"));
        QCOMPARE(read[0].source, QStringLiteral("/音乐/\"a\".mp3"));
        QCOMPARE(read[0].iid, 7);
        QCOMPARE(read[1].time, QDateTime(day.clock.today(), QTime(7, 1, 5)));
        QCOMPARE(read[1].detail, QStringLiteral("无法播放：two\nlines"));
        QCOMPARE(read[1].iid, 0);
        QCOMPARE(read[2].iid, 0);
        QVERIFY(day.log.readDay(day.clock.today().addDays(1)).isEmpty());

        const QList<Event> events = day.log.readEvents(day.clock.today());
        QCOMPARE(events.size(), 3);
        QCOMPARE(events[0].kind, EventKind::Start);
        QCOMPARE(events[0].iid, 7);
        QCOMPARE(events[0].day, day.clock.today());
        QCOMPARE(events[1].kind, EventKind::Failure);
        QCOMPARE(events[1].text(), QStringLiteral("无法播放：two\nlines"));
    }

    // A check's verdict read back: passed, or the problem it found.
    void checkReadBack_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::newRow("passed") << QString();
        QTest::newRow("found a problem") << QStringLiteral("文件不存在：/m/a.mp3");
    }
    void checkReadBack()
    {
        QFETCH(QString, problem);
        LogOfToday day;
        Event check =
            Event::plain(EventKind::Check,
                         problem.isEmpty() ? checkPassedText() : checkFailedPrefix().chopped(1));
        if (!problem.isEmpty())
            check.cause = {EventCause::Kind::CheckFailed, problem};
        check.programme = QStringLiteral("放学");
        day.events.publish(check);
        const QList<Event> events = day.log.readEvents(day.clock.today());
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].checkPassed(), problem.isEmpty());
        QCOMPARE(events[0].cause.text, problem);
        QCOMPARE(events[0].text(), check.text());
    }

    // What is not a whole line of the log's own is passed over; the rest still reads.
    void readingPassesOverWhatIsNotALine_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("programmes");
        const QByteArray header = "time,event,timetable,programme,source,detail,iid\n";
        const QByteArray a = "2026-12-14 07:00:00,start,T,a,/a.mp3,,1\n";
        const QByteArray b = "2026-12-14 07:20:00,end,T,b,/b.mp3,,2\n";
        QTest::newRow("whole") << header + a + b << QStringList{"a", "b"};
        QTest::newRow("lines of the older format, and both in one file")
            << "time,event,timetable,programme,source,detail\n"
               "2026-12-14 06:00:00,start,T,old,/o.mp3,\n" +
                   a + b
            << QStringList{"old", "a", "b"};
        QTest::newRow("an iid that is not one")
            << header + a + "2026-12-14 07:10:00,start,T,x,/x.mp3,,seven\n" + b
            << QStringList{"a", "b"};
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
        day.tell(EventKind::Start, QStringLiteral("T"), QStringLiteral("早操"));
        QStringList left = files;
        for (const QString &gone : removed)
            left.removeOne(gone);
        QCOMPARE(logs.entryList(QDir::Files, QDir::Name), left);
        // Today's file got its line.
        QCOMPARE(day.log.readDay(day.clock.today()).size(), 1);

        // The first line of the next day removes the day that fell out.
        if (keepDays == 365) {
            day.clock.set(QDateTime(QDate(2026, 12, 15), QTime(0, 0, 5)));
            day.tell(EventKind::Rebuild, {}, {});
            left.removeOne("asrun-2025-12-15.csv");
            left.append("asrun-2026-12-15.csv");
            left.sort();
            QCOMPARE(logs.entryList(QDir::Files, QDir::Name), left);
        }
    }
};

QTEST_GUILESS_MAIN(TestAsRunLog)
#include "tst_asrunlog.moc"
