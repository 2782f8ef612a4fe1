// Playing through an outage of the server that keeps a site's schedule: marks wait in the
// journal and reach the server when it answers again, a start without the server plays the
// copy kept in the program folder, and the programmes keep their times meanwhile.
//
// The outage is made on the test server for the site's database alone: it stops letting
// connections in and ends the program's, as a stopping server does, and lets them in again.
#include "FakePorts.h"
#include "FakeProgrammePlayer.h"
#include "SchedulerSteps.h"
#include "StartupSteps.h"
#include "TestDb.h"
#include "TodayStores.h"

#include "scheduler/AsRunLog.h"
#include "scheduler/DayBuilder.h"
#include "scheduler/Scheduler.h"
#include "scheduler/StartupRun.h"
#include "scheduler/TodayHeader.h"
#include "store/ConnectionKeeper.h"
#include "store/LocalScheduleCopy.h"
#include "store/ProgrammeColumns.h"
#include "store/Settings.h"

#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace belvox;
using namespace belvox::test;

namespace {

const QDate kMonday(2026, 12, 14);

// Programme name -> "over/bfzt".
using States = QMap<QString, QString>;

QDateTime at(const QDate &d, int h, int m, int s = 0)
{
    return QDateTime(d, QTime(h, m, s));
}

// Runs a statement on the server's maintenance database, as the site's role.
void onMaintenanceDatabase(const TestFolder &folder, const QString &sql)
{
    const QString name = QStringLiteral("outage-maintenance");
    {
        const DatabaseConfig config = folder.config();
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(config.host);
        db.setPort(config.port);
        db.setUserName(config.user);
        db.setPassword(config.password);
        db.setDatabaseName(QStringLiteral("postgres"));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Ends every connection of the program to the site's database and lets no new one in.
void cutOff(TestFolder &folder)
{
    const QString site = folder.config().name;
    onMaintenanceDatabase(folder,
                          QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(site));
    onMaintenanceDatabase(folder, QStringLiteral("SELECT pg_terminate_backend(pid, 10000) FROM "
                                                 "pg_stat_activity WHERE datname = '%1' AND "
                                                 "application_name = 'belvox'")
                                      .arg(site));
}

void letIn(TestFolder &folder)
{
    onMaintenanceDatabase(
        folder,
        QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(folder.config().name));
}

// A site on the server with the program over it, its scheduler on a virtual clock driving a
// player that records what it is asked.
struct Site : SiteFolder
{
    explicit Site(const QDateTime &start = at(kMonday, 7, 0))
        : SiteFolder(Engine::PostgreSQL), copy(folder.path()), fakes(start), player(clock)
    {
        folder.setAllDays(QStringLiteral("T"));
    }

    // The start-up run, as the program does it, with the day last built in the settings.
    void start(const QDate &lastBuilt = kMonday.addDays(-1))
    {
        {
            QFile ini(Settings::iniPath(folder.path()));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[judge]\nstrrqr=" + lastBuilt.toString(Qt::ISODate).toUtf8() +
                      "\nstrposr2=100\n" + folder.iniDatabaseSection());
        }
        ProgramAssembly::Options options;
        options.lockWaitMs = 0;
        program = std::make_unique<ProgramAssembly>(folder.path(), fakes.ports(&player), options);
        settings = &program->settings();
        log = &program->log();
        sched = &program->scheduler();
        startup = &program->startup();
        today = &program->today();
        keeper = &program->keeper();
        QVERIFY(startProgram(*program));
    }

    // Moves the clock in 500 ms steps, firing the timers as the event loop would, and lets
    // queued calls (the keeper hearing of a lost connection) run.
    void runUntil(int h, int m, int s = 0)
    {
        const QDateTime until = at(clock.today(), h, m, s);
        while (clock.now() < until) {
            stepScheduler(clock, *sched, step);
            QCoreApplication::processEvents();
        }
    }

    // Reconnects as the keeper's retry would, without waiting for its timer.
    bool reconnect()
    {
        letIn(folder);
        return keeper->tryNow();
    }

    // As the server holds them.
    States onServer()
    {
        States out;
        for (const QString &name :
             {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
            const QVariant over = folder.value(
                QStringLiteral("select over || '/' || bfzt from b_sjbjr where jmmc = '%1'")
                    .arg(name));
            if (over.isValid())
                out.insert(name, over.toString());
        }
        return out;
    }
    QStringList logEvents(const QString &event)
    {
        QFile f(
            QDir(folder.path()).filePath(clock.today().toString("'logs/asrun-'yyyy-MM-dd'.csv'")));
        QStringList out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QString &line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
            if (line.section(',', 1, 1) == event)
                out << line;
        }
        return out;
    }
    QList<int> journaledIids()
    {
        QList<int> iids;
        const Result<LocalScheduleCopy::Journal> journal = copy.readJournal();
        for (const ScheduleWrite &w : journal ? journal->writes : QList<ScheduleWrite>())
            iids << w.iid;
        return iids;
    }
    int iidOf(const QString &name)
    {
        for (const Programme &p : today->rows()) {
            if (p.name == name)
                return p.iid;
        }
        return -1;
    }

    // The program folder's copy and journal, as the test looks at them.
    LocalScheduleCopy copy;
    FakePorts fakes;
    FakeClock &clock = fakes.clock;
    FakeProgrammePlayer player;
    std::unique_ptr<ProgramAssembly> program;
    Settings *settings = nullptr;
    AsRunLog *log = nullptr;
    Scheduler *sched = nullptr;
    StartupRun *startup = nullptr;
    TodaySchedule *today = nullptr;
    ConnectionKeeper *keeper = nullptr;
    int step = 0;
};

void addDay(TestFolder &folder)
{
    folder.addProgramme("T", "A", QTime(8, 0), QTime(8, 5));
    folder.addProgramme("T", "B", QTime(8, 10), QTime(8, 15));
    folder.addProgramme("T", "C", QTime(8, 20), QTime(8, 25));
}

} // namespace

class TestOutage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void marksDuringOutageReachTheServer_data();
    void marksDuringOutageReachTheServer();
    void journalOfAKilledRun_data();
    void journalOfAKilledRun();
    void programmesKeepTheirTimesAndTheBannerComesAndGoes();
    void startWithoutServer_data();
    void startWithoutServer();
    void rollOverDuringOutageKeepsYesterdayAndRebuildsLater();
    void aServerThatRefusesAfterAnOutageIsSaidOnce();
    void aSiteTakenDuringAnOutageStopsThePlaying();
    void theSiteIsHeldAgainAfterAnOutage();
};

