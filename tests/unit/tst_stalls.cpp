// A database that is locked, stalled or gone never holds up a start or an end: the scheduler
// plays on from the day in memory while the writer of its marks waits, and the marks reach the
// database once it answers again.
//
// Each stall is held by something outside the program's thread (a thread of the test, the
// server, a signal to a backend) and is let go by a watch after a minute at the latest: a
// scheduler that waited for the database would only go on once the watch had let go, and the
// test sees that.
#include "FakePorts.h"
#include "FakeProgrammePlayer.h"
#include "OtherConnection.h"
#include "SchedulerSteps.h"
#include "ServerStalls.h"
#include "TestDb.h"
#include "TodayStores.h"

#include "events/EventHub.h"
#include "scheduler/AsRunLog.h"
#include "scheduler/Scheduler.h"
#include "store/ConnectionKeeper.h"
#include "store/LocalScheduleCopy.h"
#include "store/ScheduleWriter.h"
#include "store/Settings.h"
#include "store/SongLists.h"
#include "store/TodaySchedule.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace belvox;
using namespace belvox::test;

namespace {

const QDate kMonday(2026, 12, 14);

QDateTime at(int h, int m, int s = 0)
{
    return QDateTime(kMonday, QTime(h, m, s));
}

// A site with the program over it, its scheduler on a virtual clock driving a player that
// records what it is asked, the marks written by the writer on its thread.
struct Site : SiteFolder
{
    explicit Site(Engine engine) : SiteFolder(engine), fakes(at(7, 59, 50)), player(fakes.clock)
    {
        folder.setAllDays(QStringLiteral("T"));
        folder.addProgramme("T", "A", QTime(8, 0, 0), QTime(8, 0, 10));
        folder.addProgramme("T", "B", QTime(8, 0, 20), QTime(8, 0, 30));
    }

    // Through a relay to the server, which can swallow what it is sent.
    void start(bool throughRelay = false)
    {
        QByteArray database = folder.iniDatabaseSection();
        if (throughRelay) {
            relay = std::make_unique<BlackHoleRelay>(folder.config().port);
            QVERIFY(relay->port() > 0);
            database.replace("port=" + QByteArray::number(folder.config().port),
                             "port=" + QByteArray::number(relay->port()));
        }
        {
            QFile ini(Settings::iniPath(folder.path()));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[judge]\nstrrqr=" + kMonday.addDays(-1).toString(Qt::ISODate).toUtf8() +
                      "\nstrposr2=100\n" + database);
        }
        ProgramAssembly::Options options;
        options.lockWaitMs = 0;
        options.writeInBackground = true;
        options.writerDeadlines = {200, 3000, 1500, 200};
        program = std::make_unique<ProgramAssembly>(folder.path(), fakes.ports(&player), options);
        QVERIFY(startProgram(*program));
        QVERIFY(program->today().writesInBackground());
    }

    void runUntil(int h, int m, int s)
    {
        while (fakes.clock.now() < at(h, m, s)) {
            stepScheduler(fakes.clock, program->scheduler(), step);
            QCoreApplication::processEvents();
        }
    }

    QStringList logLines(const QString &event)
    {
        QStringList out;
        for (const AsRunEntry &e : program->log().readDay(kMonday)) {
            if (e.event == event)
                out << e.time.time().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') +
                           e.programme +
                           (e.detail.isEmpty() ? QString() : QLatin1Char(' ') + e.detail);
        }
        return out;
    }
    int logLinesWith(const QString &detail)
    {
        int n = 0;
        for (const AsRunEntry &e : program->log().readDay(kMonday))
            n += e.detail.contains(detail) ? 1 : 0;
        return n;
    }
    QString onServer()
    {
        return folder
            .value(QStringLiteral("select count(*) from b_sjbjr where over = 'Y' and "
                                  "bfzt = '已播放'"))
            .toString();
    }

    std::unique_ptr<BlackHoleRelay> relay;
    FakePorts fakes;
    FakeProgrammePlayer player;
    std::unique_ptr<ProgramAssembly> program;
    int step = 0;
};

} // namespace

Q_DECLARE_METATYPE(StallKind)

class TestStalls : public QObject
{
    Q_OBJECT
private slots:
    void startsAndEndsKeepTheirSecond_data();
    void startsAndEndsKeepTheirSecond();
    void aLockIsToldOnceHoweverLongItHolds();
    void writerDropsAStalledConnectionAfterItsDeadline();
    void programsOwnStatementsHaveADeadline_data();
    void programsOwnStatementsHaveADeadline();
    void aWriterThatCannotOpenTheFileSaysSo();
    void aServerThatDoesNotAnswerWhileOpeningIsAnOutage_data();
    void aServerThatDoesNotAnswerWhileOpeningIsAnOutage();
};

