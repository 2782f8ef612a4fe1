#pragma once

#include <QElapsedTimer>

#include <mutex>

namespace belvox {

// A deadline for the statements of a connection used on another thread: the thread says when
// a statement begins and ends, and a watch on any thread cuts the connection's socket under a
// statement that has run too long (a server that stopped answering, a network that swallows
// what it is sent), so that the statement fails at once. Thread-safe.
class StatementDeadline
{
public:
    StatementDeadline() { m_clock.start(); }
    void begin(int socket);
    void end();
    // Cuts the connection when the statement under way began more than `ms` ago; true if cut.
    bool cutIfOverdue(int ms);
    // Cuts the connection of the statement under way, if any.
    void cutNow();
    // Whether a connection was cut since the last call (set before the cut, so that the
    // statement that fails of it finds it set).
    bool takeCut();

private:
    std::mutex m_lock;
    QElapsedTimer m_clock;
    int m_socket = -1;
    qint64 m_since = -1;
    bool m_cut = false;
};

} // namespace belvox