void TestOutage::init()
{
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
}

void TestOutage::marksDuringOutageReachTheServer_data()
{
    QTest::addColumn<QStringList>("ended");
    QTest::addColumn<States>("expected");
    const QString played = QStringLiteral("Y/") + playStatusText(PlayStatus::Played);
    const QString toPlay = QStringLiteral("N/") + playStatusText(PlayStatus::NotPlayed);
    QTest::newRow("one mark") << QStringList{"A"}
                              << States{{"A", played}, {"B", toPlay}, {"C", toPlay}};
    // C's mark marks B too; B's later mark changes nothing: each is harmless after the other.
    QTest::newRow("three marks, out of start order")
        << QStringList{"A", "C", "B"} << States{{"A", played}, {"B", played}, {"C", played}};
}

void TestOutage::marksDuringOutageReachTheServer()
{
    QFETCH(QStringList, ended);
    QFETCH(States, expected);
    Site site;
    addDay(site.folder);
    site.start();
    QCOMPARE(site.today->rows().size(), 3);
    QSignalSpy lost(site.keeper, &ConnectionKeeper::outageStarted);

    cutOff(site.folder);
    QList<int> iids;
    for (const QString &name : ended) {
        iids << site.iidOf(name);
        QVERIFY(site.today->markPlayed(iids.last()));
    }
    QTRY_COMPARE(lost.size(), 1);
    QVERIFY(!site.keeper->serverReachable());
    // In memory at once, in the journal in the order made, on the server not yet.
    QVERIFY(site.today->waitsForServer());
    QCOMPARE(site.journaledIids(), iids);
    for (const Programme &p : site.today->rows())
        QCOMPARE(doneMark(p.done) + "/" + p.statusShown(), expected.value(p.name));

    QVERIFY(site.reconnect());
    QCOMPARE(site.onServer(), expected);
    QVERIFY(!site.today->waitsForServer());
    QVERIFY(!QFile::exists(site.copy.journalPath()));
}

