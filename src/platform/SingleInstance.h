#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace belvox {

// Lets one instance run per user and program folder. The first start listens on a local
// socket; a later start connects to it, asks it to show its window and learns that it must end.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // The socket for this user and program folder: two data folders may run side by side.
    static QString serverNameFor(const QString &programFolder);

    explicit SingleInstance(const QString &serverName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // true: this is the only instance and now listens for later starts. false: another
    // instance runs and has been asked to show itself; the caller ends with status 0.
    // A socket left behind by an instance that crashed is taken over.
    bool tryBecomePrimary();
    bool isPrimary() const;
    QString serverName() const { return m_name; }

signals:
    // A later start asked this instance to show its window.
    void showRequested();

private:
    bool askPrimaryToShow();
    void acceptConnections();
    void readRequests(QLocalSocket *socket);

    QString m_name;
    QLocalServer *m_server = nullptr;
};

} // namespace belvox
