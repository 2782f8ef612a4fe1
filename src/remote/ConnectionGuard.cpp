#include "ConnectionGuard.h"

#include <QLoggingCategory>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcConsole)

namespace belvox::remote {

namespace {

// What a refused request's answer says, as the page shows it.
QString refusalText(int status)
{
    switch (status) {
    case 408:
        return QStringLiteral("请求超时");
    case 411:
        return QStringLiteral("请求缺少内容长度");
    case 413:
        return QStringLiteral("请求内容过大");
    case 431:
        return QStringLiteral("请求头过大");
    default:
        return QStringLiteral("请求格式错误");
    }
}

} // namespace

// Follows one connection's bytes as HTTP/1.1 frames them (a head up to its blank line, then
// Content-Length bytes of body) without taking them: it peeks before the HTTP server reads, and
// notes after it what the server left unread.
class ConnectionWatch : public QObject
{
public:
    ConnectionWatch(ConnectionGuard &guard, QTcpSocket *socket, const QHostAddress &address,
                    std::function<void(QTcpSocket *)> ready)
        : QObject(socket), m_guard(&guard), m_socket(socket), m_address(address.toString()),
          m_ready(std::move(ready))
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &ConnectionWatch::timedOut);
        connect(socket, &QIODevice::readyRead, this, &ConnectionWatch::beforeServerReads);
        // Until the HTTP server or the WebSocket side has it, the socket is the guard's to end.
        connect(socket, &QAbstractSocket::disconnected, this, [this] {
            if (!m_handedOver && m_phase != Phase::Upgraded && m_socket)
                m_socket->deleteLater();
        });
        armIdle();
    }

    ~ConnectionWatch() override
    {
        if (m_guard)
            m_guard->released(m_address);
    }

private:
    enum class Phase { Head, Body, Upgraded, Refused };

    void armIdle() { m_timer.start(m_guard ? m_guard->limits().idleTimeoutMs : 60'000); }

    void beforeServerReads()
    {
        if (!m_socket->isOpen())
            return;
        if (m_phase == Phase::Refused) {
            m_socket->read(m_socket->bytesAvailable());
            return;
        }
        if (m_phase == Phase::Upgraded || !m_guard)
            return;
        // What the HTTP server left unread last time was looked at already.
        const qint64 available = m_socket->bytesAvailable();
        const QByteArray all = m_socket->peek(available);
        const QByteArray fresh = all.mid(qMin<qint64>(m_leftOver, all.size()));
        m_leftOver = available;
        consume(fresh);
        // Before the hand-over nothing reads: all of it stays for the HTTP server.
    }

    // The first request's head is in: the HTTP server takes the connection, with what came.
    void handOver()
    {
        m_handedOver = true;
        m_ready(m_socket);
        // After the HTTP server's own slot, which it connected as it took the socket.
        connect(m_socket, &QIODevice::readyRead, this, &ConnectionWatch::afterServerRead);
        QMetaObject::invokeMethod(
            m_socket.data(),
            [socket = m_socket] {
                if (socket && socket->bytesAvailable() > 0)
                    emit socket->readyRead();
            },
            Qt::QueuedConnection);
    }

    void afterServerRead() { m_leftOver = m_socket ? m_socket->bytesAvailable() : 0; }

    void consume(QByteArray data)
    {
        const ConnectionGuard::Limits &limits = m_guard->limits();
        while (!data.isEmpty() && m_phase != Phase::Refused && m_phase != Phase::Upgraded) {
            if (m_phase == Phase::Body) {
                const qint64 take = qMin<qint64>(m_bodyLeft, data.size());
                m_bodyLeft -= take;
                data.remove(0, take);
                if (m_bodyLeft == 0) {
                    m_phase = Phase::Head;
                    armIdle();
                }
                continue;
            }
            // The head: up to and with its blank line.
            if (m_head.isEmpty())
                m_timer.start(limits.requestTimeoutMs);
            const qsizetype before = m_head.size();
            m_head += data;
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_head.size() > limits.maxHeaderBytes)
                    return refuse(431, "Request Header Fields Too Large");
                return;
            }
            const qsizetype headLength = end + 4;
            if (headLength > limits.maxHeaderBytes)
                return refuse(431, "Request Header Fields Too Large");
            data = data.mid(headLength - before);
            const QByteArray head = m_head.left(headLength);
            m_head.clear();
            if (!startBody(head, limits))
                return;
        }
    }

    // The head is complete: what follows it.
    bool startBody(const QByteArray &head, const ConnectionGuard::Limits &limits)
    {
        qint64 length = 0;
        bool upgrade = false;
        const QList<QByteArray> lines = head.split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool ok = false;
                length = value.toLongLong(&ok);
                if (!ok || length < 0) {
                    refuse(400, "Bad Request");
                    return false;
                }
            } else if (name == "transfer-encoding") {
                refuse(411, "Length Required");
                return false;
            } else if (name == "upgrade" && value.toLower() == "websocket") {
                upgrade = true;
            }
        }
        if (length > limits.maxBodyBytes) {
            refuse(413, "Payload Too Large");
            return false;
        }
        if (upgrade) {
            // Only a connection's first request may become a WebSocket, and it goes to the
            // upgrade handler, never to the HTTP server.
            if (m_handedOver || length != 0 || !m_guard->m_upgrade) {
                refuse(400, "Bad Request");
                return false;
            }
            m_phase = Phase::Upgraded;
            m_timer.stop();
            if (!m_guard->m_upgrade(m_socket, head))
                refuse(400, "Bad Request");
            return false;
        }
        if (!m_handedOver)
            handOver();
        m_bodyLeft = length;
        m_phase = length > 0 ? Phase::Body : Phase::Head;
        if (length == 0)
            armIdle();
        return true;
    }

    void timedOut()
    {
        if (!m_socket || m_phase == Phase::Upgraded || m_phase == Phase::Refused)
            return;
        if (m_phase == Phase::Body || !m_head.isEmpty())
            return refuse(408, "Request Timeout");
        // Idle: closed without a word.
        m_phase = Phase::Refused;
        m_socket->disconnectFromHost();
    }

    void refuse(int status, const char *reason)
    {
        if (m_guard)
            m_guard->noteRefused();
        qCInfo(lcConsole).noquote()
            << "refused a request from" << m_address << ":" << status << reason;
        m_phase = Phase::Refused;
        m_timer.stop();
        // The page shows the error to the operator: in his words; the status line keeps
        // HTTP's own.
        const QByteArray body = "{\"error\":\"" + refusalText(status).toUtf8() + "\"}";
        m_socket->read(m_socket->bytesAvailable());
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                        "\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // What the client still sends is read and dropped for a moment before the close, so
        // that the close does not reset the connection before the answer was read.
        QTimer::singleShot(500, m_socket.data(), [socket = m_socket] {
            if (socket)
                socket->disconnectFromHost();
        });
    }

    QPointer<ConnectionGuard> m_guard;
    QPointer<QTcpSocket> m_socket;
    QString m_address;
    QTimer m_timer;
    Phase m_phase = Phase::Head;
    QByteArray m_head;
    qint64 m_bodyLeft = 0;
    qint64 m_leftOver = 0;
    bool m_handedOver = false;
    std::function<void(QTcpSocket *)> m_ready;
};

