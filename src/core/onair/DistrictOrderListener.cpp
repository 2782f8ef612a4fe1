/*
 * Reads a district's emergency order on a thread of its own and acts on it on the listener's
 * thread. An OrderReader is moved to that thread. It reads the order whenever the channel reports
 * one and on a timer, and hands each order back through a cross-thread signal to take(). take()
 * asks nextDistrictOrderStep what to do, starts or ends the emergency, writes the seq to the taken
 * file and then asks the reader to acknowledge it on the server. A StatementDeadline shared by
 * both sides lets the listener's own timer cut a hanging statement, and the destructor uses it to
 * bring the thread to an end.
 */
#include "DistrictOrderListener.h"

#include "announce/EmergencyMode.h"
#include "store/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDistrict)

namespace belvox {

namespace {

// Lives on the reader's thread, with the connection.
class OrderReader : public QObject
{
    Q_OBJECT
public:
    // The deadline is shared with the listener, whose timer watches it from the other thread.
    OrderReader(const DatabaseConfig &config, std::shared_ptr<StatementDeadline> deadline)
        : m_config(config), m_deadline(std::move(deadline))
    {
    }

    void begin()
    {
        // Made in begin, which runs on the reader's thread once it starts, so that the channel and
        // the timer belong to that thread rather than to the one that built the reader.
        m_channel = new DistrictOrderChannel(m_config, m_deadline, this);
        connect(m_channel, &DistrictOrderChannel::ordered, this, &OrderReader::readNow);
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &OrderReader::readNow);
        // The timer reads again every ReadEveryMs (5000 ms) whether or not a notification came,
        // and readNow runs at once so that the first order is not five seconds late.
        timer->start(DistrictOrderListener::ReadEveryMs);
        readNow();
    }

    void readNow()
    {
        const Result<DistrictOrder> order = m_channel->read();
        const QString error = order ? QString() : order.error();
        // An error is logged only when it differs from the last one, so a server that stays down
        // logs once; a good read clears m_lastError, so the same error coming back later is logged
        // again.
        if (!error.isEmpty() && error != m_lastError)
            qCInfo(lcDistrict).noquote() << "the district's order was not read:" << error;
        m_lastError = error;
        // Every order read is passed on, even one seen before; whether it is new is decided in
        // take.
        if (order)
            emit read(*order);
    }

    void acknowledge(qint64 seq, const QString &note)
    {
        // Runs on the reader's thread, reached through the queued acknowledgeRequested signal, so
        // the channel is only ever used there.
        if (const Result<void> done = m_channel->acknowledge(seq, note); !done)
            // Recorded again when the order is next read.
            qCInfo(lcDistrict).noquote()
                << "taking up the district's order" << seq << "was not recorded:" << done.error();
    }

signals:
    void read(const belvox::DistrictOrder &order);

private:
    DatabaseConfig m_config;
    std::shared_ptr<StatementDeadline> m_deadline;
    DistrictOrderChannel *m_channel = nullptr;
    QString m_lastError;
};

// Returns the seq kept in the taken file, or nullopt when the file cannot be opened or does not
// hold a non-negative number; either way the next order counts as new. Only the first 64 bytes are
// read and trimmed, so "17\n" as remember writes it gives 17, while "abc" or "-3" gives nullopt
// and a warning.
std::optional<qint64> readTaken(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 seq = file.read(64).trimmed().toLongLong(&ok);
    if (!ok || seq < 0) {
        qCWarning(lcDistrict).noquote()
            << path << "does not hold a number; the district's order is taken as new";
        return std::nullopt;
    }
    return seq;
}

} // namespace

// m_lastTaken is read in the initialiser list from m_takenFile, which works because m_takenFile is
// declared before it in the class.
DistrictOrderListener::DistrictOrderListener(EmergencyMode &emergency,
                                             const DatabaseConfig &config,
                                             const QString &programFolder, QObject *parent)
    : QObject(parent), m_emergency(emergency), m_takenFile(takenFileOf(programFolder)),
      m_lastTaken(readTaken(m_takenFile))
{
    // Registered so that a DistrictOrder can be queued from the reader's thread to this one.
    qRegisterMetaType<belvox::DistrictOrder>("belvox::DistrictOrder");
    // No parent, because an object with a parent cannot be moved to another thread; deleteLater on
    // the thread's finished signal frees it.
    auto *reader = new OrderReader(config, m_deadline);
    reader->moveToThread(m_thread);
    connect(m_thread, &QThread::started, reader, &OrderReader::begin);
    connect(m_thread, &QThread::finished, reader, &QObject::deleteLater);
    connect(reader, &OrderReader::read, this, &DistrictOrderListener::take);
    // The signal crosses threads, so acknowledge runs queued on the reader's thread next to its
    // channel.
    connect(this, &DistrictOrderListener::acknowledgeRequested, reader, &OrderReader::acknowledge);
    m_thread->setObjectName(QStringLiteral("district-order"));
    m_thread->start();

    // Checked every 2000 ms (a quarter of 8000), so a statement is cut at most about 2 s after its
    // 8 s deadline; the check runs on this thread, which is why the deadline is shared and not
    // owned by the reader.
    m_deadlineWatch.setInterval(StatementDeadlineMs / 4);
    connect(&m_deadlineWatch, &QTimer::timeout, this, [this] {
        if (m_deadline->cutIfOverdue(StatementDeadlineMs))
            qCInfo(lcDistrict).noquote()
                << "the district's order was not read in" << StatementDeadlineMs / 1000
                << "s; its connection is dropped";
    });
    m_deadlineWatch.start();
}

