/*
 * Watches a district's sites from a thread of their own. A SiteReader is moved to m_thread and,
 * once that thread starts, builds its DistrictSites and a timer there. It reads every site each
 * ReadEveryMs, searches the server for sites again each SearchEveryMs or while the last search
 * failed, and rereads one site when its row announces a change. Every read sends the whole list
 * with the search error through a queued connection to take(), which keeps a copy for snapshot()
 * and emits changed(). orderEmergency() runs the order on the reader's thread and posts the
 * outcomes back.
 */
#include "DistrictMonitor.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>

namespace belvox::remote {

namespace {

// Lives on the monitor's thread, with the connections to the sites.
class SiteReader : public QObject
{
    Q_OBJECT
public:
    // Only keeps the settings: the DistrictSites is made in begin(), so that it is created on the
    // reader's thread and belongs to it, not to the thread that built the monitor.
    SiteReader(const DatabaseConfig &server, const QStringList &explicitSites)
        : m_server(server), m_explicit(explicitSites)
    {
    }

    void begin()
    {
        m_sites = new DistrictSites(m_server, m_explicit, this);
        // A change rereads just that database and overwrites its entry in m_last; a database not
        // yet in m_last is not added until the next readAll(), but the whole list is still sent.
        connect(m_sites, &DistrictSites::siteChanged, this, [this](const QString &database) {
            const SiteStatus changed = m_sites->read(database);
            for (SiteStatus &s : m_last) {
                if (s.database == database)
                    s = changed;
            }
            emit read(m_last, m_error);
        });
        // The timer is the reader's child, so it lives on and fires on the reader's thread;
        // readAll() runs once at once so the console need not wait ReadEveryMs for a first view.
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &SiteReader::readAll);
        timer->start(DistrictMonitor::ReadEveryMs);
        readAll();
    }

    void readAll()
    {
        // The first call, a search older than SearchEveryMs, or a failed last search all search
        // again; after a failure that means a retry every ReadEveryMs (3 s) instead of every
        // minute. Example: a search at 0 s succeeds, so the next happens at the first read after
        // 60 s, at 63 s.
        if (!m_searched.isValid() || m_searched.elapsed() > DistrictMonitor::SearchEveryMs ||
            !m_error.isEmpty()) {
            const Result<QStringList> found = m_sites->discover();
            m_error = found ? QString() : found.error();
            m_searched.start();
        }
        // The whole list is replaced, and read() is emitted after every pass, changed or not.
        m_last = m_sites->readAll();
        emit read(m_last, m_error);
    }

    // Orders the emergency at each chosen site (every known site: none chosen).
    QJsonArray order(const QStringList &chosen, bool on, const QString &by, const QString &from)
    {
        // With no site known yet, or after a failed search, the sites are searched for again
        // first, so an order given before the first good search still finds them.
        if (m_sites->sites().isEmpty() || !m_error.isEmpty()) {
            const Result<QStringList> found = m_sites->discover();
            m_error = found ? QString() : found.error();
            m_searched.start();
        }
        const QStringList known = m_sites->sites();
        QJsonArray outcomes;
        for (const QString &database : chosen.isEmpty() ? known : chosen) {
            QJsonObject outcome{{QStringLiteral("database"), database}};
            // A name the search did not find gets ok false and no order is written.
            if (!known.contains(database)) {
                outcome.insert(QStringLiteral("ok"), false);
                outcome.insert(QStringLiteral("error"), QStringLiteral("不是本区服务器上的学校"));
            } else if (const Result<qint64> seq = m_sites->issueOrder(database, on, by, from)) {
                outcome.insert(QStringLiteral("ok"), true);
                outcome.insert(QStringLiteral("seq"), double(*seq));
            } else {
                outcome.insert(QStringLiteral("ok"), false);
                outcome.insert(QStringLiteral("error"),
                               QStringLiteral("无法写入该校的指令：") + seq.error());
            }
            outcomes.append(outcome);
        }
        return outcomes;
    }

signals:
    void read(const QList<belvox::SiteStatus> &sites, const QString &error);

private:
    DatabaseConfig m_server;
    QStringList m_explicit;
    DistrictSites *m_sites = nullptr;
    QList<SiteStatus> m_last;
    QString m_error;
    QElapsedTimer m_searched;
};

} // namespace