ConnectionGuard::ConnectionGuard(Limits limits, QObject *parent) : QObject(parent), m_limits(limits)
{
}

bool ConnectionGuard::mayAccept(const QHostAddress &address) const
{
    return m_open < m_limits.maxConnections &&
           m_perAddress.value(address.toString()) < m_limits.maxPerAddress;
}

void ConnectionGuard::watch(QTcpSocket *socket, const QHostAddress &address,
                            std::function<void(QTcpSocket *)> ready)
{
    ++m_open;
    ++m_perAddress[address.toString()];
    new ConnectionWatch(*this, socket, address, std::move(ready));
}

QTcpSocket *ReadyQueue::next()
{
    while (!m_ready.isEmpty()) {
        if (QTcpSocket *socket = m_ready.takeFirst())
            return socket;
    }
    return nullptr;
}

bool ReadyQueue::hasNext() const
{
    for (const QPointer<QTcpSocket> &socket : m_ready) {
        if (socket)
            return true;
    }
    return false;
}

void ConnectionGuard::released(const QString &address)
{
    --m_open;
    if (--m_perAddress[address] <= 0)
        m_perAddress.remove(address);
}

QHostAddress ConnectionGuard::peerOf(qintptr descriptor)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr *>(&peer));
}

void ConnectionGuard::refuseDescriptor(qintptr descriptor, int status, const char *reason)
{
    const QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] const ssize_t n =
        ::send(int(descriptor), response.constData(), size_t(response.size()), MSG_DONTWAIT);
    ::close(int(descriptor));
}

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    const QHostAddress peer = ConnectionGuard::peerOf(descriptor);
    if (!m_guard.mayAccept(peer)) {
        m_guard.noteRefused();
        ConnectionGuard::refuseDescriptor(descriptor, 503, "Service Unavailable");
        return;
    }
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    m_guard.watch(socket, peer, [this](QTcpSocket *s) { handOver(s); });
}

namespace {
// Tells the HTTP server, bound to this signal, that a connection is ready for it.
void announce(QTcpServer *server)
{
    QMetaObject::invokeMethod(server, "pendingConnectionAvailable", Qt::DirectConnection);
}
} // namespace

void GuardedTcpServer::handOver(QTcpSocket *socket)
{
    m_ready.add(socket);
    announce(this);
}

GuardedSslServer::GuardedSslServer(ConnectionGuard &guard, QObject *parent)
    : QSslServer(parent), m_guard(guard)
{
    setHandshakeTimeout(guard.limits().requestTimeoutMs);
    connect(this, &QSslServer::startedEncryptionHandshake, this, [this](QSslSocket *socket) {
        m_guard.watch(socket, m_pendingPeer, [this](QTcpSocket *s) { handOver(s); });
    });
    // Connected before the HTTP server binds, so that it runs first: the sockets QSslServer
    // queued after their handshake wait here for their first head.
    connect(this, &QTcpServer::pendingConnectionAvailable, this, &GuardedSslServer::takeHandshaken);
}

void GuardedSslServer::incomingConnection(qintptr descriptor)
{
    const QHostAddress peer = ConnectionGuard::peerOf(descriptor);
    if (!m_guard.mayAccept(peer)) {
        // No TLS yet, so no status can be said: the connection is closed.
        m_guard.noteRefused();
        ::close(int(descriptor));
        return;
    }
    m_pendingPeer = peer;
    QSslServer::incomingConnection(descriptor);
}

void GuardedSslServer::takeHandshaken()
{
    // Out of QSslServer's own queue (which would stop accepting when full); the guard hands
    // each on when its first head is in.
    while (QTcpServer::nextPendingConnection()) {
    }
}

void GuardedSslServer::handOver(QTcpSocket *socket)
{
    takeHandshaken();
    m_ready.add(socket);
    announce(this);
}

} // namespace belvox::remote
