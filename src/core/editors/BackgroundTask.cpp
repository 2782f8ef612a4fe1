/*
 * A worker thread is started in the constructor and runs the work with a WorkProgress whose
 * callbacks read the cancel flag and store the latest figures in atomics. Progress and the outcome
 * are posted as queued calls onto the task's own thread. A single pending-progress flag keeps at
 * most one progress call in flight. The destructor sets the cancel flag and joins the thread.
 */
#include "BackgroundTask.h"

#include <QMetaObject>
#include <QPointer>

namespace belvox {

BackgroundTask::BackgroundTask(Work work, QObject *parent) : QObject(parent)
{
    // The thread starts in the constructor body, after every member, including the atomics it
    // uses, has been initialized.
    m_thread = std::thread([this, work = std::move(work)] {
        WorkProgress progress;
        progress.cancelled = [this] { return m_cancelled.load(); };
        progress.report = [this](qint64 done, qint64 total) {
            m_done = done;
            m_total = total;
            // Only the first report after a delivery posts a call; later reports just overwrite
            // the figures until that call runs.
            if (!m_progressPosted.exchange(true)) {
                QMetaObject::invokeMethod(this, &BackgroundTask::deliverProgress,
                                          Qt::QueuedConnection);
            }
        };
        const Result<void> outcome = work(progress);
        const QString error = outcome ? QString() : outcome.error();
        // The last thing the thread does with the task: the destructor may run right after.
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                // Guards against emitting finished() twice.
                if (m_finished)
                    return;
                m_finished = true;
                // The final figures are delivered before finished(), so a listener sees the last
                // progress first.
                deliverProgress();
                emit finished(error);
            },
            Qt::QueuedConnection);
    });
}

BackgroundTask::~BackgroundTask()
{
    m_cancelled = true;
    // Waits for the work to return, so the work must check cancelled() for the destructor to
    // finish soon.
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundTask::deliverProgress()
{
    // The flag is cleared first, so a report arriving while progress is emitted posts a new call.
    // Nothing is emitted while both figures are still zero.
    m_progressPosted = false;
    if (m_total > 0 || m_done > 0)
        emit progress(m_done, m_total);
}

} // namespace belvox
