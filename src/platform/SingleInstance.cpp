#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcSingleInstance, "belvox.instance")

namespace belvox {

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kConnectTimeoutMs = 1000;
constexpr int kLockTimeoutMs = 3000;
// A Unix socket path must fit in sockaddr_un (108 bytes with its terminator).
constexpr qsizetype kMaxSocketPath = 100;

} // namespace

QString SingleInstance::serverNameFor(const QString &programFolder)
{
    const QFileInfo info(programFolder);
    QString folder = info.canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(info.absoluteFilePath());
    const QByteArray hash =
        QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    const QString name = QStringLiteral("belvox-%1-%2").arg(::getuid()).arg(QLatin1String(hash));

    // The user's runtime folder is private to the user; the temporary folder is the fallback.
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QFileInfo(dir).isDir() || !QFileInfo(dir).isWritable())
        dir = QDir::tempPath();
    if (dir.size() + name.size() + 1 > kMaxSocketPath)
        dir = QStringLiteral("/tmp");
    return QDir(dir).filePath(name);
}

SingleInstance::SingleInstance(const QString &serverName, QObject *parent)
    : QObject(parent), m_name(serverName)
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isPrimary() const
{
    return m_server && m_server->isListening();
}

bool SingleInstance::tryBecomePrimary()
{
    if (isPrimary())
        return true;

    // Two starts at the same moment must not both take the socket over.
    QLockFile lock(m_name + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockTimeoutMs))
        qCWarning(lcSingleInstance) << "cannot lock" << lock.error() << "- going on without";

    if (askPrimaryToShow())
        return false;

    // Nobody answers: whatever is left at the name belongs to an instance that has ended.
    QLocalServer::removeServer(m_name);
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    }
    if (!m_server->listen(m_name)) {
        // Better to run unguarded than not to run at all.
        qCWarning(lcSingleInstance).noquote()
            << "cannot listen on" << m_name << m_server->errorString();
        return true;
    }
    qCDebug(lcSingleInstance) << "listening on" << m_server->fullServerName();
    return true;
}

bool SingleInstance::askPrimaryToShow()
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        qCDebug(lcSingleInstance) << "no running instance at" << m_name << socket.errorString();
        return false;
    }
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(kConnectTimeoutMs))
        qCWarning(lcSingleInstance)
            << "the running instance did not take the request" << socket.errorString();
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectTimeoutMs);
    qCInfo(lcSingleInstance) << "another instance runs; asked it to show its window";
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequests(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            readRequests(socket);
            socket->deleteLater();
        });
        readRequests(socket);
    }
}

void SingleInstance::readRequests(QLocalSocket *socket)
{
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine().trimmed();
        if (line == kShowRequest.trimmed())
            emit showRequested();
        else
            qCDebug(lcSingleInstance) << "unknown request" << line;
    }
}

} // namespace belvox
