#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSingleInstance, "belvox.instance")

namespace belvox {

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kConnectTimeoutMs = 1000;
// How long a later start waits for the holder to write who it is, and for a window that has
// just taken the folder to listen.
constexpr int kHolderWaitMs = 2000;
constexpr int kShowWaitMs = 5000;

QString modeName(SingleInstance::Mode mode)
{
    return mode == SingleInstance::Mode::Window ? QStringLiteral("window")
                                                : QStringLiteral("headless");
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool processAlive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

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

SingleInstance::SingleInstance(const QString &programFolder, Mode mode, QObject *parent)
    : QObject(parent), m_folder(programFolder), m_mode(mode),
      m_serverName(serverNameFor(programFolder))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0) {
        // Nobody is named as holder once the lock goes with the descriptor.
        [[maybe_unused]] const int truncated = ::ftruncate(m_lockFd, 0);
        ::close(m_lockFd);
    }
}

QString SingleInstance::lockFilePath(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("belvox.lock"));
}

SingleInstance::Claim SingleInstance::acquire()
{
    if (isPrimary())
        return Claim::Primary;
    m_holderPid = 0;
    m_holderMode.clear();
    m_holderHost.clear();
    m_error.clear();

    const QString path = lockFilePath(m_folder);
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        m_error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), systemError());
        return Claim::Failed;
    }

    // The lock is tried again while the holder is seen to go away (it may have ended between
    // our try and our look at who it was).
    const QDeadlineTimer deadline(kHolderWaitMs);
    while (true) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const QByteArray holder = QStringLiteral("%1 %2 %3\n")
                                          .arg(::getpid())
                                          .arg(modeName(m_mode), QSysInfo::machineHostName())
                                          .toUtf8();
            if (::ftruncate(fd, 0) != 0 ||
                ::pwrite(fd, holder.constData(), size_t(holder.size()), 0) != holder.size())
                qCWarning(lcSingleInstance).noquote()
                    << "cannot write the holder into" << path << systemError();
            m_lockFd = fd;
            if (m_mode == Mode::Window)
                listen();
            qCDebug(lcSingleInstance) << "holding" << path;
            return Claim::Primary;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            m_error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), systemError());
            ::close(fd);
            return Claim::Failed;
        }
        readHolder(fd);
        if (holderSeenAlive() || deadline.hasExpired())
            break;
        QThread::msleep(50);
    }
    ::close(fd);

    if (m_mode == Mode::Window && m_holderMode != modeName(Mode::Headless) && askHolderToShow())
        return Claim::ShownOther;
    return Claim::HeldByOther;
}

// The holder writes "pid mode host" right after it takes the lock.
void SingleInstance::readHolder(int fd)
{
    char buffer[256] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    const QStringList fields =
        QString::fromUtf8(buffer, n > 0 ? n : 0).trimmed().split(QLatin1Char(' '));
    m_holderPid = fields.value(0).toLongLong();
    m_holderMode = fields.value(1);
    m_holderHost = fields.value(2);
}

bool SingleInstance::holderSeenAlive() const
{
    // A holder on another computer (a shared folder) cannot be looked at from here.
    if (!m_holderHost.isEmpty() && m_holderHost != QSysInfo::machineHostName())
        return m_holderPid > 0;
    return processAlive(m_holderPid);
}

bool SingleInstance::askHolderToShow()
{
    // A window that has just taken the folder may not listen yet.
    const QDeadlineTimer deadline(kShowWaitMs);
    QLocalSocket socket;
    while (true) {
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(kConnectTimeoutMs))
            break;
        qCDebug(lcSingleInstance) << "no window listens at" << m_serverName << socket.errorString();
        socket.abort();
        if (deadline.hasExpired() || !holderSeenAlive())
            return false;
        QThread::msleep(100);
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

void SingleInstance::listen()
{
    // The folder is ours, so whatever is left at the name belongs to an instance that ended.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    if (!m_server->listen(m_serverName)) {
        // The folder stays guarded; only a later window start cannot bring this one forward.
        qCWarning(lcSingleInstance).noquote()
            << "cannot listen on" << m_serverName << m_server->errorString();
        return;
    }
    qCDebug(lcSingleInstance) << "listening on" << m_server->fullServerName();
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
