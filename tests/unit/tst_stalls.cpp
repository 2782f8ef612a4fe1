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
#include "SchedulerSteps.h"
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
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace belvox;
using namespace belvox::test;

namespace {

const QDate kMonday(2026, 12, 14);

QDateTime at(int h, int m, int s = 0)
{
    return QDateTime(kMonday, QTime(h, m, s));
}

// A TCP relay to the test server that can stop passing anything on while it goes on taking
// what it is sent: a network that swallows the packets, the kernel still acknowledging them.
class BlackHoleRelay
{
public:
    explicit BlackHoleRelay(int serverPort) : m_serverPort(serverPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        if (::pipe(m_wake) != 0)
            return;
        m_thread = std::thread([this] { run(); });
    }
    ~BlackHoleRelay()
    {
        if (m_thread.joinable()) {
            (void)!::write(m_wake[1], "x", 1);
            m_thread.join();
        }
        for (int fd : {m_listener, m_wake[0], m_wake[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    int port() const { return m_port; }
    void swallow(bool on) { m_swallow = on; }

private:
    void run()
    {
        // Pairs of sockets: what comes in on one goes out on the other.
        std::vector<std::pair<int, int>> pairs;
        for (;;) {
            std::vector<pollfd> polled{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
            for (const auto &[a, b] : pairs) {
                polled.push_back({a, POLLIN, 0});
                polled.push_back({b, POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), -1) < 0)
                break;
            if (polled[0].revents)
                break;
            // Only the pairs polled above have results; one accepted now waits for the next poll.
            const std::size_t polledPairs = pairs.size();
            if (polled[1].revents & POLLIN) {
                const int client = ::accept(m_listener, nullptr, nullptr);
                const int server = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(quint16(m_serverPort));
                if (client >= 0 && server >= 0 &&
                    ::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) ==
                        0) {
                    pairs.emplace_back(client, server);
                } else {
                    if (client >= 0)
                        ::close(client);
                    if (server >= 0)
                        ::close(server);
                }
            }
            std::vector<std::pair<int, int>> open;
            for (std::size_t i = polledPairs; i < pairs.size(); ++i)
                open.push_back(pairs[i]);
            for (std::size_t i = 0; i < polledPairs; ++i) {
                bool closed = false;
                for (int side = 0; side < 2; ++side) {
                    const pollfd &p = polled[2 + 2 * i + side];
                    if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const int from = side == 0 ? pairs[i].first : pairs[i].second;
                    const int to = side == 0 ? pairs[i].second : pairs[i].first;
                    char buffer[16384];
                    const ssize_t n = ::read(from, buffer, sizeof buffer);
                    if (n <= 0)
                        closed = true;
                    else if (!m_swallow)
                        (void)!::write(to, buffer, size_t(n));
                }
                if (closed) {
                    ::close(pairs[i].first);
                    ::close(pairs[i].second);
                } else {
                    open.push_back(pairs[i]);
                }
            }
            pairs = open;
        }
        for (const auto &[a, b] : pairs) {
            ::close(a);
            ::close(b);
        }
    }

    int m_serverPort;
    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_swallow{false};
    std::thread m_thread;
};

enum class StallKind {
    // Another program holds the SQLite file with a write transaction.
    FileLocked,
    // An administrator's session holds LOCK TABLE b_sjbjr IN EXCLUSIVE MODE.
    TableLocked,
    // The site's backends are stopped (SIGSTOP): the kernel still acknowledges every packet.
    BackendsStopped,
    // The server ends the site's connections and lets no new one in, as a server going down.
    ServerGone,
    // The network between swallows every packet (the program reaches the server through a
    // relay that stops passing them on).
    BlackHole,
};

QSqlDatabase serverConnection(const DatabaseConfig &config, const QString &name,
                              const QString &database)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(config.host);
    db.setPort(config.port);
    db.setUserName(config.user);
    db.setPassword(config.password);
    db.setDatabaseName(database);
    return db;
}

// Runs a statement on the server's maintenance database; the first value it returns.
QVariantList onMaintenanceDatabase(const TestFolder &folder, const QString &sql)
{
    const QString name = QStringLiteral("stall-maintenance");
    QVariantList values;
    {
        QSqlDatabase db = serverConnection(folder.config(), name, QStringLiteral("postgres"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql)) {
                while (q.next())
                    values << q.value(0);
            } else {
                qWarning() << q.lastError().text();
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return values;
}

// A stall made and let go: by the test, or by the watch after a minute.
class Stall
{
public:
    Stall(StallKind kind, TestFolder &folder, BlackHoleRelay *relay = nullptr)
        : m_kind(kind), m_folder(folder), m_relay(relay)
    {
    }
    ~Stall() { release(); }

    // Makes the stall; true once it holds.
    bool hold()
    {
        switch (m_kind) {
        case StallKind::FileLocked:
        case StallKind::TableLocked:
            return holdLockOnThread();
        case StallKind::BackendsStopped:
            for (const QVariant &pid : onMaintenanceDatabase(
                     m_folder, QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = "
                                              "'%1' AND application_name = 'belvox'")
                                   .arg(m_folder.config().name))) {
                if (::kill(pid.toInt(), SIGSTOP) == 0)
                    m_stopped << pid.toInt();
            }
            startWatch();
            return !m_stopped.isEmpty();
        case StallKind::ServerGone:
            onMaintenanceDatabase(m_folder, QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS "
                                                           "false")
                                                .arg(m_folder.config().name));
            onMaintenanceDatabase(m_folder,
                                  QStringLiteral("SELECT pg_terminate_backend(pid, 10000) FROM "
                                                 "pg_stat_activity WHERE datname = '%1' AND "
                                                 "application_name = 'belvox'")
                                      .arg(m_folder.config().name));
            m_held = true;
            return true;
        case StallKind::BlackHole:
            if (!m_relay)
                return false;
            m_relay->swallow(true);
            return true;
        }
        return false;
    }

    // Lets go; whether the watch had let go already.
    bool release()
    {
        {
            const std::lock_guard lock(m_lock);
            m_letGo = true;
        }
        m_wake.notify_all();
        if (m_holder.joinable())
            m_holder.join();
        if (m_watch.joinable())
            m_watch.join();
        for (int pid : std::as_const(m_stopped))
            ::kill(pid, SIGCONT);
        m_stopped.clear();
        if (m_relay)
            m_relay->swallow(false);
        if (m_kind == StallKind::ServerGone && m_held) {
            onMaintenanceDatabase(m_folder, QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS "
                                                           "true")
                                                .arg(m_folder.config().name));
            m_held = false;
        }
        return m_watchLetGo;
    }

private:
    static constexpr auto kLongest = std::chrono::seconds(60);

    void startWatch()
    {
        m_watch = std::thread([this] {
            std::unique_lock lock(m_lock);
            if (!m_wake.wait_for(lock, kLongest, [this] { return m_letGo; })) {
                m_watchLetGo = true;
                for (int pid : std::as_const(m_stopped))
                    ::kill(pid, SIGCONT);
            }
        });
    }

    // The lock is held by a connection of a thread of its own, which commits once let go.
    bool holdLockOnThread()
    {
        std::promise<bool> locked;
        std::future<bool> isLocked = locked.get_future();
        m_holder = std::thread([this, &locked] {
            const QString name = QStringLiteral("stall-holder");
            {
                QSqlDatabase db;
                QStringList statements;
                if (m_kind == StallKind::FileLocked) {
                    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                    db.setDatabaseName(m_folder.dbPath());
                    statements << QStringLiteral("BEGIN EXCLUSIVE")
                               << QStringLiteral("UPDATE b_sjbjr SET over = over");
                } else {
                    db = serverConnection(m_folder.config(), name, m_folder.config().name);
                    statements << QStringLiteral("BEGIN")
                               << QStringLiteral("LOCK TABLE b_sjbjr IN EXCLUSIVE MODE");
                }
                bool ok = db.open();
                QSqlQuery q(db);
                for (const QString &statement : std::as_const(statements)) {
                    if (ok && !q.exec(statement)) {
                        qWarning() << statement << q.lastError().text();
                        ok = false;
                    }
                }
                locked.set_value(ok);
                {
                    std::unique_lock lock(m_lock);
                    if (!m_wake.wait_for(lock, kLongest, [this] { return m_letGo; }))
                        m_watchLetGo = true;
                }
                q.exec(QStringLiteral("COMMIT"));
                q.finish();
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        return isLocked.get();
    }

    StallKind m_kind;
    TestFolder &m_folder;
    BlackHoleRelay *m_relay;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_letGo = false;
    std::atomic<bool> m_watchLetGo{false};
    bool m_held = false;
    std::thread m_holder;
    std::thread m_watch;
    QList<int> m_stopped;
};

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
    void writerDropsAStalledConnectionAfterItsDeadline();
    void programsOwnStatementsHaveADeadline_data();
    void programsOwnStatementsHaveADeadline();
    void aConnectionThatTimesOutIsAnOutage();
    void aServerThatStopsAnsweringWhileOpeningIsAnOutage();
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

// A connection that took the whole connect timeout to fail is an outage (a server too busy
// to answer, a network that swallows the login), even when the server answers a moment later:
// never a refused login, which would end the program with "data error".
void TestStalls::aConnectionThatTimesOutIsAnOutage()
{
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    TestFolder folder(Engine::PostgreSQL);
    QVERIFY(folder.isValid());
    BlackHoleRelay relay(folder.config().port);
    DatabaseConfig config = folder.config();
    config.port = relay.port();
    // The login is swallowed; the network mends a second later, before the server is asked
    // whether it answers.
    relay.swallow(true);
    std::thread mend([&relay] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        relay.swallow(false);
    });
    Database db;
    const Result<void> opened = db.open(folder.path(), config);
    mend.join();
    QVERIFY(!opened);
    QCOMPARE(int(opened.failure().kind), int(FailureKind::ConnectionLost));
    const Result<void> again = db.open(folder.path(), config);
    QVERIFY2(again, qPrintable(again.error()));
}

// A server that lets the program in and then stops answering, while the site's tables are
// checked and the site is taken (a reopen after an outage, on the window's thread): the open
// is given up after the connection's deadline as an outage, and the next one succeeds.
void TestStalls::aServerThatStopsAnsweringWhileOpeningIsAnOutage()
{
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    TestFolder folder(Engine::PostgreSQL);
    QVERIFY(folder.isValid());
    BlackHoleRelay relay(folder.config().port);
    DatabaseConfig config = folder.config();
    config.port = relay.port();
    Database db;
    db.setHoldSite(true);
    db.watchStatements(1000);
    db.setServerSocketHandler([&relay](int) { relay.swallow(true); });
    // Should nothing cut the connection, the network mends after a while and the open
    // succeeds, which fails the test rather than hanging it.
    std::atomic<bool> openEnded{false};
    std::thread mend([&relay, &openEnded] {
        for (int i = 0; i < 400 && !openEnded; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        relay.swallow(false);
    });
    QElapsedTimer waited;
    waited.start();
    const Result<void> opened = db.open(folder.path(), config);
    openEnded = true;
    qInfo("the open came back after %lld ms", waited.elapsed());
    QVERIFY(!opened);
    QCOMPARE(int(opened.failure().kind), int(FailureKind::ConnectionLost));
    QVERIFY2(opened.error().contains(QStringLiteral("did not answer within 1 s")),
             qPrintable(opened.error()));
    mend.join();
    db.setServerSocketHandler({});
    const Result<void> again = db.open(folder.path(), config);
    QVERIFY2(again, qPrintable(again.error()));
}

QTEST_GUILESS_MAIN(TestStalls)
#include "tst_stalls.moc"
