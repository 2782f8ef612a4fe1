#include "Display.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace belvox {

const char *const kNoDisplayMessage =
    "belvox: no display is available; use --headless to run the scheduler without a window";

namespace {

// How long a display on another host is given to accept a connection.
constexpr int kRemoteTimeoutMs = 3000;

// The socket file of a local X display, or the same name in the abstract namespace, must
// accept a connection.
bool localServerAnswers(const QByteArray &path)
{
    for (const bool abstract : {false, true}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return true;
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const int offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size());
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
        ::close(fd);
        if (connected)
            return true;
    }
    return false;
}

bool connectsWithin(const addrinfo *address, int timeoutMs)
{
    const int fd =
        ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool connected = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p = {fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::poll(&p, 1, timeoutMs) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(fd);
    return connected;
}

// An X server on another host listens on TCP port 6000 + display number.
bool remoteServerAnswers(const QString &host, int display)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray port = QByteArray::number(6000 + display);
    if (::getaddrinfo(host.toUtf8().constData(), port.constData(), &hints, &found) != 0)
        return false;
    bool answers = false;
    for (const addrinfo *a = found; a && !answers; a = a->ai_next)
        answers = connectsWithin(a, kRemoteTimeoutMs);
    ::freeaddrinfo(found);
    return answers;
}

QtMessageHandler previousHandler = nullptr;

void exitOnFatal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Qt has said why (for example "could not connect to display") in a warning before; its
    // fatal message only offers a list of platform plugins.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", kNoDisplayMessage);
        std::fflush(stderr);
        ::_exit(1);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

bool displayAvailable()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith(QStringLiteral("xcb")))
        return true;
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && platform.isEmpty())
        return true;
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return false;
    // "[host]:N[.S]", "unix:N", "tcp/host:N"; an IPv6 address in brackets.
    static const QRegularExpression form(
        QStringLiteral("^(?:tcp/|inet6?/)?(\\[[0-9A-Fa-f:.]+\\]|[^:/\\[\\]]*):(\\d+)(\\.\\d+)?$"));
    const QRegularExpressionMatch m = form.match(display);
    if (!m.hasMatch())
        return true; // a form of its own: let Qt try
    QString host = m.captured(1);
    const int number = m.captured(2).toInt();
    if (host.isEmpty() || host == QStringLiteral("unix"))
        return localServerAnswers("/tmp/.X11-unix/X" + m.captured(2).toLatin1());
    if (host.startsWith(QLatin1Char('[')))
        host = host.mid(1, host.size() - 2);
    return remoteServerAnswers(host, number);
}

NoDisplayExit::NoDisplayExit()
{
    m_previous = qInstallMessageHandler(exitOnFatal);
    previousHandler = m_previous;
}

NoDisplayExit::~NoDisplayExit()
{
    qInstallMessageHandler(m_previous);
    previousHandler = nullptr;
}

} // namespace belvox
