/*
 * Writes the site's status row for the district on a thread of its own. SiteState's change signals
 * restart a zero-interval single-shot timer, so a burst of changes ends in a single
 * publishIfChanged. That call builds a SiteStatus from the banner, the failures, the warnings and
 * the emergency, and sends it only when its content differs from the last one sent. A heartbeat
 * timer sends the current status every HeartbeatMs whatever it holds. Each status crosses to the
 * worker through the queued publishRequested signal. A shared StatementDeadline lets the GUI
 * thread cut a statement that hangs, and the destructor relies on it to end the thread.
 */
#include "SiteStatusPublisher.h"

#include "SiteState.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDistrict, "belvox.district")

namespace belvox {

namespace {

// Lives on the writer's thread.
class StatusWriterWorker : public QObject
{
public:
    StatusWriterWorker(const DatabaseConfig &config, std::shared_ptr<StatementDeadline> deadline)
        : m_config(config), m_deadline(std::move(deadline))
    {
    }

    // The writer is made on the first publish, which runs on the worker's thread, so its
    // connection belongs to that thread.
    void publish(const SiteStatus &status)
    {
        if (!m_writer)
            m_writer = std::make_unique<SiteStatusWriter>(m_config, m_deadline);
        const Result<void> done = m_writer->publish(status);
        // A failure is logged only when its text differs from the last one, so a lasting outage
        // gives one line. A success clears m_lastError, so the next failure is logged again.
        if (!done && done.error() != m_lastError)
            qCInfo(lcDistrict).noquote() << "the status row was not written:" << done.error();
        m_lastError = done ? QString() : done.error();
    }

private:
    DatabaseConfig m_config;
    std::shared_ptr<StatementDeadline> m_deadline;
    std::unique_ptr<SiteStatusWriter> m_writer;
    QString m_lastError;
};

} // namespace

SiteStatusPublisher::SiteStatusPublisher(SiteState &state, const DatabaseConfig &config,
                                         const QString &siteName, const QString &consoleUrl,
                                         QObject *parent)
    : QObject(parent), m_state(state), m_siteName(siteName), m_consoleUrl(consoleUrl)
{
    // A SiteStatus travels in a queued signal between threads, which needs the type registered.
    qRegisterMetaType<belvox::SiteStatus>("belvox::SiteStatus");
    auto *worker = new StatusWriterWorker(config, m_deadline);
    worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    // The worker is the context object, so the lambda runs on the writer's thread and writes
    // happen one after another, never at the same time.
    connect(this, &SiteStatusPublisher::publishRequested, worker,
            [worker](const SiteStatus &s) { worker->publish(s); });
    m_thread->setObjectName(QStringLiteral("site-status"));
    m_thread->start();

    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(0);
    connect(&m_coalesce, &QTimer::timeout, this, &SiteStatusPublisher::publishIfChanged);
    // Every change within one pass of the event loop restarts the same zero-interval single-shot
    // timer, so they end in one publishIfChanged.
    connect(&m_state, &SiteState::changed, &m_coalesce, qOverload<>(&QTimer::start));
    connect(&m_state, &SiteState::bannerChanged, &m_coalesce, qOverload<>(&QTimer::start));
    m_heartbeat.setInterval(HeartbeatMs);
    // The heartbeat sends even an unchanged status, as a sign of life.
    connect(&m_heartbeat, &QTimer::timeout, this, [this] {
        m_last = current();
        m_published = true;
        emit publishRequested(m_last);
    });
    m_heartbeat.start();
    // Starts the first publish as soon as the event loop runs.
    m_coalesce.start();
    // A server that stops answering in the middle of a row is cut off: the next row goes on a
    // new connection, and the end of the program never waits for it.
    m_deadlineWatch.setInterval(StatementDeadlineMs / 4);
    connect(&m_deadlineWatch, &QTimer::timeout, this, [this] {
        if (m_deadline->cutIfOverdue(StatementDeadlineMs))
            qCInfo(lcDistrict).noquote()
                << "the status row was not written in" << StatementDeadlineMs / 1000
                << "s; its connection is dropped";
    });
    m_deadlineWatch.start();
}

SiteStatusPublisher::~SiteStatusPublisher()
{
    m_thread->quit();
    // Waits up to StatementDeadlineMs, cutting the statement after each wait that times out, for
    // at most two tries, that is up to 16 s in all.
    for (int tries = 0; tries < 2 && !m_thread->wait(StatementDeadlineMs); ++tries)
        m_deadline->cutNow();
    if (!m_thread->isFinished()) {
        // Stuck where no deadline reaches (the driver's first statements on a connection
        // just made): left to end with the program rather than holding up its end.
        qCWarning(lcDistrict).noquote()
            << "the status row's connection does not answer; its thread is left behind";
        return;
    }
    // The worker was already queued for deletion by the thread's finished signal.
    delete m_thread;
}

SiteStatus SiteStatusPublisher::current() const
{
    // The banner and the failures only: the rows are not the district's business.
    const QJsonObject banner = m_state.bannerPart().value(QStringLiteral("banner")).toObject();
    SiteStatus s;
    s.siteName = m_siteName;
    s.consoleUrl = m_consoleUrl;
    s.onAir = banner.value(QStringLiteral("onAir")).toString();
    s.next = banner.value(QStringLiteral("next")).toString();
    s.autoPlay = banner.value(QStringLiteral("autoPlay")).toString();
    s.autoPlayOff = banner.value(QStringLiteral("autoPlayStopped")).toBool();
    s.failures = m_state.failureCount();
    s.failureText = m_state.failureLines().join(QLatin1Char('\n'));
    QStringList warnings;
    // The warnings are joined in the map's key order, one line per cause.
    for (const QString &w : m_state.warnings())
        warnings << w;
    s.outage = warnings.join(QLatin1Char('\n'));
    const QJsonObject emergency = m_state.emergencyPart();
    if (emergency.value(QStringLiteral("active")).toBool())
        s.emergency = QStringLiteral("紧急状态：自 %1 起（%2，%3）")
                          .arg(emergency.value(QStringLiteral("since")).toString(),
                               emergency.value(QStringLiteral("who")).toString(),
                               emergency.value(QStringLiteral("from")).toString());
    return s;
}

void SiteStatusPublisher::publishIfChanged()
{
    const SiteStatus now = current();
    // m_published forces the first call to send, even when the status equals a default-built one.
    if (m_published && now.sameContent(m_last))
        return;
    m_last = now;
    m_published = true;
    emit publishRequested(now);
}

} // namespace belvox