void TestStalls::startsAndEndsKeepTheirSecond_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<StallKind>("kind");
    // Whether the server counts as away meanwhile (the marks wait in the journal).
    QTest::addColumn<bool>("outage");
    QTest::newRow("sqlite: another program's write lock")
        << Engine::SQLite << StallKind::FileLocked << false;
    QTest::newRow("postgresql: LOCK TABLE b_sjbjr IN EXCLUSIVE MODE")
        << Engine::PostgreSQL << StallKind::TableLocked << false;
    QTest::newRow("postgresql: backends stopped")
        << Engine::PostgreSQL << StallKind::BackendsStopped << true;
    QTest::newRow("postgresql: server gone") << Engine::PostgreSQL << StallKind::ServerGone << true;
    QTest::newRow("postgresql: network black-holed")
        << Engine::PostgreSQL << StallKind::BlackHole << true;
}

void TestStalls::startsAndEndsKeepTheirSecond()
{
    QFETCH(Engine, engine);
    QFETCH(StallKind, kind);
    QFETCH(bool, outage);
    BELVOX_REQUIRE_ENGINE(engine);
    Site site(engine);
    site.start(kind == StallKind::BlackHole);
    site.runUntil(8, 0, 2);
    QCOMPARE(site.player.calls(QStringLiteral("play")).size(), 1);
    // What the writer was given so far is written: the stall begins with a clean queue, and
    // with the writer's connection made (its backend is among those stopped).
    QTRY_VERIFY(site.program->today().pendingWrites().isEmpty());
    if (engine == Engine::PostgreSQL)
        QTRY_VERIFY(site.program->writer().hasServerConnection());

    // Held during A and across the start of B and its end.
    Stall stall(kind, site.folder, site.relay.get());
    QVERIFY(stall.hold());
    site.runUntil(8, 0, 35);
    // A server that stopped answering is given up after the writer's deadline: an outage.
    if (outage)
        QTRY_COMPARE_WITH_TIMEOUT(site.logLinesWith(QStringLiteral("无法连接数据库服务器")), 1,
                                  20000);
    QVERIFY2(!stall.release(), "the scheduler went on only once the stall was let go");

    // Each start and end in its second, by the player and by the log.
    QCOMPARE(
        site.player.calls(QStringLiteral("play")),
        QStringList({QStringLiteral("08:00:00.000 play"), QStringLiteral("08:00:20.000 play")}));
    QStringList stops;
    for (const QString &call : site.player.calls(QStringLiteral("stop"))) {
        if (call >= QStringLiteral("08:00"))
            stops << call;
    }
    QCOMPARE(stops, QStringList({QStringLiteral("08:00:10.000 stop"),
                                 QStringLiteral("08:00:30.000 stop")}));
    QCOMPARE(site.logLines(QStringLiteral("start")).size(), 2);
    QVERIFY(site.logLines(QStringLiteral("start")).at(1).startsWith(QStringLiteral("08:00:20 B")));

    // The marks reach the database once it answers; each end is logged once.
    QTRY_COMPARE_WITH_TIMEOUT(site.onServer(), QStringLiteral("2"), 30000);
    // The writer's word that they are written comes to the program's thread a moment later.
    QTRY_VERIFY_WITH_TIMEOUT(site.program->today().pendingWrites().isEmpty(), 10000);
    QCOMPARE(site.logLines(QStringLiteral("end")).size(), 2);
    // The stall told once, whatever the number of tries.
    QVERIFY(site.logLinesWith(QStringLiteral("今日时间表的播放标记等待数据库写入")) <= 1);
    QCOMPARE(site.logLinesWith(QStringLiteral("无法连接数据库服务器")), outage ? 1 : 0);
    if (outage) {
        const LocalScheduleCopy copy(site.folder.path());
        const Result<LocalScheduleCopy::Journal> journal = copy.readJournal();
        QVERIFY(!journal || journal->writes.isEmpty());
    }
}

