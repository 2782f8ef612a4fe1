#pragma once

#include "store/Result.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace belvox {

// What long file work sees of the task that runs it: whether to stop, and where to say how far
// it has come. Both may be empty (work run directly, in a test or a benchmark).
struct WorkProgress
{
    std::function<bool()> cancelled;
    std::function<void(qint64 done, qint64 total)> report;

    bool isCancelled() const { return cancelled && cancelled(); }
    void tell(qint64 done, qint64 total) const
    {
        if (report)
            report(done, total);
    }
};

// Runs one piece of work on a thread of its own, so that the window stays responsive while
// files are copied: its progress and its end arrive on the thread that made the task, through
// that thread's event loop. Deleting the task cancels the work and waits for it to stop.
//
//     auto task = std::make_unique<BackgroundTask>([](const WorkProgress &p) { ... });
//     connect(task.get(), &BackgroundTask::finished, this, [](const QString &error) { ... });
class BackgroundTask : public QObject
{
    Q_OBJECT
public:
    // The work returns its outcome; it should look at cancelled() now and then.
    using Work = std::function<Result<void>(const WorkProgress &)>;

    // Starts the work at once.
    explicit BackgroundTask(Work work, QObject *parent = nullptr);
    ~BackgroundTask() override;
    BackgroundTask(const BackgroundTask &) = delete;
    BackgroundTask &operator=(const BackgroundTask &) = delete;

    // Asks the work to stop; finished() still comes, with the work's own outcome.
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }
    bool isFinished() const { return m_finished; }

signals:
    // At most one per turn of the event loop, with the latest figures.
    void progress(qint64 done, qint64 total);
    // error is empty when the work succeeded.
    void finished(const QString &error);

private:
    void deliverProgress();

    std::atomic<bool> m_cancelled{false};
    std::atomic<qint64> m_done{0};
    std::atomic<qint64> m_total{0};
    std::atomic<bool> m_progressPosted{false};
    bool m_finished = false;
    std::thread m_thread;
};

} // namespace belvox
