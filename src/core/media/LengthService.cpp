/*
 * measure() puts its paths into a JobState that is shared by the queue and the returned LengthJob.
 * Workers take one file at a time from the front job and requeue it at the tail while it has files
 * left. Each worker measures through the cache or its own probe and appends the result to a shared
 * list. One queued deliverResults() call per batch then hands the results to their jobs on the
 * service's thread, where record() emits the signals. A cancelled state is skipped by workers and
 * dropped at delivery.
 */
#include "LengthService.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>

#include <atomic>
#include <utility>

Q_LOGGING_CATEGORY(lcLengths, "belvox.lengths")

namespace belvox {

struct LengthService::JobState
{
    QStringList paths;
    int next = 0; // the next file to hand to a worker; under the service's mutex
    std::atomic<bool> cancelled{false};
    LengthJob *job = nullptr; // touched on the service's thread only
    QElapsedTimer clock;
};

LengthService::LengthService(ProbeFactory makeProbe, int workers, QObject *parent)
    : QObject(parent), m_makeProbe(std::move(makeProbe))
{
    // With workers 0 on eight cores this gives eight threads, and never fewer than one.
    m_pool.setMaxThreadCount(workers > 0 ? workers : qMax(1, QThread::idealThreadCount()));
}

LengthService::~LengthService()
{
    {
        QMutexLocker lock(&m_mutex);
        // With every job cancelled and the queue empty, each worker returns after its current
        // file, and waitForDone() waits for those.
        for (const auto &state : std::as_const(m_queue))
            state->cancelled = true;
        m_queue.clear();
    }
    m_pool.waitForDone();
}

int LengthService::workerCount() const
{
    return m_pool.maxThreadCount();
}

std::unique_ptr<LengthJob> LengthService::measure(const QStringList &paths)
{
    auto state = std::make_shared<JobState>();
    state->paths = paths;
    state->clock.start();
    std::unique_ptr<LengthJob> job(new LengthJob(this, state, paths));
    state->job = job.get();
    if (paths.isEmpty()) {
        // Reported from the event loop, once the caller has connected to the job.
        QMetaObject::invokeMethod(
            this,
            [state] {
                // Index -1 records nothing but reaches the finish check, so an empty job emits
                // finished() alone.
                if (state->job && !state->cancelled)
                    state->job->record(-1, LengthJob::Unreadable);
            },
            Qt::QueuedConnection);
        return job;
    }
    {
        QMutexLocker lock(&m_mutex);
        m_queue.append(state);
    }
    // This asks for one worker per file, bounded by the pool: a 3-file job starts at most 3
    // workers, and fewer if others already run.
    startWorkers(int(paths.size()));
    return job;
}

void LengthService::startWorkers(int wanted)
{
    QMutexLocker lock(&m_mutex);
    while (m_runningWorkers < m_pool.maxThreadCount() && wanted-- > 0) {
        ++m_runningWorkers;
        m_pool.start([this] { runWorker(); });
    }
}

void LengthService::cancel(const std::shared_ptr<JobState> &state)
{
    // Clearing job drops results already posted; a file a worker has already taken is still
    // measured, and its result is ignored.
    state->cancelled = true;
    state->job = nullptr;
    QMutexLocker lock(&m_mutex);
    m_queue.removeOne(state);
}

void LengthService::runWorker()
{
    std::unique_ptr<MediaLengthProbe> probe;
    while (true) {
        std::shared_ptr<JobState> state;
        int index = -1;
        {
            QMutexLocker lock(&m_mutex);
            // This gives round robin: with A (3 files) and B (1 file) queued, workers take A0, B0,
            // A1, A2. A job leaves the queue once its last file is handed out.
            while (!m_queue.isEmpty() && !state) {
                std::shared_ptr<JobState> front = m_queue.takeFirst();
                if (front->cancelled || front->next >= front->paths.size())
                    continue;
                index = front->next++;
                if (front->next < front->paths.size())
                    m_queue.append(front); // the next file is another job's turn
                state = std::move(front);
            }
            if (!state) {
                // The probe belongs to this thread: let it go here, before the worker counts as
                // gone.
                lock.unlock();
                probe.reset();
                lock.relock();
                // A job may have been queued while the lock was released, and startWorkers() may
                // have counted on this worker, so it keeps going.
                if (m_queue.isEmpty()) {
                    --m_runningWorkers;
                    return;
                }
                continue;
            }
        }
        // The probe is made once per worker run and reused; while the factory returns null, each
        // file is Unreadable and the factory is asked again.
        if (!probe)
            probe = m_makeProbe();
        const qint64 length =
            probe ? measureFile(state->paths.at(index), *probe) : LengthJob::Unreadable;
        bool post = false;
        {
            QMutexLocker lock(&m_mutex);
            m_results.append({std::move(state), index, length});
            // Only the first result since the last delivery posts an event.
            post = !std::exchange(m_deliveryPosted, true);
        }
        if (post)
            QMetaObject::invokeMethod(this, &LengthService::deliverResults, Qt::QueuedConnection);
    }
}

void LengthService::deliverResults()
{
    QList<Result> results;
    {
        QMutexLocker lock(&m_mutex);
        results.swap(m_results);
        m_deliveryPosted = false;
    }
    // A receiver may delete the service inside record(), so the loop stops then.
    const QPointer<LengthService> alive(this);
    for (const Result &result : std::as_const(results)) {
        if (result.state->job && !result.state->cancelled)
            result.state->job->record(result.index, result.lengthMs);
        if (!alive) // a receiver closed what owns the service
            return;
    }
}

qint64 LengthService::measureFile(const QString &path, MediaLengthProbe &probe)
{
    const QFileInfo info(path);
    // Folders and missing paths are Unreadable without a probe, and are not cached.
    if (!info.isFile())
        return LengthJob::Unreadable;
    const qint64 size = info.size();
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    if (const std::optional<qint64> cached = m_cache.find(path, size, modified))
        return *cached;
    const std::optional<qint64> length = probe.lengthMs(path);
    if (!length)
        return LengthJob::Unreadable;
    m_cache.insert(path, size, modified, *length);
    return *length;
}

LengthJob::LengthJob(LengthService *service, std::shared_ptr<LengthService::JobState> state,
                     const QStringList &paths)
    : m_service(service), m_state(std::move(state)), m_paths(paths),
      m_lengths(paths.size(), Unreadable), m_measured(paths.size(), false)
{
}

LengthJob::~LengthJob()
{
    // The back pointer is cleared in every case, because a queued event or a pending delivery may
    // still reach this state.
    if (!m_finished)
        cancel();
    m_state->job = nullptr;
}

void LengthJob::cancel()
{
    if (m_finished || m_cancelled)
        return;
    m_cancelled = true;
    if (m_service)
        m_service->cancel(m_state);
    else
        m_state->cancelled = true;
}

void LengthJob::record(int index, qint64 lengthMs)
{
    QPointer<LengthJob> alive(this);
    // A second result for an index, or an index out of range, counts nothing.
    if (index >= 0 && index < m_paths.size() && !m_measured[index]) {
        m_measured[index] = true;
        m_lengths[index] = lengthMs;
        ++m_measuredCount;
        if (lengthMs == Unreadable)
            ++m_unreadableCount;
        else
            m_totalMs += lengthMs;
        // A receiver may cancel or delete the job.
        emit fileMeasured(index, m_paths.at(index), lengthMs);
        if (!alive || m_cancelled)
            return;
        emit progress(m_measuredCount, count());
        if (!alive || m_cancelled)
            return;
    }
    if (m_measuredCount == count() && !m_finished && !m_cancelled) {
        m_finished = true;
        qCDebug(lcLengths) << "measured" << count() << "files in" << m_state->clock.elapsed()
                           << "ms," << m_unreadableCount << "unreadable";
        emit finished();
    }
}

} // namespace belvox
