#pragma once

#include "store/Database.h"
#include "store/SiteStatusRows.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>

namespace belvox {

class EmergencyMode;

// Takes up a district's emergency orders at a site on a server: it listens for the order's
// notification and reads the order every few seconds besides (a notification sent while the
// site had lost its server is never heard), on a thread and a connection of its own, so that a
// slow or lost server never holds the scheduler. An order that is new starts or ends the
// emergency here, as a button would; the seq taken up is remembered in the program folder
// ("district-order.taken") before it is recorded on the server, so that an emergency taken up
// is kept through an outage and a restart (the emergency's own state does that), and a local
// all-clear is never undone by the same order read again.
class DistrictOrderListener : public QObject
{
    Q_OBJECT
public:
    static constexpr int ReadEveryMs = 5000;
    // How long a statement may take before its connection is dropped.
    static constexpr int StatementDeadlineMs = 8000;

    DistrictOrderListener(EmergencyMode &emergency, const DatabaseConfig &config,
                          const QString &programFolder, QObject *parent = nullptr);
    ~DistrictOrderListener() override;

    static QString takenFileOf(const QString &programFolder);
    // The seq last taken up here; none when the folder never took one.
    std::optional<qint64> lastTaken() const { return m_lastTaken; }

signals:
    // To the reader's thread.
    void acknowledgeRequested(qint64 seq, const QString &note);
    // An order was taken up (after it acted); for tests and the log.
    void taken(qint64 seq, const QString &note);

private:
    void take(const belvox::DistrictOrder &order);
    bool remember(qint64 seq);

    EmergencyMode &m_emergency;
    QString m_takenFile;
    std::optional<qint64> m_lastTaken;
    std::shared_ptr<StatementDeadline> m_deadline = std::make_shared<StatementDeadline>();
    QTimer m_deadlineWatch;
    // Left behind, not deleted, when a connection it is opening never answers.
    QThread *m_thread = new QThread;
};

} // namespace belvox