void TestOutage::journalOfAKilledRun_data()
{
    QTest::addColumn<int>("daysBack");
    QTest::addColumn<bool>("applied");
    QTest::newRow("journal of today's rows: replayed") << 0 << true;
    QTest::newRow("journal of yesterday's rows: dropped") << 1 << false;
}

void TestOutage::journalOfAKilledRun()
{
    QFETCH(int, daysBack);
    QFETCH(bool, applied);
    Site site(at(kMonday, 7, 0));
    addDay(site.folder);
    // Built today by a run that was killed while the server was away; its journal holds the
    // ends of A and B, in that order.
    site.start(kMonday.addDays(-1));
    QCOMPARE(site.onServer().value("A"), "N/" + playStatusText(PlayStatus::NotPlayed));
    const int a = site.iidOf("A");
    const int b = site.iidOf("B");
    site.program.reset();

    ScheduleWrite markA, markB;
    markA.iid = a;
    markA.start = QTime(8, 0);
    markB.iid = b;
    markB.start = QTime(8, 10);
    QVERIFY(site.copy.saveJournal(kMonday.addDays(-daysBack), {markA, markB}));

    // The next start, on the same day after both ended, with the server answering.
    site.clock.setTime(QTime(8, 17));
    site.start(kMonday);

    const QString played = "Y/" + playStatusText(PlayStatus::Played);
    const QString toPlay = "N/" + playStatusText(PlayStatus::NotPlayed);
    QCOMPARE(site.onServer().value("A"), applied ? played : toPlay);
    QCOMPARE(site.onServer().value("B"), applied ? played : toPlay);
    QCOMPARE(site.onServer().value("C"), toPlay);
    QVERIFY(!QFile::exists(site.copy.journalPath()));
    // A journal of another day is no secret of standard error: each mark dropped is a failure
    // in the day's as-run log.
    const QStringList dropped = site.logEvents(QStringLiteral("failure"))
                                    .filter(QStringLiteral("上次运行留下的播放标记未被采用"));
    QCOMPARE(dropped.size(), applied ? 0 : 2);
    if (!applied)
        QVERIFY2(dropped.join('\n').contains(kMonday.addDays(-1).toString(Qt::ISODate)),
                 qPrintable(dropped.join('\n')));
}

void TestOutage::programmesKeepTheirTimesAndTheBannerComesAndGoes()
{
    Site site;
    addDay(site.folder);
    site.start();
    QSignalSpy banner(site.keeper, &ConnectionKeeper::warningChanged);
    site.runUntil(7, 59);

    cutOff(site.folder);
    site.runUntil(8, 22);
    // A and B played their windows to the second, and C is on air, with no server.
    QCOMPARE(site.player.calls("play"),
             QStringList({"08:00:00.000 play", "08:10:00.000 play", "08:20:00.000 play"}));
    const QStringList stops = site.player.calls("stop");
    QVERIFY2(stops.contains("08:05:00.000 stop") && stops.contains("08:15:00.000 stop"),
             qPrintable(stops.join(", ")));
    QCOMPARE(banner.size(), 1);
    QCOMPARE(banner.at(0).at(0).toString(),
             QStringLiteral("数据库连接中断，按已载入的时间表继续播放"));
    // The log has the ends now; the server has nothing yet.
    QCOMPARE(site.logEvents("end").size(), 2);
    QCOMPARE(site.onServer().value("A"), "N/" + playStatusText(PlayStatus::NotPlayed));
    QCOMPARE(site.journaledIids(), QList<int>({site.iidOf("A"), site.iidOf("B")}));

    QVERIFY(site.reconnect());
    QCOMPARE(banner.size(), 2);
    QCOMPARE(banner.at(1).at(0).toString(), QString());
    QCOMPARE(site.onServer().value("A"), "Y/" + playStatusText(PlayStatus::Played));
    QCOMPARE(site.onServer().value("B"), "Y/" + playStatusText(PlayStatus::Played));
    site.runUntil(8, 26);
    QCOMPARE(site.onServer().value("C"), "Y/" + playStatusText(PlayStatus::Played));
    // Each end logged once, with no ends lost or doubled by the replay.
    QCOMPARE(site.logEvents("end").size(), 3);
    QCOMPARE(site.logEvents("start").size(), 3);
}