// However many times the writer tries a mark again while an administrator's lock holds it, the
// wait is told once: each try prepares the statement anew, and the server's error names the
// statement it prepared.
void TestStalls::aLockIsToldOnceHoweverLongItHolds()
{
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    Site site(Engine::PostgreSQL);
    site.start();
    site.runUntil(8, 0, 2);
    QTRY_VERIFY(site.program->today().pendingWrites().isEmpty());
    QTRY_VERIFY(site.program->writer().hasServerConnection());

    Stall stall(StallKind::TableLocked, site.folder);
    QVERIFY(stall.hold());
    QSignalSpy waits(&site.program->today(), &TodaySchedule::writesWait);
    // A ends at 08:00:10; the writer tries its mark every 200 ms.
    site.runUntil(8, 0, 12);
    QTRY_VERIFY_WITH_TIMEOUT(waits.size() >= 4, 20000);
    QVERIFY(!stall.release());
    QTRY_COMPARE_WITH_TIMEOUT(site.onServer(), QStringLiteral("1"), 20000);
    QCOMPARE(site.logLinesWith(QStringLiteral("今日时间表的播放标记等待数据库写入")), 1);
}

void TestStalls::writerDropsAStalledConnectionAfterItsDeadline()
{
    // A statement whose backend does not answer is cut short by the writer's own deadline;
    // the mark is written on a new connection once the server answers.
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    SiteStores site(Engine::PostgreSQL);
    QVERIFY2(site.opened, qPrintable(site.opened.error()));
    site.folder.setAllDays(QStringLiteral("T"));
    site.folder.addProgramme("T", "A", QTime(8, 0), QTime(8, 5));
    ScheduleWriter writer;
    QSignalSpy lost(&writer, &ScheduleWriter::connectionLost);
    QSignalSpy written(&writer, &ScheduleWriter::written);
    writer.start(site.folder.path(), site.folder.config(), {200, 60000, 1000, 200});
    // Rows made by the rebuild, then a look at them, open the writer's connection.
    writer.rebuild(kMonday, QTime(7, 0), QStringLiteral("T"), 1);
    QTRY_COMPARE(writer.drain(0), true);

    const int iid = site.folder.value(QStringLiteral("select iid from b_sjbjr")).toInt();
    Stall stall(StallKind::BackendsStopped, site.folder);
    QVERIFY(stall.hold());
    writer.write({ScheduleWrite::Kind::MarkPlayed, iid, QTime(8, 0), at(8, 5)}, 1);
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 10000);
    QCOMPARE(written.size(), 0);
    QVERIFY(!stall.release());
    QTRY_COMPARE_WITH_TIMEOUT(written.size(), 1, 20000);
    QCOMPARE(site.folder.value(QStringLiteral("select over from b_sjbjr")).toString(),
             QStringLiteral("Y"));
}

// A writer that starts while another program holds the SQLite file cannot open it: the mark
// waits and is refused as under any lock, so that the wait is told (it was silent), and is
// written once the file is let go.
void TestStalls::aWriterThatCannotOpenTheFileSaysSo()
{
    BELVOX_REQUIRE_ENGINE(Engine::SQLite);
    SiteStores site(Engine::SQLite);
    QVERIFY2(site.opened, qPrintable(site.opened.error()));
    site.folder.setAllDays(QStringLiteral("T"));
    site.folder.addProgramme("T", "A", QTime(8, 0), QTime(8, 5));
    {
        ScheduleWriter first;
        first.start(site.folder.path(), site.folder.config(), {200, 60000, 1000, 200});
        first.rebuild(kMonday, QTime(7, 0), QStringLiteral("T"), 1);
        QTRY_COMPARE(first.drain(0), true);
    }
    const int iid = site.folder.value(QStringLiteral("select iid from b_sjbjr")).toInt();

    auto other = std::make_unique<OtherConnection>(site.folder.dbPath());
    QVERIFY(other->exec(QStringLiteral("begin exclusive")));
    ScheduleWriter writer;
    QSignalSpy refused(&writer, &ScheduleWriter::writeFailed);
    QSignalSpy lost(&writer, &ScheduleWriter::connectionLost);
    QSignalSpy written(&writer, &ScheduleWriter::written);
    writer.start(site.folder.path(), site.folder.config(), {200, 60000, 1000, 200});
    writer.write({ScheduleWrite::Kind::MarkPlayed, iid, QTime(8, 0), at(8, 5)}, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), 10000);
    const auto failure = refused.first().at(1).value<Failure>();
    QCOMPARE(int(failure.kind), int(FailureKind::Locked));
    QVERIFY(lost.isEmpty());
    QCOMPARE(written.size(), 0);
    other.reset(); // rolled back and closed
    QTRY_COMPARE_WITH_TIMEOUT(written.size(), 1, 10000);
    QCOMPARE(site.folder.value(QStringLiteral("select over from b_sjbjr")).toString(),
             QStringLiteral("Y"));
}

void TestStalls::programsOwnStatementsHaveADeadline_data()
{
    QTest::addColumn<StallKind>("kind");
    QTest::newRow("backends stopped") << StallKind::BackendsStopped;
    QTest::newRow("network black-holed") << StallKind::BlackHole;
}

