#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace belvox {

// One Belvox per program folder, with or without a window. The first start takes an exclusive
// lock on "belvox.lock" in the folder and writes its pid and mode there. The lock is the
// kernel's (flock): it goes with the process however the process ends, so a crash never
// leaves the folder locked, and two live processes can never both hold it. A start with a
// window also listens on a local socket, so that a later start with a window can ask it to
// come forward instead of refusing.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Window, Headless };
    enum class Claim {
        // This process holds the folder (and, with a window, listens for later starts).
        Primary,
        // Another start with a window holds the folder and was asked to show its window.
        ShownOther,
        // Another process holds the folder: holderPid(), holderMode().
        HeldByOther,
        // The lock file cannot be made or locked: errorString().
        Failed,
    };

    // "belvox.lock" in the program folder.
    static QString lockFilePath(const QString &programFolder);
    // The socket for this user and program folder: two data folders may run side by side.
    static QString serverNameFor(const QString &programFolder);

    SingleInstance(const QString &programFolder, Mode mode, QObject *parent = nullptr);
    // Lets the folder go.
    ~SingleInstance() override;

    Claim acquire();
    bool isPrimary() const { return m_lockFd >= 0; }

    // Who holds the folder after HeldByOther or ShownOther: 0 when it could not be told.
    qint64 holderPid() const { return m_holderPid; }
    // "window", "headless", or empty when it could not be told.
    QString holderMode() const { return m_holderMode; }
    // The computer the holder runs on.
    QString holderHost() const { return m_holderHost; }
    QString errorString() const { return m_error; }

    // The socket name used to reach a window; serverNameFor() unless set (tests).
    void setServerName(const QString &name) { m_serverName = name; }
    QString serverName() const { return m_serverName; }

signals:
    // A later start asked this instance to show its window.
    void showRequested();

private:
    void readHolder(int fd);
    bool holderSeenAlive() const;
    bool askHolderToShow();
    void listen();
    void acceptConnections();
    void readRequests(QLocalSocket *socket);

    QString m_folder;
    Mode m_mode;
    QString m_serverName;
    int m_lockFd = -1;
    qint64 m_holderPid = 0;
    QString m_holderMode;
    QString m_holderHost;
    QString m_error;
    QLocalServer *m_server = nullptr;
};

} // namespace belvox
