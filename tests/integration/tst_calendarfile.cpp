// School calendars in the iCalendar format, as "导入日历" reads them with libical: all-day
// events and ranges of days, repetitions and their exceptions, events with a time of day left
// out, files in UTF-8 and in GB18030, and files that cannot be read.
#include "IcalCalendarReader.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;

namespace {

// The span that every parse gets is two whole years. Repetitions are cut at kUntil, and single
// days before kFrom or after kUntil are counted in outside, not listed: 2025-12-31 and 2028-01-01
// together make 2.
const QDate kFrom(2026, 1, 1);
const QDate kUntil(2027, 12, 31);

// A calendar of the events given, line ends CR LF as the format has them.
QByteArray calendar(const QStringList &eventLines)
{
    // A minimal calendar frame. The caller's lines go in before END:VCALENDAR, so they must
    // already be whole VEVENT blocks.
    QStringList lines{"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//区教育局//校历//ZH"};
    lines += eventLines;
    lines << "END:VCALENDAR";
    // Joining with CR LF and then adding one more keeps the last line terminated too. The result
    // is UTF-8, and the GB18030 row decodes it and re-encodes it.
    return (lines.join("\r\n") + "\r\n").toUtf8();
}

// Lists concatenate with +, so several events go into one calendar, including overrides that share
// a UID.
QStringList vevent(const QStringList &properties)
{
    return QStringList{"BEGIN:VEVENT"} + properties + QStringList{"END:VEVENT"};
}

// Flattens the all-day result into "yyyy-MM-dd name" strings, so one QCOMPARE checks both the
// dates and the name each day carries.
QStringList daysOf(const CalendarDays &read)
{
    QStringList out;
    for (auto it = read.days.cbegin(); it != read.days.cend(); ++it)
        out << it.key().toString(Qt::ISODate) + " " + *it;
    return out;
}

// Gives one string per timed event: its start to the minute, its summary, and " (repeats)" when it
// has a rule. A weekly timed event therefore appears once, not once per week.
QStringList timedOf(const CalendarDays &read)
{
    QStringList out;
    for (const CalendarDays::TimedEvent &e : read.timed)
        out << e.start.toString("yyyy-MM-dd HH:mm ") + e.summary + (e.repeats ? " (repeats)" : "");
    return out;
}

} // namespace

class TestCalendarFile : public QObject
{
    Q_OBJECT
private slots:
    void reads_data();
    void reads();
    void refuses_data();
    void refuses();
    void readsAFile();
};