// quit only ends the thread once its running slot returns. Each wait of 8 s that times out is
// followed by cutNow to drop a hanging connection. After two such rounds, about 16 s, the thread
// is checked once more.
DistrictOrderListener::~DistrictOrderListener()
{
    m_thread->quit();
    for (int tries = 0; tries < 2 && !m_thread->wait(StatementDeadlineMs); ++tries)
        m_deadline->cutNow();
    // A QThread still running must not be deleted (Qt aborts the program on that), so it is left
    // allocated.
    if (!m_thread->isFinished()) {
        qCWarning(lcDistrict).noquote()
            << "the district order's connection does not answer; its thread is left behind";
        return;
    }
    delete m_thread;
}

QString DistrictOrderListener::takenFileOf(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("district-order.taken"));
}

// Open, write and commit each run only if the step before succeeded; returns whether all three
// did, while m_lastTaken is set whatever the outcome.
bool DistrictOrderListener::remember(qint64 seq)
{
    DurableFile file(m_takenFile);
    Result<void> done = file.open();
    if (done)
        done = file.write(QByteArray::number(seq) + '\n');
    if (done)
        done = file.commit();
    // Remembered for this run in any case, so that it is not taken up again every few seconds.
    m_lastTaken = seq;
    if (!done)
        qCWarning(lcDistrict).noquote()
            << "the district's order" << seq << "taken up is not remembered in" << m_takenFile
            << "(after a restart it is taken up again):" << done.error();
    return bool(done);
}

void DistrictOrderListener::take(const DistrictOrder &order)
{
    using Action = DistrictOrderStep::Action;
    const DistrictOrderStep step = nextDistrictOrderStep(m_lastTaken, order);
    // With no action nothing is remembered and taken is not emitted, but the order may still be
    // acknowledged, with its own takenNote or "已接收" when that is empty.
    if (step.action == Action::Nothing) {
        if (step.acknowledge)
            emit acknowledgeRequested(order.seq, order.takenNote.isEmpty()
                                                     ? QStringLiteral("已接收")
                                                     : order.takenNote);
        return;
    }
    // The origin given to the emergency names the issuer, "区县" when the order gives none, and the
    // console it came from.
    const Origin origin{order.issuedBy.isEmpty() ? QStringLiteral("区县") : order.issuedBy,
                        QStringLiteral("区县控制台 %1").arg(order.issuedFrom)};
    QString note;
    switch (step.action) {
    case Action::Start:
        // When start or allClear returns false, the note says that the site was already in that
        // state rather than that it changed.
        note = m_emergency.start(origin) ? QStringLiteral("已启动紧急状态")
                                         : QStringLiteral("已处于紧急状态");
        break;
    case Action::AllClear:
        note = m_emergency.allClear(origin) ? QStringLiteral("已解除紧急状态")
                                            : QStringLiteral("本来不在紧急状态");
        break;
    // Record changes no state; it is only noted, remembered and acknowledged like the others.
    case Action::Record:
        note = QStringLiteral("已记录");
        break;
    case Action::Nothing:
        break;
    }
    // Every step is logged except a Record whose seq is 0 or less.
    if (step.action != Action::Record || order.seq > 0)
        qCInfo(lcDistrict).noquote() << "the district's order" << order.seq << "("
                                     << (order.emergency ? "emergency" : "all-clear") << "by"
                                     << order.issuedBy << "at" << order.issuedAt
                                     << ") is taken up:" << note;
    // Remembered here before it is recorded on the server: an order that was not remembered
    // is taken up again, which starting or ending the emergency twice does no harm to.
    remember(order.seq);
    // The acknowledgement is sent even when remember failed, carrying the note of what the order
    // did.
    if (step.acknowledge)
        emit acknowledgeRequested(order.seq, note);
    emit taken(order.seq, note);
}

} // namespace belvox

#include "DistrictOrderListener.moc"
