#pragma once

#include "store/Database.h"
#include "store/SiteStatusRows.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <memory>

namespace belvox {

class SiteState;

// Publishes a site's status row for its district's console: at once when what the row says
// changes, and every few seconds as a sign of life. The writes run on a thread and a
// connection of their own, so that a slow or lost server never holds the scheduler.
class SiteStatusPublisher : public QObject
{
    Q_OBJECT
public:
    static constexpr int HeartbeatMs = 5000;
    // How long a status row may take before its connection is dropped.
    static constexpr int StatementDeadlineMs = 8000;

    SiteStatusPublisher(SiteState &state, const DatabaseConfig &config, const QString &siteName,
                        const QString &consoleUrl, QObject *parent = nullptr);
    ~SiteStatusPublisher() override;

    SiteStatus current() const;

signals:
    // To the writer's thread.
    void publishRequested(const belvox::SiteStatus &status);
    // The last write failed (empty: it succeeded again); debug only, the keeper reports
    // outages.
    void writeFailed(const QString &error);

private:
    void publishIfChanged();

    SiteState &m_state;
    QString m_siteName, m_consoleUrl;
    SiteStatus m_last;
    bool m_published = false;
    QTimer m_heartbeat;
    QTimer m_coalesce;
    std::shared_ptr<StatementDeadline> m_deadline = std::make_shared<StatementDeadline>();
    QTimer m_deadlineWatch;
    // Left behind, not deleted, when a connection it is opening never answers.
    QThread *m_thread = new QThread;
};

} // namespace belvox
