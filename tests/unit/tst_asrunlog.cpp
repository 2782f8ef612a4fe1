// The as-run log on a disk that fills up: every line is written whole or not at all.
#include "FakeClock.h"
#include "ProgramRun.h"
#include "scheduler/AsRunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace belvox;
using namespace belvox::test;

namespace {

// Lets no file of this process grow past `bytes` while it lives, as a full disk would; the
// signal that the limit raises is ignored, so that the write itself fails (EFBIG).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        m_ok = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_old = {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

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
};

QTEST_GUILESS_MAIN(TestAsRunLog)
#include "tst_asrunlog.moc"
