#pragma once

// Ways a database stops answering the program for a while, made by the test from outside the
// program's thread, and let go again.
#include "TestDb.h"

#include <QList>
#include <QSqlDatabase>
#include <QVariantList>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace belvox::test {

// A TCP relay to the test server that can stop passing anything on while it goes on taking
// what it is sent: a network that swallows the packets, the kernel still acknowledging them.
class BlackHoleRelay
{
public:
    explicit BlackHoleRelay(int serverPort);
    ~BlackHoleRelay();
    BlackHoleRelay(const BlackHoleRelay &) = delete;
    BlackHoleRelay &operator=(const BlackHoleRelay &) = delete;

    int port() const { return m_port; }
    void swallow(bool on) { m_swallow = on; }

private:
    void run();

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

// A connection of the test's own to a database of the server `config` names (not opened).
QSqlDatabase serverConnection(const DatabaseConfig &config, const QString &name,
                              const QString &database);

// Runs a statement on the server's maintenance database; the first value of each row.
QVariantList onMaintenanceDatabase(const TestFolder &folder, const QString &sql);

// A stall made and let go: by the test, or by the watch after a minute, so that a program
// that waited for the database goes on in the end and the test sees that it had to wait.
// Backends stopped are let go on release, when the stall is destroyed (a test that fails on
// the way), and by a guard process of their own should the test's process die with them
// stopped.
class Stall
{
public:
    Stall(StallKind kind, TestFolder &folder, BlackHoleRelay *relay = nullptr);
    ~Stall() { release(); }
    Stall(const Stall &) = delete;
    Stall &operator=(const Stall &) = delete;

    StallKind kind() const { return m_kind; }
    // Makes the stall; true once it holds.
    bool hold();
    // Lets go; whether the watch had let go already.
    bool release();

private:
    static constexpr auto kLongest = std::chrono::seconds(60);

    void startWatch();
    // Resumes the stopped backends should this process end before release().
    void startGuard();
    // The lock is held by a connection of a thread of its own, which commits once let go.
    bool holdLockOnThread();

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
    pid_t m_guard = -1;
    int m_guardPipe = -1;
};

} // namespace belvox::test
