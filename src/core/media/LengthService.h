#pragma once

#include "media/LengthCache.h"
#include "ports/Media.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace belvox {

class LengthJob;

// Measures the lengths of many audio files (a folder for a programme, the songs of a list) off
// the window's thread: a pool of workers, one per core, each with its own probe, and a cache of
// the lengths measured before. Every measure() call is a job of its own that reports each file
// as it is measured; jobs running at the same time take turns, so a single file is not kept
// waiting behind a large folder.
//
// The service and its jobs belong to the thread that made them (the window's); results arrive
// there through its event loop.
class LengthService : public QObject
{
    Q_OBJECT
public:
    using ProbeFactory = std::function<std::unique_ptr<MediaLengthProbe>()>;

    // makeProbe is called on the worker threads, once per worker and run, and must be safe to
    // call from several threads at once. workers <= 0: one per core.
    explicit LengthService(ProbeFactory makeProbe, int workers = 0, QObject *parent = nullptr);
    // Cancels every job and waits for the files being measured.
    ~LengthService() override;

    // Starts measuring the files. The caller owns the job; deleting it cancels what is left.
    std::unique_ptr<LengthJob> measure(const QStringList &paths);

    int workerCount() const;
    LengthCache &cache() { return m_cache; }

private:
    friend class LengthJob;
    struct JobState;

    struct Result
    {
        std::shared_ptr<JobState> state;
        int index;
        qint64 lengthMs;
    };

    void startWorkers(int wanted);
    void runWorker();
    void deliverResults();
    qint64 measureFile(const QString &path, MediaLengthProbe &probe);
    void cancel(const std::shared_ptr<JobState> &state);

    ProbeFactory m_makeProbe;
    LengthCache m_cache;
    QThreadPool m_pool;
    QMutex m_mutex;
    QList<std::shared_ptr<JobState>> m_queue; // jobs with files left, in turn
    int m_runningWorkers = 0;
    // Lengths measured and not yet handed to their jobs: one event of the window's loop hands
    // over all that came in since the last.
    QList<Result> m_results;
    bool m_deliveryPosted = false;
};

// One measure() call: the lengths of its files in their order, filled in as they come.
class LengthJob : public QObject
{
    Q_OBJECT
public:
    // The length of a file that cannot be read (missing, not audio, damaged beyond reading).
    static constexpr qint64 Unreadable = -1;

    ~LengthJob() override;

    const QStringList &paths() const { return m_paths; }
    int count() const { return int(m_paths.size()); }
    // The length in milliseconds of the file at index; Unreadable also while it is not measured.
    qint64 lengthMs(int index) const { return m_lengths.value(index, Unreadable); }
    bool isMeasured(int index) const { return m_measured.value(index, false); }
    int measuredCount() const { return m_measuredCount; }
    int unreadableCount() const { return m_unreadableCount; }
    // The lengths of the readable files measured so far, added up.
    qint64 totalMs() const { return m_totalMs; }
    bool isFinished() const { return m_finished; }
    bool isCancelled() const { return m_cancelled; }

public slots:
    // Measures nothing more and reports nothing more; the files being measured run out.
    void cancel();

signals:
    // lengthMs is Unreadable for a file that cannot be read.
    void fileMeasured(int index, const QString &path, qint64 lengthMs);
    void progress(int measured, int total);
    // After the last file; not after cancel().
    void finished();

private:
    friend class LengthService;
    LengthJob(LengthService *service, std::shared_ptr<LengthService::JobState> state,
              const QStringList &paths);
    void record(int index, qint64 lengthMs);

    QPointer<LengthService> m_service;
    std::shared_ptr<LengthService::JobState> m_state;
    QStringList m_paths;
    QList<qint64> m_lengths;
    QList<bool> m_measured;
    int m_measuredCount = 0;
    int m_unreadableCount = 0;
    qint64 m_totalMs = 0;
    bool m_finished = false;
    bool m_cancelled = false;
};

} // namespace belvox