void TestOutage::startWithoutServer_data()
{
    QTest::addColumn<int>("copyDaysBack"); // -1: no copy at all
    QTest::addColumn<bool>("plays");
    QTest::newRow("copy of today") << 0 << true;
    QTest::newRow("copy of yesterday") << 1 << false;
    QTest::newRow("no copy") << -1 << false;
}

void TestOutage::startWithoutServer()
{
    QFETCH(int, copyDaysBack);
    QFETCH(bool, plays);
    Site site(at(kMonday, 7, 50));
    addDay(site.folder);
    {
        // A run earlier today built the schedule on the server; this or an earlier day's run
        // left its copy in the program folder.
        TodayStores stores;
        QVERIFY(site.folder.open(stores.db));
        QVERIFY(stores.today.rebuild(kMonday, QTime(7, 0)));
        if (copyDaysBack >= 0) {
            const LocalScheduleCopy::Snapshot snapshot{kMonday.addDays(-copyDaysBack), "T",
                                                       stores.today.rows()};
            QVERIFY(site.copy.saveSnapshot(snapshot));
        }
    }
    cutOff(site.folder);
    site.start(kMonday);
    QVERIFY(site.startup->startedWithoutServer());
    QVERIFY(!site.keeper->serverReachable());
    QCOMPARE(site.startup->noLocalSchedule().isEmpty(), plays);
    QCOMPARE(site.today->rows().size(), plays ? 3 : 0);

    site.runUntil(8, 6);
    QCOMPARE(site.player.calls("play").size(), plays ? 1 : 0);

    // The server answers: the rest of the start, and the day plays on from the server.
    QVERIFY(site.reconnect());
    QVERIFY(!site.startup->startedWithoutServer());
    QCOMPARE(site.today->rows().size(), 3);
    if (plays)
        QCOMPARE(site.onServer().value("A"), "Y/" + playStatusText(PlayStatus::Played));
    site.runUntil(8, 11);
    QCOMPARE(site.player.calls("play").size(), plays ? 2 : 1);
}

void TestOutage::rollOverDuringOutageKeepsYesterdayAndRebuildsLater()
{
    Site site(at(kMonday, 23, 50));
    site.folder.addProgramme("T", "A", QTime(0, 5), QTime(0, 10));
    site.start(kMonday.addDays(-1));
    cutOff(site.folder);
    site.runUntil(23, 59, 59);
    site.clock.advanceSecs(1);
    QCOMPARE(site.clock.today(), kMonday.addDays(1));
    // The new day cannot be built: yesterday's rows stay, and the rebuild is tried again.
    site.runUntil(0, 2);
    QCOMPARE(site.today->rows().size(), 1);
    QCOMPARE(site.settings->lastBuilt, kMonday);
    QVERIFY(!site.logEvents("failure").isEmpty());

    QVERIFY(site.reconnect());
    QCOMPARE(site.settings->lastBuilt, kMonday.addDays(1));
    site.runUntil(0, 6);
    QCOMPARE(site.player.calls("play").size(), 1);
}