// A statement of the program's own connection (the window's, the programmes' starts) on a
// server that stops answering is cut after the connection's deadline: it fails as a lost
// connection, which starts the outage, and a song list read before plays on as it was read.
void TestStalls::programsOwnStatementsHaveADeadline()
{
    QFETCH(StallKind, kind);
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    TestFolder folder(Engine::PostgreSQL);
    QVERIFY(folder.isValid());
    BlackHoleRelay relay(folder.config().port);
    DatabaseConfig config = folder.config();
    config.port = relay.port();
    TodayStores stores;
    QVERIFY(stores.db.open(folder.path(), config));
    stores.db.watchStatements(1000);
    QString lost;
    stores.db.setConnectionLostHandler([&lost](const QString &reason) { lost = reason; });
    folder.exec("insert into b_gqlbmxbak(wjpath, wjmc, lbmc, zsc) "
                "values('/srv/pa/铃声.mp3', '铃声.mp3', '上课铃', '00:00:05')");
    const Result<QList<Song>> before = stores.songLists.songsOf(QStringLiteral("上课铃"));
    QVERIFY2(before, qPrintable(before.error()));
    QCOMPARE(before->size(), 1);

    Stall stall(kind, folder, &relay);
    QVERIFY(stall.hold());
    QElapsedTimer waited;
    waited.start();
    const Result<QList<Song>> during = stores.songLists.songsOf(QStringLiteral("上课铃"));
    qInfo("the read came back after %lld ms", waited.elapsed());
    QVERIFY2(during, qPrintable(during.error()));
    QCOMPARE(during->size(), 1);
    QCOMPARE(during->first().wjpath, QStringLiteral("/srv/pa/铃声.mp3"));
    QVERIFY2(lost.contains(QStringLiteral("did not answer within 1 s")), qPrintable(lost));
    // A list never read before cannot be made up.
    QVERIFY(!stores.songLists.songsOf(QStringLiteral("放学铃")));
    QVERIFY(!stall.release());
}

void TestStalls::aServerThatDoesNotAnswerWhileOpeningIsAnOutage_data()
{
    QTest::addColumn<bool>("afterTheLogin");
    // The login is swallowed and the network mends a second later, before the server is asked
    // whether it answers: the connection took the whole connect timeout to fail (a server too
    // busy to answer, a network that swallows the login), which is never a refused login that
    // would end the program with "data error".
    QTest::newRow("the login swallowed") << false;
    // The server lets the program in and then stops answering while the site's tables are
    // checked and the site is taken (a reopen after an outage, on the window's thread): the
    // open is given up after the connection's deadline.
    QTest::newRow("the check of the site swallowed") << true;
}

// A server that does not answer while the connection is opened is an outage, and the next
// open succeeds.
void TestStalls::aServerThatDoesNotAnswerWhileOpeningIsAnOutage()
{
    QFETCH(bool, afterTheLogin);
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    TestFolder folder(Engine::PostgreSQL);
    QVERIFY(folder.isValid());
    BlackHoleRelay relay(folder.config().port);
    DatabaseConfig config = folder.config();
    config.port = relay.port();
    Database db;
    db.setHoldSite(true);
    db.watchStatements(1000);
    if (afterTheLogin)
        db.setServerSocketHandler([&relay](int) { relay.swallow(true); });
    else
        relay.swallow(true);
    // After the check of the site, should nothing cut the connection, the network mends after
    // a while and the open succeeds, which fails the test rather than hanging it.
    std::atomic<bool> openEnded{false};
    std::thread mend([&relay, &openEnded, afterTheLogin] {
        const int steps = afterTheLogin ? 400 : 20;
        for (int i = 0; i < steps && !openEnded; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        relay.swallow(false);
    });
    QElapsedTimer waited;
    waited.start();
    const Result<void> opened = db.open(folder.path(), config);
    openEnded = true;
    mend.join();
    qInfo("the open came back after %lld ms", waited.elapsed());
    QVERIFY(!opened);
    QCOMPARE(int(opened.failure().kind), int(FailureKind::ConnectionLost));
    if (afterTheLogin)
        QVERIFY2(opened.error().contains(QStringLiteral("did not answer within 1 s")),
                 qPrintable(opened.error()));
    db.setServerSocketHandler({});
    const Result<void> again = db.open(folder.path(), config);
    QVERIFY2(again, qPrintable(again.error()));
}

QTEST_GUILESS_MAIN(TestStalls)
#include "tst_stalls.moc"