// Each row gives the file bytes, the expected days and timed events, the counts of outside days
// and of cancellations, and the encoding the reader reports.
void TestCalendarFile::reads_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("days");
    QTest::addColumn<QStringList>("timed");
    QTest::addColumn<int>("outside");
    QTest::addColumn<int>("cancelled");
    QTest::addColumn<QString>("encoding");

    QTest::newRow("all-day event")
        << calendar(vevent({"UID:a", "DTSTART;VALUE=DATE:20261001", "SUMMARY:国庆节"}))
        << QStringList{"2026-10-01 国庆节"} << QStringList() << 0 << 0 << "UTF-8";
    // All-day DTEND is exclusive, so 20261001 to 20261004 yields the 1st, 2nd and 3rd but not the
    // 4th.
    QTest::newRow("range: the end is the day after")
        << calendar(vevent({"UID:a", "DTSTART;VALUE=DATE:20261001", "DTEND;VALUE=DATE:20261004",
                            "SUMMARY:国庆节"}))
        << QStringList{"2026-10-01 国庆节", "2026-10-02 国庆节", "2026-10-03 国庆节"}
        << QStringList() << 0 << 0 << "UTF-8";
    // P3D from 20260501 covers the same three days that an exclusive end of 20260504 would.
    QTest::newRow("range as a duration")
        << calendar(
               vevent({"UID:a", "DTSTART;VALUE=DATE:20260501", "DURATION:P3D", "SUMMARY:劳动节"}))
        << QStringList{"2026-05-01 劳动节", "2026-05-02 劳动节", "2026-05-03 劳动节"}
        << QStringList() << 0 << 0 << "UTF-8";
    // COUNT=5 gives 09-07, 09-14, 09-21, 09-28 and 10-05. The EXDATEs, one of them a list of two
    // on one line, remove all but 09-07 and 09-21.
    QTest::newRow("weekly rule with excluded dates")
        << calendar(vevent({"UID:a", "DTSTART;VALUE=DATE:20260907", "RRULE:FREQ=WEEKLY;COUNT=5",
                            "EXDATE;VALUE=DATE:20260914", "EXDATE;VALUE=DATE:20260928,20261005",
                            "SUMMARY:教研日"}))
        << QStringList{"2026-09-07 教研日", "2026-09-21 教研日"} << QStringList() << 0 << 0
        << "UTF-8";
    // Each year gives two days. The 2025 pair falls before kFrom and makes the 2 in outside, while
    // years after kUntil are neither listed nor counted.
    QTest::newRow("yearly range without an end, cut at the span")
        << calendar(vevent({"UID:a", "DTSTART;VALUE=DATE:20250101", "DTEND;VALUE=DATE:20250103",
                            "RRULE:FREQ=YEARLY", "SUMMARY:元旦"}))
        << QStringList{"2026-01-01 元旦", "2026-01-02 元旦", "2027-01-01 元旦", "2027-01-02 元旦"}
        << QStringList() << 2 << 0 << "UTF-8";
    // Overrides match the master by UID and RECURRENCE-ID. The 09-14 instance moves to 09-15 under
    // its own name, and the cancelled 09-21 counts once in cancelled.
    QTest::newRow("instances moved and cancelled")
        << calendar(vevent({"UID:s", "DTSTART;VALUE=DATE:20260907", "RRULE:FREQ=WEEKLY;COUNT=4",
                            "SUMMARY:社团日"}) +
                    vevent({"UID:s", "RECURRENCE-ID;VALUE=DATE:20260914",
                            "DTSTART;VALUE=DATE:20260915", "SUMMARY:社团日（调）"}) +
                    vevent({"UID:s", "RECURRENCE-ID;VALUE=DATE:20260921", "STATUS:CANCELLED",
                            "DTSTART;VALUE=DATE:20260921", "SUMMARY:社团日"}))
        << QStringList{"2026-09-07 社团日", "2026-09-15 社团日（调）", "2026-09-28 社团日"}
        << QStringList() << 0 << 1 << "UTF-8";
    // Floating and TZID starts both show their wall-clock time unchanged. Only the date-valued
    // event yields a day.
    QTest::newRow("events with a time of day are left out")
        << calendar(vevent({"UID:a", "DTSTART:20260910T080000", "DTEND:20260910T090000",
                            "SUMMARY:教师节大会"}) +
                    vevent({"UID:b", "DTSTART;TZID=Asia/Shanghai:20260911T143000",
                            "RRULE:FREQ=WEEKLY", "SUMMARY:教研活动"}) +
                    vevent({"UID:c", "DTSTART;VALUE=DATE:20260912", "SUMMARY:补休"}))
        << QStringList{"2026-09-12 补休"}
        << QStringList{"2026-09-10 08:00 教师节大会", "2026-09-11 14:30 教研活动 (repeats)"} << 0
        << 0 << "UTF-8";
    QTest::newRow("cancelled event") << calendar(vevent({"UID:a", "DTSTART;VALUE=DATE:20261001",
                                                         "STATUS:CANCELLED", "SUMMARY:取消的活动"}))
                                     << QStringList() << QStringList() << 0 << 1 << "UTF-8";
    QTest::newRow("days before and after the span")
        << calendar(vevent({"UID:a", "DTSTART;VALUE=DATE:20251231", "DTEND;VALUE=DATE:20260102",
                            "SUMMARY:跨年"}) +
                    vevent({"UID:b", "DTSTART;VALUE=DATE:20280101", "SUMMARY:太远"}))
        << QStringList{"2026-01-01 跨年"} << QStringList() << 2 << 0 << "UTF-8";
    // The second event on the same date is dropped without being counted anywhere.
    QTest::newRow("two events on one day: the first names it")
        << calendar(vevent({"UID:a", "DTSTART;VALUE=DATE:20261001", "SUMMARY:国庆节"}) +
                    vevent({"UID:b", "DTSTART;VALUE=DATE:20261001", "SUMMARY:校庆"}))
        << QStringList{"2026-10-01 国庆节"} << QStringList() << 0 << 0 << "UTF-8";
    // The byte-order mark is skipped, and a continuation line starting with a space joins the line
    // before it without that space. An event without SUMMARY is named （无标题）.
    QTest::newRow("UTF-8 with a byte-order mark, a folded name, no name")
        << QByteArray("\xEF\xBB\xBF") + calendar(vevent({"UID:a", "DTSTART;VALUE=DATE:20261001",
                                                         "SUMMARY:中华人民共和国\r\n 国庆节"}) +
                                                 vevent({"UID:b", "DTSTART;VALUE=DATE:20261002"}))
        << QStringList{"2026-10-01 中华人民共和国国庆节", "2026-10-02 （无标题）"} << QStringList()
        << 0 << 0 << "UTF-8";
    // Re-encodes the whole UTF-8 calendar as GB18030; the reader has to tell that it is not UTF-8.
    QStringEncoder gb18030("GB18030");
    QTest::newRow("GB18030 names")
        << QByteArray(gb18030.encode(QString::fromUtf8(
               calendar(vevent({"UID:a", "DTSTART;VALUE=DATE:20261001", "DTEND;VALUE=DATE:20261003",
                                "SUMMARY:国庆节放假"})))))
        << QStringList{"2026-10-01 国庆节放假", "2026-10-02 国庆节放假"} << QStringList() << 0 << 0
        << "GB18030";
}

