// The headless program as a systemd service: the notification protocol against a datagram
// socket of the test (READY, STATUS, WATCHDOG, STOPPING), watchdog signs of life that stop
// when the scheduler's thread is held, messages into the journal with their priorities, a
// new service folder given the delivered database, and the units as systemd-analyze reads
// them.
#include "FakeClock.h"
#include "FakeProgrammePlayer.h"
#include "FakePrompts.h"
#include "ProgramRun.h"
#include "SystemdSupervisor.h"
#include "TestDb.h"
#include "TodayStores.h"

#include "events/EventHub.h"
#include "scheduler/AsRunLog.h"
#include "scheduler/DayBuilder.h"
#include "scheduler/Scheduler.h"
#include "scheduler/TodayHeader.h"
#include "store/Settings.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace belvox;
using namespace belvox::test;

namespace {

// The socket a service manager listens on: every datagram that arrives, with the time it
// came, read on a thread of its own (so that it hears while the test's main thread is held).
class NotifySocket
{
public:
    struct Message
    {
        qint64 atMs;
        QByteArray text;
    };

    NotifySocket() : m_path(m_dir.filePath("notify"))
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(m_path);
        std::memcpy(address.sun_path, name.constData(),
                    std::min<size_t>(name.size(), sizeof address.sun_path - 1));
        m_ok =
            m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        timeval timeout = {0, 50000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        m_clock.start();
        m_reader = std::thread([this] {
            char buffer[4096];
            while (!m_stop) {
                const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    const std::lock_guard lock(m_mutex);
                    m_messages.push_back({m_clock.elapsed(), QByteArray(buffer, n)});
                }
            }
        });
    }
    ~NotifySocket()
    {
        m_stop = true;
        m_reader.join();
        ::close(m_fd);
    }

    bool isValid() const { return m_ok; }
    QString path() const { return m_path; }
    qint64 nowMs() const { return m_clock.elapsed(); }

