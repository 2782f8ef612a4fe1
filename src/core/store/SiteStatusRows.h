#pragma once

#include "Database.h"
#include "Result.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class QSqlDatabase;

namespace belvox {

// What a site tells its district: the banner's texts, the failures not yet acknowledged and
// whether it has lost its server. One row of belvox_site_status in the site's own database.
struct SiteStatus
{
    QString siteName;
    QString consoleUrl;
    QString onAir;
    QString next;
    QString autoPlay;
    bool autoPlayOff = false;
    int failures = 0;
    QString failureText;
    QString outage;

    // As the district reads it: the database, and the seconds since the site last wrote its
    // row by the server's clock (negative: never).
    QString database;
    double ageSeconds = -1;
    // Why the row could not be read; empty when it was.
    QString error;

    bool sameContent(const SiteStatus &o) const
    {
        return siteName == o.siteName && consoleUrl == o.consoleUrl && onAir == o.onAir &&
               next == o.next && autoPlay == o.autoPlay && autoPlayOff == o.autoPlayOff &&
               failures == o.failures && failureText == o.failureText && outage == o.outage;
    }
};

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

private:
    std::mutex m_lock;
    QElapsedTimer m_clock;
    int m_socket = -1;
    qint64 m_since = -1;
};

// Writes a site's status row on a connection of its own (made on the thread that uses it, so
// that a slow server never holds the scheduler's thread). The row's updated_at is the server's
// CURRENT_TIMESTAMP, so that a site's clock never makes it look alive or lost.
class SiteStatusWriter
{
public:
    // `deadline`, when given, is told of every statement (see StatementDeadline).
    explicit SiteStatusWriter(const DatabaseConfig &config,
                              std::shared_ptr<StatementDeadline> deadline = {});
    ~SiteStatusWriter();
    SiteStatusWriter(const SiteStatusWriter &) = delete;
    SiteStatusWriter &operator=(const SiteStatusWriter &) = delete;

    Result<void> publish(const SiteStatus &status);

private:
    bool ensureOpen(QString *error);

    DatabaseConfig m_config;
    QString m_connectionName;
    std::shared_ptr<StatementDeadline> m_deadline;
};

// The district console's view of the sites on one server: one connection per site database,
// each listening for the notification a site's row sends when what it says changes. Every
// call on the thread that made the object.
class DistrictSites : public QObject
{
    Q_OBJECT
public:
    // The server and the role come from config; its database (config.name) is the district
    // console's own and is not a site. An explicit list of site databases replaces the
    // search.
    DistrictSites(const DatabaseConfig &config, const QStringList &explicitSites,
                  QObject *parent = nullptr);
    ~DistrictSites() override;

    // The site databases: the explicit list, or every database on the server that the role may
    // connect to and that holds a status row.
    Result<QStringList> discover();
    // Reads every site's row (connecting where there is no connection yet).
    QList<SiteStatus> readAll();
    SiteStatus read(const QString &database);

signals:
    // A site's row announced a change.
    void siteChanged(const QString &database);

private:
    QSqlDatabase connectionTo(const QString &database, QString *error);

    DatabaseConfig m_config;
    QStringList m_explicit;
    QStringList m_sites;
    QHash<QString, QString> m_connections; // database -> connection name
    QString m_prefix;
};

} // namespace belvox