DistrictMonitor::DistrictMonitor(const DatabaseConfig &server, const QStringList &explicitSites,
                                 QObject *parent)
    : DistrictView(parent)
{
    // The read signal crosses threads by a queued connection, which copies its arguments through
    // the meta-type system, so the list type must be registered first.
    qRegisterMetaType<QList<belvox::SiteStatus>>("QList<belvox::SiteStatus>");
    // The reader has no parent because an object with a parent cannot be moved to another thread;
    // it is deleted with deleteLater once the thread has finished.
    auto *reader = new SiteReader(server, explicitSites);
    reader->moveToThread(&m_thread);
    connect(&m_thread, &QThread::started, reader, &SiteReader::begin);
    connect(&m_thread, &QThread::finished, reader, &QObject::deleteLater);
    // The reader lives on another thread, so this connection is queued and take() runs on the
    // monitor's thread.
    connect(reader, &SiteReader::read, this, &DistrictMonitor::take);
    m_reader = reader;
    m_thread.setObjectName(QStringLiteral("district-reader"));
    m_thread.start();
}

DistrictMonitor::~DistrictMonitor()
{
    // quit() ends the reader's event loop and wait() blocks until the thread has ended, so no
    // reader call is still running when the monitor's members go.
    m_thread.quit();
    m_thread.wait();
}

void DistrictMonitor::take(const QList<SiteStatus> &sites, const QString &error)
{
    m_sites = sites;
    m_error = error;
    emit changed();
}

void DistrictMonitor::orderEmergency(const QStringList &sites, bool on, const QString &by,
                                     const QString &from, OrderDone done)
{
    // m_reader is the SiteReader made in the constructor, kept as a QObject pointer.
    auto *reader = static_cast<SiteReader *>(m_reader);
    QPointer<DistrictMonitor> self(this);
    // Queued to the reader's thread; the lambda captures copies of the arguments and of done,
    // since it runs after this call has returned.
    QMetaObject::invokeMethod(reader, [reader, self, sites, on, by, from, done] {
        const QJsonArray outcomes = reader->order(sites, on, by, from);
        // The outcomes are posted back to the monitor's thread, and done runs only if the monitor
        // still lives then (self is a QPointer).
        QMetaObject::invokeMethod(
            self.data(),
            [self, done, outcomes] {
                if (self)
                    done(outcomes);
            },
            Qt::QueuedConnection);
        // The answer first; then every site is read again, to show what took it up.
        reader->readAll();
    });
}

// A site is lost when it could not be read, when its age is negative, or when it is older than
// LostAfterSeconds: an age of 30 is not lost, 31 is. The order is an empty object when there is
// none or its seq is 0; taken is true once takenSeq reaches seq, e.g. seq 5 with takenSeq 5 is
// taken, with takenSeq 4 it is not.
QJsonObject DistrictMonitor::siteJson(const SiteStatus &s)
{
    const bool lost = !s.error.isEmpty() || s.ageSeconds < 0 || s.ageSeconds > LostAfterSeconds;
    QJsonObject order;
    if (s.order && s.order->seq > 0)
        order = QJsonObject{{QStringLiteral("seq"), double(s.order->seq)},
                            {QStringLiteral("on"), s.order->emergency},
                            {QStringLiteral("issuedBy"), s.order->issuedBy},
                            {QStringLiteral("issuedAt"), s.order->issuedAt},
                            {QStringLiteral("taken"), s.order->takenSeq >= s.order->seq},
                            {QStringLiteral("takenNote"), s.order->takenNote}};
    return QJsonObject{{QStringLiteral("emergency"), s.emergency},
                       {QStringLiteral("order"), order},{QStringLiteral("database"), s.database},
                       {QStringLiteral("siteName"), s.siteName},
                       {QStringLiteral("consoleUrl"), s.consoleUrl},
                       {QStringLiteral("onAir"), s.onAir},
                       {QStringLiteral("next"), s.next},
                       {QStringLiteral("autoPlay"), s.autoPlay},
                       {QStringLiteral("autoPlayOff"), s.autoPlayOff},
                       {QStringLiteral("failures"), s.failures},
                       {QStringLiteral("failureText"), s.failureText},
                       {QStringLiteral("outage"), s.outage},
                       {QStringLiteral("ageSeconds"), s.ageSeconds},
                       {QStringLiteral("lost"), lost},
                       {QStringLiteral("error"), s.error}};
}

// Built from the copy take() last stored, without touching the database; the error is the prefixed
// text only when the reader reported one, otherwise an empty string.
QJsonObject DistrictMonitor::snapshot() const
{
    QJsonArray sites;
    for (const SiteStatus &s : m_sites)
        sites.append(siteJson(s));
    return QJsonObject{
        {QStringLiteral("sites"), sites},
        {QStringLiteral("lostAfterSeconds"), LostAfterSeconds},
        {QStringLiteral("error"),
         m_error.isEmpty() ? QString() : QStringLiteral("无法读取服务器上的学校：") + m_error}};
}

} // namespace belvox::remote

#include "DistrictMonitor.moc"