// parse takes bytes directly, with no file; on failure the Result's error becomes the test's
// message.
void TestCalendarFile::reads()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, days);
    QFETCH(QStringList, timed);
    QFETCH(int, outside);
    QFETCH(int, cancelled);
    QFETCH(QString, encoding);
    const Result<CalendarDays> read = IcalCalendarReader::parse(file, kFrom, kUntil);
    QVERIFY2(read, qPrintable(read.error()));
    QCOMPARE(daysOf(*read), days);
    QCOMPARE(timedOf(*read), timed);
    QCOMPARE(read->outside, outside);
    QCOMPARE(read->cancelled, cancelled);
    QCOMPARE(read->encoding, encoding);
}

// says is matched as a substring of the error, so a row checks only the part of the message that
// matters.
void TestCalendarFile::refuses_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("says");
    QTest::newRow("not a calendar")
        << QByteArray("日期,名称\n2026-10-01,国庆节\n") << "这不是日历文件";
    QTest::newRow("empty") << QByteArray() << "这不是日历文件";
    QByteArray cut = calendar(vevent({"UID:a", "DTSTART;VALUE=DATE:20261001", "SUMMARY:国庆节"}));
    // Drops exactly the closing line, so VCALENDAR never ends.
    cut.chop(QByteArray("END:VCALENDAR\r\n").size());
    QTest::newRow("cut short") << cut << "不完整";
    // The date has seven digits. The expected message quotes the property and its value without
    // the ;VALUE=DATE parameter.
    QTest::newRow("a date that does not read")
        << calendar(vevent({"UID:a", "DTSTART;VALUE=DATE:2026100", "SUMMARY:国庆节"}))
        << "事件“国庆节”中有一行无法读取（DTSTART:2026100）";
    QTest::newRow("a rule that does not read")
        << calendar(vevent(
               {"UID:a", "DTSTART;VALUE=DATE:20261001", "RRULE:FREQ=SOMETIMES", "SUMMARY:国庆节"}))
        << "（RRULE:FREQ=SOMETIMES）";
    QTest::newRow("a line that is no property")
        << calendar(vevent({"UID:a", "DTSTART;VALUE=DATE:20261001", "国庆节放假七天"}))
        << "无法读取（国庆节放假七天）";
    QTest::newRow("no start") << calendar(vevent({"UID:a", "SUMMARY:国庆节"}))
                              << "事件“国庆节”没有开始日期";
    QTest::newRow("ends before it starts")
        << calendar(vevent({"UID:a", "DTSTART;VALUE=DATE:20261005", "DTEND;VALUE=DATE:20261001",
                            "SUMMARY:国庆节"}))
        << "事件“国庆节”的结束日期早于开始日期";
    // FF FE is followed by BEGIN in UTF-16 little-endian. The explicit length of 12 keeps the zero
    // bytes, where a plain C string would end.
    QTest::newRow("neither UTF-8 nor GB18030") << QByteArray("\xFF\xFE"
                                                             "B\0E\0G\0I\0N\0",
                                                             12)
                                               << "编码无法识别";
}

void TestCalendarFile::refuses()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, says);
    const Result<CalendarDays> read = IcalCalendarReader::parse(file, kFrom, kUntil);
    QVERIFY(!read);
    QVERIFY2(read.error().contains(says), qPrintable(read.error()));
}

// read opens a path, here one with a Chinese file name. A missing file must give exactly the open
// error, not a parse error.
void TestCalendarFile::readsAFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("校历.ics");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(calendar(vevent({"UID:a", "DTSTART;VALUE=DATE:20261001", "SUMMARY:国庆节"})));
    f.close();
    IcalCalendarReader reader;
    const Result<CalendarDays> read = reader.read(path, kFrom, kUntil);
    QVERIFY2(read, qPrintable(read.error()));
    QCOMPARE(daysOf(*read), QStringList{"2026-10-01 国庆节"});
    const Result<CalendarDays> missing = reader.read(dir.filePath("none.ics"), kFrom, kUntil);
    QVERIFY(!missing);
    QCOMPARE(missing.error(), QStringLiteral("日历文件无法打开"));
}

QTEST_GUILESS_MAIN(TestCalendarFile)
#include "tst_calendarfile.moc"
