#pragma once

#include "ConsoleServer.h"
#include "store/SiteStatusRows.h"

#include <QThread>

namespace belvox::remote {

// Reads the status rows of every site on the district's server, on a thread of its own: all of
// them every few seconds, and a site at once when its row announces a change. A site whose row
// is older than LostAfterSeconds by the server's clock, or that cannot be read, is lost
// ("失联").
class DistrictMonitor : public DistrictView
{
    Q_OBJECT
public:
    static constexpr int LostAfterSeconds = 30;
    static constexpr int ReadEveryMs = 3000;
    static constexpr int SearchEveryMs = 60'000;

    DistrictMonitor(const DatabaseConfig &server, const QStringList &explicitSites,
                    QObject *parent = nullptr);
    ~DistrictMonitor() override;

    QJsonObject snapshot() const override;
    void orderEmergency(const QStringList &sites, bool on, const QString &by, const QString &from,
                        OrderDone done) override;
    static QJsonObject siteJson(const SiteStatus &s);

signals:
    void readRequested();

private:
    void take(const QList<belvox::SiteStatus> &sites, const QString &error);

    QThread m_thread;
    QObject *m_reader = nullptr;
    QList<SiteStatus> m_sites;
    QString m_error;
};

} // namespace belvox::remote
