#pragma once

#include "Database.h"
#include "Result.h"
#include "StatementDeadline.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QSqlDatabase;

namespace belvox {

// A district's emergency order to one site: the row belvox_district_order of the site's
// database. The district raises seq with every order and says the state it wants (emergency on:
// a lockdown; off: the all-clear); the site records the seq it took up in takenSeq.
struct DistrictOrder
{
    qint64 seq = 0; // 0: the district never ordered anything
    bool emergency = false;
    QString issuedBy;
    QString issuedFrom;
    QString issuedAt; // by the server's clock, "yyyy-MM-dd HH:mm:ss"
    qint64 takenSeq = 0;
    QString takenNote;
};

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
    // The site's emergency (lockdown) in one line; empty when there is none.
    QString emergency;

    // As the district reads it: the database, and the seconds since the site last wrote its
    // row by the server's clock (negative: never).
    QString database;
    double ageSeconds = -1;
    // Why the row could not be read; empty when it was.
    QString error;
    // The district's emergency order to the site, when it could be read.
    std::optional<DistrictOrder> order;

    bool sameContent(const SiteStatus &o) const
    {
        return siteName == o.siteName && consoleUrl == o.consoleUrl && onAir == o.onAir &&
               next == o.next && autoPlay == o.autoPlay && autoPlayOff == o.autoPlayOff &&
               failures == o.failures && failureText == o.failureText && outage == o.outage &&
               emergency == o.emergency;
    }
};

// The statements on a site's belvox_district_order row, on a connection the caller gives
// (and watches).
Result<DistrictOrder> readDistrictOrder(QSqlDatabase &db);
// The site took up `seq` (never lowers what is recorded).
Result<void> acknowledgeDistrictOrder(QSqlDatabase &db, qint64 seq, const QString &note);
// The district orders the emergency on or off; the new seq.
Result<qint64> issueDistrictOrder(QSqlDatabase &db, bool emergency, const QString &by,
                                  const QString &from);

// What a site does with the order it reads. `lastTaken` is the seq it took up last, as its
// program folder remembers it (none: it never took one there). The order is level, not edge:
// a site that was away while the district started and ended an emergency takes up the last
// state alone, and a site that never took an order does not replay an old all-clear over an
// emergency of its own.
struct DistrictOrderStep
{
    enum class Action {
        Nothing,  // seen already
        Start,    // start the emergency
        AllClear, // end it
        Record,   // remember the seq without acting (first sight of an all-clear, or a
                  // database whose orders began again)
    };
    Action action = Action::Nothing;
    // Whether to record the seq as taken on the server (the district's console shows it).
    bool acknowledge = false;
};
DistrictOrderStep nextDistrictOrderStep(std::optional<qint64> lastTaken, const DistrictOrder &order);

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

// A site's own connection for its district's emergency orders, listening for the notification
// a new order sends. Made and used on one thread; `deadline`, when given, is told of every
// statement (see StatementDeadline).
class DistrictOrderChannel : public QObject
{
    Q_OBJECT
public:
    DistrictOrderChannel(const DatabaseConfig &config,
                         std::shared_ptr<StatementDeadline> deadline = {},
                         QObject *parent = nullptr);
    ~DistrictOrderChannel() override;

    Result<DistrictOrder> read();
    Result<void> acknowledge(qint64 seq, const QString &note);

signals:
    // The district issued an order (heard on the connection, when it is open).
    void ordered();

private:
    bool ensureOpen(QString *error);
    void drop();
    // Runs a statement on the connection (opened when needed) under the deadline; a failure
    // drops the connection.
    template <typename Work>
    auto onConnection(Work work) -> decltype(work(std::declval<QSqlDatabase &>()));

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
    // The sites the last discover() found.
    const QStringList &sites() const { return m_sites; }
    // Reads every site's row (connecting where there is no connection yet).
    QList<SiteStatus> readAll();
    SiteStatus read(const QString &database);
    // Orders the emergency on or off at one site; the new seq.
    Result<qint64> issueOrder(const QString &database, bool emergency, const QString &by,
                              const QString &from);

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