// The server answers again after an outage, but refuses the site (here: its database is gone):
// said once, for the operator and the log, and tried again all the same, so that the program
// reconnects once a person has mended it.
void TestOutage::aServerThatRefusesAfterAnOutageIsSaidOnce()
{
    TestFolder folder(Engine::PostgreSQL, TestFolder::Content::Nothing);
    QVERIFY(folder.isValid());
    DatabaseConfig config = folder.config();
    config.name += QStringLiteral("_refused");
    onMaintenanceDatabase(folder, QStringLiteral("CREATE DATABASE %1").arg(config.name));
    Database db;
    QVERIFY(db.open(folder.path(), config));
    ConnectionKeeper keeper(db);
    QSignalSpy lost(&keeper, &ConnectionKeeper::outageStarted);
    QSignalSpy refuses(&keeper, &ConnectionKeeper::serverRefuses);
    QSignalSpy back(&keeper, &ConnectionKeeper::reconnected);
    keeper.start();
    keeper.connectionLost(QStringLiteral("test: the network went away"));
    QCOMPARE(lost.size(), 1);
    onMaintenanceDatabase(folder, QStringLiteral("DROP DATABASE %1").arg(config.name));

    QVERIFY(!keeper.tryNow());
    QCOMPARE(refuses.size(), 1);
    QVERIFY2(refuses.first().at(0).toString().contains(config.name),
             qPrintable(refuses.first().at(0).toString()));
    QVERIFY(!keeper.tryNow());
    QVERIFY(!keeper.tryNow());
    QCOMPARE(refuses.size(), 1);
    QVERIFY(!keeper.serverReachable());

    onMaintenanceDatabase(folder, QStringLiteral("CREATE DATABASE %1").arg(config.name));
    QVERIFY(keeper.tryNow());
    QCOMPARE(back.size(), 1);
    keeper.stop();
    db.close();
    onMaintenanceDatabase(folder, QStringLiteral("DROP DATABASE %1").arg(config.name));
}

// Another program took the site while this one's connection was lost: this one stops playing
// at once, says so in the log, and does not take the site back.
void TestOutage::aSiteTakenDuringAnOutageStopsThePlaying()
{
    Site site;
    addDay(site.folder);
    site.start();
    QCOMPARE(site.today->rows().size(), 3);
    QSignalSpy lost(site.keeper, &ConnectionKeeper::outageStarted);
    QSignalSpy taken(site.keeper, &ConnectionKeeper::siteTaken);
    QString told;
    site.program->setSiteTakenHandler([&told](const QString &why) { told = why; });

    cutOff(site.folder);
    QTRY_COMPARE(lost.size(), 1);
    letIn(site.folder);
    QTemporaryDir otherFolder;
    Database other;
    other.setHoldSite(true);
    QVERIFY(other.open(otherFolder.path(), site.folder.config()));

    QVERIFY(!site.keeper->tryNow());
    QCOMPARE(taken.size(), 1);
    QVERIFY2(told.contains(otherFolder.path()), qPrintable(told));
    QVERIFY(!site.sched->autoPlay());
    site.runUntil(8, 30);
    QVERIFY2(site.player.calls(QStringLiteral("play")).isEmpty(),
             qPrintable(site.player.log.join('\n')));
    const QStringList failures = site.logEvents(QStringLiteral("failure"));
    QVERIFY2(failures.join('\n').contains(QStringLiteral("另一个 belvox 接管了这个站点")),
             qPrintable(failures.join('\n')));
    // It stays off the site: no retry takes it back.
    other.close();
    QVERIFY(!site.keeper->tryNow());
    QVERIFY(!site.sched->autoPlay());
}

// After an outage the program holds the site again, so that a second program started then is
// refused; a connection of its own that the server still keeps (the network broke without a
// word) is no other program.
void TestOutage::theSiteIsHeldAgainAfterAnOutage()
{
    Site site;
    addDay(site.folder);
    site.start();
    QSignalSpy lost(site.keeper, &ConnectionKeeper::outageStarted);
    // The server still keeps a connection of this program folder.
    Database stale;
    stale.setHoldSite(true);
    cutOff(site.folder);
    QTRY_COMPARE(lost.size(), 1);
    letIn(site.folder);
    QVERIFY(stale.open(site.folder.path(), site.folder.config()));

    QVERIFY(site.keeper->tryNow());
    QTemporaryDir otherFolder;
    Database second;
    second.setHoldSite(true);
    const Result<void> opened = second.open(otherFolder.path(), site.folder.config());
    QVERIFY(!opened);
    QVERIFY(opened.kind() == FailureKind::SiteHeld);
    QVERIFY2(opened.error().contains(site.folder.path()), qPrintable(opened.error()));
}

QTEST_GUILESS_MAIN(TestOutage)
#include "tst_outage.moc"
