/*
 * Makes database stalls from outside the program and lets them go again. BlackHoleRelay runs a
 * thread that accepts clients on a loopback port and copies bytes between each client and its own
 * connection to the server port; while swallowing, it reads the bytes and drops them. Stall::hold
 * picks a mechanism by kind: a lock held by a connection on a thread of its own, backends stopped
 * with SIGSTOP under a watch thread and a forked guard, a server that refuses and ends
 * connections, or the relay swallowing. Stall::release wakes every waiter through m_letGo and the
 * condition variable, joins the threads and undoes each effect. The destructor calls release too,
 * and a second call finds nothing left to undo.
 */
#include "ServerStalls.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtDebug>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <vector>

namespace belvox::test {

BlackHoleRelay::BlackHoleRelay(int serverPort) : m_serverPort(serverPort)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address has port zero, so the kernel picks a free port, which getsockname reads back
    // into m_port. On any failure the constructor returns with m_port 0 and no thread running.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    // The pipe wakes the thread's blocking poll: the destructor writes one byte to it so that
    // run() leaves its loop.
    if (::pipe(m_wake) != 0)
        return;
    m_thread = std::thread([this] { run(); });
}

BlackHoleRelay::~BlackHoleRelay()
{
    // The thread is joined only when it started; descriptors still at -1 after a failed
    // constructor are skipped.
    if (m_thread.joinable()) {
        (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
    }
    for (int fd : {m_listener, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void BlackHoleRelay::run()
{
    // Pairs of sockets: what comes in on one goes out on the other.
    std::vector<std::pair<int, int>> pairs;
    for (;;) {
        // The wake pipe is entry 0 and the listener entry 1, so pair i sits at 2 + 2i (client) and
        // 3 + 2i (server). The list is rebuilt each round because pairs come and go.
        std::vector<pollfd> polled{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const auto &[a, b] : pairs) {
            polled.push_back({a, POLLIN, 0});
            polled.push_back({b, POLLIN, 0});
        }
        // Waits without a timeout; any poll error, EINTR included, ends the relay.
        if (::poll(polled.data(), polled.size(), -1) < 0)
            break;
        if (polled[0].revents)
            break;
        // Only the pairs polled above have results; one accepted now waits for the next poll.
        const std::size_t polledPairs = pairs.size();
        if (polled[1].revents & POLLIN) {
            // Each client gets an upstream connection of its own, made with a blocking connect on
            // this thread. If either socket or the connect fails, both are closed, so the client
            // sees its connection end.
            const int client = ::accept(m_listener, nullptr, nullptr);
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(quint16(m_serverPort));
            if (client >= 0 && server >= 0 &&
                ::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
                pairs.emplace_back(client, server);
            } else {
                if (client >= 0)
                    ::close(client);
                if (server >= 0)
                    ::close(server);
            }
        }
        // Pairs accepted this round go in first, untouched; the polled pairs follow unless one of
        // their sides ended.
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
                // A read of zero or an error on either side closes both sockets. While swallowing,
                // the bytes are still read, so the kernel keeps taking them, but nothing reaches
                // the other side.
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
    // Closing every pair on shutdown ends each connection the program made through the relay.
    for (const auto &[a, b] : pairs) {
        ::close(a);
        ::close(b);
    }
}

QSqlDatabase serverConnection(const DatabaseConfig &config, const QString &name,
                              const QString &database)
{
    // Registers a named QPSQL connection. The caller opens it and removes it by the same name once
    // every handle is gone.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(config.host);
    db.setPort(config.port);
    db.setUserName(config.user);
    db.setPassword(config.password);
    db.setDatabaseName(database);
    return db;
}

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

Stall::Stall(StallKind kind, TestFolder &folder, BlackHoleRelay *relay)
    : m_kind(kind), m_folder(folder), m_relay(relay)
{
}

bool Stall::hold()
{
    switch (m_kind) {
    case StallKind::FileLocked:
    case StallKind::TableLocked:
        return holdLockOnThread();
    case StallKind::BackendsStopped: {
        // Only the backends of the site's database whose application_name is belvox are picked.
        const QVariantList pids = onMaintenanceDatabase(
            m_folder, QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = "
                                     "'%1' AND application_name = 'belvox'")
                          .arg(m_folder.config().name));
        for (const QVariant &pid : pids)
            m_stopped << pid.toInt();
        // The guard is forked before the first SIGSTOP. Pids that kill refuses are dropped from
        // the list, and hold() succeeds only when at least one backend was stopped.
        startGuard();
        for (auto pid = m_stopped.begin(); pid != m_stopped.end();) {
            if (::kill(*pid, SIGSTOP) == 0)
                ++pid;
            else
                pid = m_stopped.erase(pid);
        }
        startWatch();
        return !m_stopped.isEmpty();
    }
    case StallKind::ServerGone:
        // New connections are refused first, so a terminated backend cannot be replaced by a
        // reconnect. Each pg_terminate_backend waits up to 10000 ms for its backend to end. m_held
        // tells release() to allow connections again.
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
        // Without a relay nothing can swallow the packets, so the stall reports that it does not
        // hold.
        if (!m_relay)
            return false;
        m_relay->swallow(true);
        return true;
    }
    return false;
}

bool Stall::release()
{
    {
        // m_letGo is set under m_lock so that neither waiting thread misses it between its check
        // and its wait; notify_all then wakes the watch and the holder together.
        const std::lock_guard lock(m_lock);
        m_letGo = true;
    }
    m_wake.notify_all();
    if (m_holder.joinable())
        m_holder.join();
    if (m_watch.joinable())
        m_watch.join();
    // The backends are resumed here as well. Closing the guard's pipe then lets the guard exit, so
    // waitpid can reap it.
    for (int pid : std::as_const(m_stopped))
        ::kill(pid, SIGCONT);
    m_stopped.clear();
    if (m_guard > 0) {
        ::close(m_guardPipe);
        ::waitpid(m_guard, nullptr, 0);
        m_guard = -1;
        m_guardPipe = -1;
    }
    if (m_relay)
        m_relay->swallow(false);
    if (m_kind == StallKind::ServerGone && m_held) {
        onMaintenanceDatabase(m_folder, QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS "
                                                       "true")
                                            .arg(m_folder.config().name));
        m_held = false;
    }
    // True when a 60-second wait ran out before this call, so the program was kept waiting the
    // whole time.
    return m_watchLetGo;
}

void Stall::startWatch()
{
    m_watch = std::thread([this] {
        std::unique_lock lock(m_lock);
        // The wait returns false only on a timeout with m_letGo still unset; the watch then
        // resumes the backends itself and records that it did. m_stopped is read under m_lock, and
        // release() clears it only after joining this thread.
        if (!m_wake.wait_for(lock, kLongest, [this] { return m_letGo; })) {
            m_watchLetGo = true;
            for (int pid : std::as_const(m_stopped))
                ::kill(pid, SIGCONT);
        }
    });
}

void Stall::startGuard()
{
    // The guard waits for the end of a pipe whose other end only this process holds: closed
    // by release(), or by the kernel when this process dies, it resumes the backends.
    int pipe[2];
    // No guard is made when nothing was stopped or the pipe cannot be created.
    if (m_stopped.isEmpty() || ::pipe(pipe) != 0)
        return;
    const std::vector<pid_t> stopped(m_stopped.cbegin(), m_stopped.cend());
    const pid_t guard = ::fork();
    if (guard == 0) {
        // Nothing but system calls here: the other threads were not copied. The guard keeps
        // no copy of the test's sockets, so that one the test closes is closed.
        if (pipe[0] != 3)
            ::dup2(pipe[0], 3);
        ::close_range(4, ~0U, 0);
        char c;
        // The read returns once the last write end closes or it fails; EINTR is retried so that a
        // signal does not resume the backends early.
        while (::read(3, &c, 1) < 0 && errno == EINTR) {
        }
        // _exit leaves without running the exit handlers or flushing the buffers the child
        // inherited.
        for (const pid_t pid : stopped)
            ::kill(pid, SIGCONT);
        ::_exit(0);
    }
    ::close(pipe[0]);
    // A failed fork leaves no guard, so the write end is closed as well.
    if (guard < 0) {
        ::close(pipe[1]);
        return;
    }
    m_guard = guard;
    m_guardPipe = pipe[1];
}

bool Stall::holdLockOnThread()
{
    std::promise<bool> locked;
    std::future<bool> isLocked = locked.get_future();
    // The promise carries whether the lock was taken; hold() blocks on it, so it returns only once
    // the lock holds or has failed.
    m_holder = std::thread([this, &locked] {
        const QString name = QStringLiteral("stall-holder");
        {
            QSqlDatabase db;
            QStringList statements;
            // For the SQLite file, the transaction begins EXCLUSIVE and writes to b_sjbjr; on the
            // server, a plain transaction locks the table.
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
                // Statements run in order and stop at the first failure, whose error is logged; a
                // failed open runs none of them.
                if (ok && !q.exec(statement)) {
                    qWarning() << statement << q.lastError().text();
                    ok = false;
                }
            }
            locked.set_value(ok);
            {
                std::unique_lock lock(m_lock);
                // The lock is held until release() or for at most 60 seconds; a timeout records
                // that the watch let go.
                if (!m_wake.wait_for(lock, kLongest, [this] { return m_letGo; }))
                    m_watchLetGo = true;
            }
            // COMMIT ends the transaction and frees the lock; the scope then drops the handle and
            // the query before removeDatabase.
            q.exec(QStringLiteral("COMMIT"));
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    });
    return isLocked.get();
}

} // namespace belvox::test
