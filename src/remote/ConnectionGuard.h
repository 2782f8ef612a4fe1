#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace belvox::remote {

// Stands in front of the HTTP server, on every connection: how many connections there are in
// all and from one address, how long a request's head may be and how long it may take to
// arrive, how large a body may be, and how long a connection may sit idle. A request over a
// limit is answered with its status (413, 431, 408, 411, 400) and the connection closed before
// the HTTP server has seen a byte of it.
//
// A connection reaches the HTTP server only once its first request's head has arrived whole:
// one whose first request asks for a WebSocket goes to the upgrade handler instead, and never
// to the HTTP server (which would read its handshake as well).
class ConnectionGuard : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        int maxConnections = 400;
        int maxPerAddress = 64;
        int maxHeaderBytes = 16 * 1024;
        qint64 maxBodyBytes = 64 * 1024;
        // From a request's first byte to the end of its head, and to the end of its body.
        int requestTimeoutMs = 10'000;
        // A connection that sends nothing for this long is closed.
        int idleTimeoutMs = 60'000;
    };

    // Takes a connection whose first request asks to become a WebSocket: called with the
    // request's head, its bytes still unread on the socket; true when the socket was taken.
    using UpgradeHandler = std::function<bool(QTcpSocket *socket, const QByteArray &head)>;

    explicit ConnectionGuard(Limits limits, QObject *parent = nullptr);

    void setUpgradeHandler(UpgradeHandler handler) { m_upgrade = std::move(handler); }

    // Whether a connection from this address may be taken now.
    bool mayAccept(const QHostAddress &address) const;
    // Watches a socket that was taken; `ready` hands it to the HTTP server once its first
    // request's head is in. The count goes down when the socket is destroyed.
    void watch(QTcpSocket *socket, const QHostAddress &address,
               std::function<void(QTcpSocket *)> ready);

    int open() const { return m_open; }
    int refused() const { return m_refused; }
    const Limits &limits() const { return m_limits; }
    void noteRefused() { ++m_refused; }

    // The peer of a socket descriptor not yet wrapped in a socket.
    static QHostAddress peerOf(qintptr descriptor);
    // Writes a short response with its status on a bare descriptor and closes it.
    static void refuseDescriptor(qintptr descriptor, int status, const char *reason);

private:
    friend class ConnectionWatch;
    void released(const QString &address);

    Limits m_limits;
    int m_open = 0;
    int m_refused = 0;
    QHash<QString, int> m_perAddress;
    UpgradeHandler m_upgrade;
};

// Hands the HTTP server (through the virtual pending-connection calls it uses) only the
// connections the guard let through.
class ReadyQueue
{
public:
    void add(QTcpSocket *socket) { m_ready.append(socket); }
    QTcpSocket *next();
    bool hasNext() const;

private:
    QList<QPointer<QTcpSocket>> m_ready;
};

// A plain listening socket behind the guard (127.0.0.1 only).
class GuardedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    GuardedTcpServer(ConnectionGuard &guard, QObject *parent = nullptr)
        : QTcpServer(parent), m_guard(guard)
    {
    }

    bool hasPendingConnections() const override { return m_ready.hasNext(); }
    QTcpSocket *nextPendingConnection() override { return m_ready.next(); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void handOver(QTcpSocket *socket);

    ConnectionGuard &m_guard;
    ReadyQueue m_ready;
};

// A TLS listening socket behind the guard.
class GuardedSslServer : public QSslServer
{
    Q_OBJECT
public:
    GuardedSslServer(ConnectionGuard &guard, QObject *parent = nullptr);

    bool hasPendingConnections() const override { return m_ready.hasNext(); }
    QTcpSocket *nextPendingConnection() override { return m_ready.next(); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void handOver(QTcpSocket *socket);
    void takeHandshaken();

    ConnectionGuard &m_guard;
    QHostAddress m_pendingPeer;
    ReadyQueue m_ready;
};

} // namespace belvox::remote
