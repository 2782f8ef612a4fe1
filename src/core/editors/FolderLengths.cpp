/*
 * start() cancels any earlier measurement and runs the folder scan on the global thread pool,
 * sharing a Scan that holds a cancel flag and a guarded pointer back to the object. The file list
 * is queued to the application object, so it comes back on that object's thread, and is passed to
 * scanDone() only if the scan was not cancelled and the object still exists. scanDone() hands the
 * files to the length service, adds up whole seconds from each fileMeasured, and on the job's
 * finished signal reports the total and schedules the job for deletion.
 */
#include "FolderLengths.h"

#include "common/AudioKind.h"
#include "media/LengthService.h"
#include "playback/SourceLoader.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <atomic>

namespace belvox {

// One scan on the worker: the receiver is touched on its own thread only.
struct FolderLengths::Scan
{
    // Set by cancel() from the owner's thread and read by the worker and by the queued delivery.
    std::atomic<bool> cancelled{false};
    // Becomes null if the object is deleted, so a late delivery does nothing.
    QPointer<FolderLengths> receiver;
};

FolderLengths::FolderLengths(LengthService &lengths, QObject *parent)
    : QObject(parent), m_lengths(lengths)
{
}

FolderLengths::~FolderLengths()
{
    cancel();
}

// Marks the running scan so its result is discarded, and destroys any measuring job. Calling it
// when nothing runs is harmless.
void FolderLengths::cancel()
{
    if (m_scan) {
        m_scan->cancelled = true;
        m_scan.reset();
    }
    m_job.reset();
    m_running = false;
}

void FolderLengths::start(const QString &folder)
{
    cancel();
    m_running = true;
    m_files.clear();
    m_totalSeconds = 0;
    auto scan = std::make_shared<Scan>();
    scan->receiver = this;
    m_scan = scan;
    QThreadPool::globalInstance()->start([scan, folder] {
        QStringList files;
        // The files are appended kind by kind, giving all MP3, then WAV, then MIDI. The lowered
        // list is filled and thrown away.
        for (const AudioKind kind : kFolderSourceKinds) {
            if (scan->cancelled)
                return;
            QStringList lowered;
            SourceLoader::scanFolder(folder, kind, lowered, &files);
        }
        if (scan->cancelled)
            return;
        // The application object outlives every receiver; the receiver is looked at on its
        // own thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [scan, files] {
                if (!scan->cancelled && scan->receiver)
                    scan->receiver->scanDone(files);
            },
            Qt::QueuedConnection);
    });
}

// Reached only for a scan that was not cancelled.
void FolderLengths::scanDone(const QStringList &files)
{
    m_scan.reset();
    m_files = files;
    emit scanned(int(files.size()));
    if (!m_running)
        return;
    m_job = m_lengths.measure(files);
    connect(m_job.get(), &LengthJob::fileMeasured, this,
            [this](int, const QString &, qint64 lengthMs) {
                // Each file adds its whole seconds, so three files of 1500 ms add 3 seconds, not
                // 4. An unreadable file adds nothing.
                if (lengthMs != LengthJob::Unreadable)
                    m_totalSeconds += lengthMs / 1000;
            });
    connect(m_job.get(), &LengthJob::progress, this, &FolderLengths::progress);
    connect(m_job.get(), &LengthJob::finished, this, [this] {
        const int unreadable = m_job->unreadableCount();
        m_running = false;
        // The job goes once its own signal has returned.
        m_job.release()->deleteLater();
        emit finished(m_totalSeconds, unreadable);
    });
}

} // namespace belvox