    QList<Message> messages() const
    {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }
    // The texts of the messages that hold a line, from a time on.
    QList<qint64> times(const QByteArray &line, qint64 fromMs = 0) const
    {
        QList<qint64> out;
        for (const Message &m : messages()) {
            if (m.atMs >= fromMs && m.text.split('\n').contains(line))
                out << m.atMs;
        }
        return out;
    }
    QStringList statuses() const
    {
        QStringList out;
        for (const Message &m : messages()) {
            for (const QByteArray &l : m.text.split('\n')) {
                if (l.startsWith("STATUS="))
                    out << QString::fromUtf8(l.mid(7));
            }
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
    bool m_ok = false;
    QElapsedTimer m_clock;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
    std::thread m_reader;
};

// Sets the variables systemd gives a service for as long as it lives.
struct ServiceEnvironment
{
    ServiceEnvironment(const QString &socket, qint64 watchdogUs)
    {
        qputenv("NOTIFY_SOCKET", QFile::encodeName(socket));
        if (watchdogUs > 0)
            qputenv("WATCHDOG_USEC", QByteArray::number(watchdogUs));
        qunsetenv("WATCHDOG_PID");
    }
    ~ServiceEnvironment()
    {
        qunsetenv("NOTIFY_SOCKET");
        qunsetenv("WATCHDOG_USEC");
    }
};

// A scheduler with its real timers over an empty day: only its ticks run.
struct TickingScheduler : SiteFolder, TodayStores
{
    TickingScheduler() : SiteFolder(Engine::SQLite)
    {
        log.follow(events);
        if (!folder.open(db))
            qFatal("cannot open the test database");
    }
    FakeClock clock;
    FakeProgrammePlayer player{clock};
    FakePrompts prompts;
    TodayHeader header{clock};
    Settings settings{Settings::iniPath(folder.path())};
    EventHub events{clock};
    AsRunLog log{folder.path(), clock};
    DayBuilder days{{clock, today, holidays, plan, settings, player, prompts, events, header}};
    Scheduler scheduler{{clock, today, days, settings, player, events, header}};
};

// The shell's command line of a unit's ExecStart, read from the template in the sources.
QString unitTemplate(const QString &name)
{
    return QDir(qEnvironmentVariable("BELVOX_SOURCE_DIR"))
        .filePath(QStringLiteral("resources/systemd/%1.in").arg(name));
}

} // namespace

class TestService : public QObject
{
    Q_OBJECT
private slots:
    void notificationProtocol();
    void outsideAServiceNothingIsSent();
    void signsOfLifeStopWhileTheSchedulerIsHeld();
    void headlessProgramAsAService();
    void newServiceFolderGetsTheDeliveredDatabase();
    void unitsAndManPageVerify_data();
    void unitsAndManPageVerify();
};

void TestService::notificationProtocol()
{
    NotifySocket manager;
    QVERIFY(manager.isValid());
    // A watchdog of 400 ms: signs of life at most every 100 ms.
    const ServiceEnvironment env(manager.path(), 400000);
    SystemdSupervisor supervisor;
    QVERIFY(supervisor.isSupervised());
    QCOMPARE(supervisor.watchdogMs(), 400);
    // Children of the program (a sound server it may start) do not inherit the watchdog.
    QVERIFY(!qEnvironmentVariableIsSet("WATCHDOG_USEC"));

    supervisor.ready(QStringLiteral("下一个节目：08:00:00 早操（作息）"));
    supervisor.setStatus(QStringLiteral("下一个节目：08:00:00 早操（作息）")); // the same: not sent
    supervisor.alive(); // right after READY's own: not sent
    supervisor.setStatus(QStringLiteral("正在播放：08:00:00 早操（作息），到 08:20:00 结束"));
    QTest::qWait(120);
    supervisor.alive();
    supervisor.alive();
    supervisor.stopping();
    QTRY_COMPARE(manager.messages().size(), 5);
    QList<QByteArray> texts;
    for (const NotifySocket::Message &m : manager.messages())
        texts << m.text;
    QCOMPARE(texts, (QList<QByteArray>{
                        "READY=1\nSTATUS=下一个节目：08:00:00 早操（作息）",
                        "WATCHDOG=1",
                        "STATUS=正在播放：08:00:00 早操（作息），到 08:20:00 结束",
                        "WATCHDOG=1",
                        "STOPPING=1\nSTATUS=正在退出",
                    }));
}

void TestService::outsideAServiceNothingIsSent()
{
    NotifySocket manager;
    qunsetenv("NOTIFY_SOCKET");
    qputenv("WATCHDOG_USEC", "400000");
    SystemdSupervisor supervisor;
    qunsetenv("WATCHDOG_USEC");
    QVERIFY(!supervisor.isSupervised());
    supervisor.ready(QStringLiteral("x"));
    supervisor.alive();
    supervisor.stopping();
    QTest::qWait(100);
    QVERIFY(manager.messages().isEmpty());
}

// The signs of life come from the scheduler's ticks on its own thread: while that thread is
// held (a hung database call, a blocked device), none come, and systemd restarts the service
// once WatchdogSec has passed.
void TestService::signsOfLifeStopWhileTheSchedulerIsHeld()
{
    NotifySocket manager;
    QVERIFY(manager.isValid());
    const ServiceEnvironment env(manager.path(), 2000000);
    SystemdSupervisor supervisor;
    TickingScheduler rig;
    rig.scheduler.setSupervisor(&supervisor);
    rig.scheduler.start();
    supervisor.ready(rig.scheduler.statusLine());

    // Running: the start tick (every 1.5 s) and the day tick vouch for the scheduler.
    QTest::qWait(4000);
    const qint64 heldFrom = manager.nowMs();
    QVERIFY2(manager.times("WATCHDOG=1").size() >= 2,
             qPrintable(QString::number(manager.times("WATCHDOG=1").size())));

    // Held for longer than the watchdog: not one sign of life meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    const qint64 heldUntil = manager.nowMs();
    QTest::qWait(50); // the reader's last datagrams
    for (const qint64 at : manager.times("WATCHDOG=1", heldFrom))
        QVERIFY2(
            at >= heldUntil,
            qPrintable(QStringLiteral("a sign of life %1 ms into the hold").arg(at - heldFrom)));

    // Let go, the ticks vouch again.
    QTRY_VERIFY_WITH_TIMEOUT(!manager.times("WATCHDOG=1", heldUntil).isEmpty(), 3000);
    QCOMPARE(manager.statuses(), QStringList{"今天没有要播放的节目了"});
}

// The program itself, started as systemd starts the system unit: READY once its start-up run
// is done, with the next programme as the status; signs of life that stop when the process
// is stopped (SIGSTOP) and come back after; STOPPING and an orderly end on SIGTERM; messages
// on standard error with the journal's priorities.
void TestService::headlessProgramAsAService()
{
    NotifySocket manager;
    QVERIFY(manager.isValid());
    TestFolder folder;
    folder.setAllDays(QStringLiteral("作息"));
    const QDateTime now = QDateTime::currentDateTime();
    const QTime start = wholeSecondsAfter(now, 3600);
    if (start < now.time())
        QSKIP("too close to midnight");
    folder.addProgramme(QStringLiteral("作息"), QStringLiteral("上课铃"), start, start.addSecs(10));
    writeIni(folder);

    QTemporaryDir dir;
    const QString errPath = dir.filePath("stderr");
    {
        QFile touch(errPath);
        QVERIFY(touch.open(QIODevice::WriteOnly));
    }
    struct stat st = {};
    QVERIFY(::stat(QFile::encodeName(errPath).constData(), &st) == 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTIFY_SOCKET", manager.path());
    env.insert("WATCHDOG_USEC", "2000000");
    env.insert("JOURNAL_STREAM", QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(errPath, QIODevice::Append);
    p.start(belvoxProgram(), {"--headless", "--no-poweroff", "--data-dir", folder.path(),
                              "--audio-sink", "fakesink"});
    QVERIFY(p.waitForStarted());

    QTRY_VERIFY_WITH_TIMEOUT(!manager.times("READY=1").isEmpty(), 20000);
    QCOMPARE(manager.statuses().first(),
             QStringLiteral("下一个节目：%1 上课铃（作息）").arg(start.toString("HH:mm:ss")));
    // Today's schedule was built before READY.
    QVERIFY(csvLines(folder.path()).join('\n').contains(",rebuild,"));
    QTRY_VERIFY_WITH_TIMEOUT(manager.times("WATCHDOG=1").size() >= 3, 10000);

    ::kill(pid_t(p.processId()), SIGSTOP);
    const qint64 stoppedAt = manager.nowMs();
    QTest::qWait(3000);
    const qint64 continuedAt = manager.nowMs();
    ::kill(pid_t(p.processId()), SIGCONT);
    for (const qint64 at : manager.times("WATCHDOG=1", stoppedAt + 100))
        QVERIFY(at >= continuedAt);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.times("WATCHDOG=1", continuedAt).isEmpty(), 5000);

    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QTRY_VERIFY(!manager.times("STOPPING=1").isEmpty());
    QVERIFY(csvLines(folder.path()).last().contains(",shutdown,"));

    // Into the journal, each line with its priority and without a time of its own.
    const QString err = QString::fromUtf8(fileBytes(errPath));
    QVERIFY2(err.contains(QRegularExpression("^<6>belvox\\.asrun: rebuild ",
                                             QRegularExpression::MultilineOption)),
             qPrintable(err));
    QVERIFY2(err.contains(QRegularExpression("^<6>belvox\\.service: run as a service; watchdog "
                                             "2000 ms$",
                                             QRegularExpression::MultilineOption)),
             qPrintable(err));
    QVERIFY2(!err.contains(
                 QRegularExpression("^\\d{4}-\\d{2}-\\d{2} ", QRegularExpression::MultilineOption)),
             qPrintable(err));
}

// The system unit's folder, /var/lib/belvox, is made empty by systemd: the first start gives
// it the delivered database and its chime. A folder that holds anything else is never filled
// up (a lost database is a data error, not a fresh start).
void TestService::newServiceFolderGetsTheDeliveredDatabase()
{
    QTemporaryDir state;
    QProcess p;
    p.start(belvoxProgram(), {"--headless", "--no-poweroff", "--data-dir", state.path(),
                              "--audio-sink", "fakesink"});
    QVERIFY(p.waitForStarted());
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("running headless") ||
                                 p.state() != QProcess::Running,
                             20000);
    QVERIFY2(p.state() == QProcess::Running, err.constData());
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(err.contains("a new program folder"), err.constData());
    QCOMPARE(fileBytes(state.filePath("dat/qrtDemo.db")).left(16),
             QByteArray("SQLite format 3\0", 16));
    QCOMPARE(fileBytes(state.filePath("dat/chime.wav")),
             fileBytes(QDir(qEnvironmentVariable("BELVOX_BIN_DIR")).filePath("dat/chime.wav")));
    QCOMPARE(QFile::permissions(state.filePath("dat/qrtDemo.db")),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    QTemporaryDir used;
    QFile ini(QDir(used.path()).filePath("belvox.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Judge]\nstrrqr=2026-01-01\n");
    ini.close();
    const Run r = runBelvox({"--headless", "--data-dir", used.path(), "--audio-sink", "fakesink"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("data error"), qPrintable(r.err));
    QVERIFY(!QFile::exists(QDir(used.path()).filePath("dat/qrtDemo.db")));
}

void TestService::unitsAndManPageVerify_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("user");
    QTest::newRow("system unit") << "belvox.service" << false;
    QTest::newRow("user unit") << "belvox-user.service" << true;
}

// systemd-analyze reads the units as systemd would load them (without a running systemd):
// every key known, the program there, its man page found.
void TestService::unitsAndManPageVerify()
{
    QFETCH(QString, unit);
    QFETCH(bool, user);
    const QString binDir = qEnvironmentVariable("BELVOX_BIN_DIR");
    QFile in(unitTemplate(unit));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray text = in.readAll();
    QVERIFY(text.contains("ExecStart=@BINDIR@/belvox --headless"));
    QVERIFY(text.contains("Type=notify") && text.contains("WatchdogSec="));
    text.replace("@BINDIR@", QFile::encodeName(binDir));
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("runtime"));
    QFile::setPermissions(dir.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile out(dir.filePath("belvox.service"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(text);
    out.close();

    QProcess verify;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The man page as the build made it.
    env.insert("MANPATH", QDir(binDir).filePath("../share/man"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    verify.setProcessEnvironment(env);
    verify.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args;
    if (user)
        args << "--user";
    args << "verify" << out.fileName();
    verify.start("systemd-analyze", args);
    QVERIFY2(verify.waitForFinished(60000), "systemd-analyze did not finish");
    const QString said = QString::fromUtf8(verify.readAll());
    QVERIFY2(verify.exitStatus() == QProcess::NormalExit && verify.exitCode() == 0,
             qPrintable(said));
    // A key systemd does not know is only a warning: none at all.
    QVERIFY2(said.trimmed().isEmpty(), qPrintable(said));

    // The man page renders without a warning.
    QProcess man;
    man.setProcessEnvironment(env);
    man.start("man", {"--warnings", "-E", "UTF-8", "-l",
                      QDir(binDir).filePath("../share/man/man1/belvox.1")});
    QVERIFY(man.waitForFinished(60000));
    QCOMPARE(man.exitCode(), 0);
    QVERIFY2(man.readAllStandardError().isEmpty(), "man warned");
    QVERIFY(man.readAllStandardOutput().contains("EXIT STATUS"));
}

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
