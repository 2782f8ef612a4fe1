#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

namespace belvox {

class LengthJob;
class LengthService;

// The playing time of a folder source, measured off the window's thread: the folder tree is
// scanned on a worker for all MP3, then all WAV, then all MID files (as a folder programme
// plays them), and the files are measured by the length service. Each file counts with its
// whole seconds; a file that cannot be measured counts nothing. Reports arrive on the thread
// that made the object.
class FolderLengths : public QObject
{
    Q_OBJECT
public:
    explicit FolderLengths(LengthService &lengths, QObject *parent = nullptr);
    // Cancels what is still running.
    ~FolderLengths() override;

    // Starts measuring a folder; a measurement still running is cancelled first.
    void start(const QString &folder);
    void cancel();
    bool isRunning() const { return m_running; }

    // The files found, in measuring order (after scanned()).
    const QStringList &files() const { return m_files; }

signals:
    // The tree was scanned: so many files will be measured.
    void scanned(int fileCount);
    void progress(int measured, int total);
    // Every file was measured: the whole seconds of the readable ones added up.
    void finished(qint64 totalSeconds, int unreadable);

private:
    struct Scan;
    void scanDone(const QStringList &files);

    LengthService &m_lengths;
    std::shared_ptr<Scan> m_scan;
    std::unique_ptr<LengthJob> m_job;
    QStringList m_files;
    qint64 m_totalSeconds = 0;
    bool m_running = false;
};

} // namespace belvox
