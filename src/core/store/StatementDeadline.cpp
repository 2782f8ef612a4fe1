/*
 * Tracks, under one mutex, the socket and start time of the statement under way. begin and end
 * bracket a statement on its own thread, while cutIfOverdue or cutNow may shut the socket down
 * from any thread. m_cut then stays set until takeCut reports it.
 */
#include "StatementDeadline.h"

#include <sys/socket.h>

#include <utility>

namespace belvox {

void StatementDeadline::begin(int socket)
{
    const std::lock_guard lock(m_lock);
    m_socket = socket;
    m_since = m_clock.elapsed();
}

void StatementDeadline::end()
{
    const std::lock_guard lock(m_lock);
    m_socket = -1;
    m_since = -1;
}

bool StatementDeadline::cutIfOverdue(int ms)
{
    const std::lock_guard lock(m_lock);
    // A value of -1 in either field means no statement. For example, begun at 1000 ms with ms 500,
    // an elapsed 1400 leaves it alone and 1500 cuts it.
    if (m_socket < 0 || m_since < 0 || m_clock.elapsed() - m_since < ms)
        return false;
    m_cut = true;
    ::shutdown(m_socket, SHUT_RDWR);
    // The socket is forgotten so a second call does not shut it again; m_since waits for end.
    m_socket = -1;
    return true;
}

void StatementDeadline::cutNow()
{
    const std::lock_guard lock(m_lock);
    if (m_socket >= 0) {
        m_cut = true;
        ::shutdown(m_socket, SHUT_RDWR);
    }
    m_socket = -1;
}

bool StatementDeadline::takeCut()
{
    const std::lock_guard lock(m_lock);
    return std::exchange(m_cut, false);
}

} // namespace belvox
