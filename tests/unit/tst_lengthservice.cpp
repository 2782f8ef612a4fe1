/*
 * Tests the service that measures the playing lengths of audio files on worker threads and reports
 * each file through the signals of a LengthJob. Every probe a service creates shares one
 * ProbeScript: it answers lengths by file name, records each call and the thread it ran on, and
 * can hold calls at a semaphore gate so a test decides how many measurements may finish. The tests
 * cover results and signals, parallel workers, the default worker count, the cache that keys on
 * path, size and modification time, turn-taking between jobs, cancellation, teardown in either
 * order, and an empty list. cleanup releases the gate so no worker stays blocked.
 */
#include "media/LengthService.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace belvox;

namespace {

// What the probes of one service share: lengths by file name, the calls made, and a gate that
// holds every call until the test lets it through.
struct ProbeScript
{
    // Guards every field below except gate, which is waited on outside the lock.
    QMutex mutex;
    QHash<QString, qint64> lengths; // by file name; other files cannot be read
    QStringList calls;
    // Ids of the threads that ran a probe; counting them shows how many workers really took part.
    QSet<Qt::HANDLE> threads;
    // Calls now inside lengthMs, including those held at the gate; tests poll it through running()
    // to know a worker is busy.
    int inFlight = 0;
    // Read once at the start of each call, so changing it affects only later calls.
    bool gated = false;
    int delayMs = 0;
    // Starts with no permits: each release lets exactly one held call go on.
    QSemaphore gate;

    int callCount()
    {
        QMutexLocker lock(&mutex);
        return int(calls.size());
    }
    int running()
    {
        QMutexLocker lock(&mutex);
        return inFlight;
    }
};

class ScriptedProbe final : public MediaLengthProbe
{
public:
    explicit ScriptedProbe(std::shared_ptr<ProbeScript> script) : m_script(std::move(script)) {}

    // Records the call and copies the gate settings under the lock, then waits and sleeps without
    // it, so other workers can enter at the same time and running() can reach the worker count.
    std::optional<qint64> lengthMs(const QString &path) override
    {
        const QString name = QFileInfo(path).fileName();
        bool gated = false;
        int delayMs = 0;
        {
            QMutexLocker lock(&m_script->mutex);
            m_script->calls << name;
            m_script->threads.insert(QThread::currentThreadId());
            ++m_script->inFlight;
            gated = m_script->gated;
            delayMs = m_script->delayMs;
        }
        // The 20-second bound ends a held call even if no permit ever comes.
        if (gated)
            m_script->gate.tryAcquire(1, 20000);
        QThread::msleep(ulong(delayMs));
        QMutexLocker lock(&m_script->mutex);
        --m_script->inFlight;
        // A name with no scripted length yields nullopt, which the service reports as Unreadable.
        if (!m_script->lengths.contains(name))
            return std::nullopt;
        return m_script->lengths.value(name);
    }

private:
    std::shared_ptr<ProbeScript> m_script;
};

} // namespace

class TestLengthService : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::shared_ptr<ProbeScript> m_script;

    // The default content is five bytes; the size written matters because the cache compares it.
    QString file(const QString &name, const QByteArray &bytes = QByteArray("audio"))
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }
    // Lengths are 1000 plus the index, so totals are exact: three files give 3003, six give 6015,
    // and the 21st file is 1020.
    QStringList files(int count, const QString &prefix = QStringLiteral("song"))
    {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("%1%2.mp3").arg(prefix).arg(i);
            m_script->lengths[name] = 1000 + i;
            paths << file(name);
        }
        return paths;
    }
    // The factory captures the shared script, so all probes of this service report into the same
    // ProbeScript; zero workers asks for the default count.
    std::unique_ptr<LengthService> service(int workers)
    {
        return std::make_unique<LengthService>(
            [script = m_script] { return std::make_unique<ScriptedProbe>(script); }, workers);
    }

private slots:
    // A fresh script for each test, so counts and gate permits never carry over.
    void init() { m_script = std::make_shared<ProbeScript>(); }
    void cleanup()
    {
        m_script->gate.release(1000); // nothing stays held for a service being destroyed
    }

    // Of six paths, three are Unreadable: the missing file and the folder never reach the probe,
    // and broken.mp3 reaches it but has no scripted length, which gives four probe calls.
    void measuresEveryFile()
    {
        m_script->lengths = {{QStringLiteral("a.mp3"), 61000},
                             {QStringLiteral("b.wma"), 3500},
                             {QStringLiteral("c.mid"), 12}};
        const QStringList paths = {file(QStringLiteral("a.mp3")),
                                   file(QStringLiteral("b.wma")),
                                   m_dir.filePath(QStringLiteral("missing.mp3")),
                                   file(QStringLiteral("broken.mp3")),
                                   file(QStringLiteral("c.mid")),
                                   m_dir.path()};
        auto lengths = service(2);
        const std::unique_ptr<LengthJob> job = lengths->measure(paths);
        QSignalSpy measured(job.get(), &LengthJob::fileMeasured);
        QSignalSpy progress(job.get(), &LengthJob::progress);
        QSignalSpy finished(job.get(), &LengthJob::finished);
        // Results come back through the event loop, so the test waits rather than checking at
        // once.
        QTRY_COMPARE(finished.count(), 1);

        const QList<qint64> expected = {
            61000, 3500, LengthJob::Unreadable, LengthJob::Unreadable, 12, LengthJob::Unreadable};
        QCOMPARE(measured.count(), paths.size());
        for (const QList<QVariant> &signal : std::as_const(measured)) {
            const int index = signal.at(0).toInt();
            QCOMPARE(signal.at(1).toString(), paths.at(index));
            QCOMPARE(signal.at(2).toLongLong(), expected.at(index));
        }
        for (int i = 0; i < paths.size(); ++i) {
            QVERIFY(job->isMeasured(i));
            QCOMPARE(job->lengthMs(i), expected.at(i));
        }
        QCOMPARE(progress.count(), paths.size());
        // Each file raises progress once, and the last report is six of six.
        QCOMPARE(progress.last(), (QList<QVariant>{int(paths.size()), int(paths.size())}));
        QCOMPARE(job->totalMs(), qint64(61000 + 3500 + 12));
        QCOMPARE(job->unreadableCount(), 3);
        QVERIFY(job->isFinished());
        // A path that is no file is not handed to the probe.
        QCOMPARE(m_script->callCount(), 4);
    }

    void workersMeasureAtOnce()
    {
        m_script->gated = true;
        auto lengths = service(2);
        QCOMPARE(lengths->workerCount(), 2);
        const std::unique_ptr<LengthJob> job = lengths->measure(files(6));
        QSignalSpy finished(job.get(), &LengthJob::finished);
        // Both workers are held at the gate at once, which proves two calls run in parallel; six
        // permits then let all files through.
        QTRY_COMPARE(m_script->running(), 2);
        m_script->gate.release(6);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(m_script->threads.size(), 2);
        QCOMPARE(job->totalMs(), qint64(1000 * 6 + 15));
    }

    void oneWorkerPerCoreByDefault()
    {
        auto lengths = service(0);
        // Zero workers falls back to the ideal thread count, and never below one.
        QCOMPARE(lengths->workerCount(), qMax(1, QThread::idealThreadCount()));
    }

    void unchangedFilesComeFromTheCache()
    {
        auto lengths = service(2);
        const QStringList paths = files(3);
        const auto measureAll = [&] {
            const std::unique_ptr<LengthJob> job = lengths->measure(paths);
            QSignalSpy finished(job.get(), &LengthJob::finished);
            // -2 tells a timeout apart from any real total.
            if (!finished.wait(10000))
                return qint64(-2);
            return job->totalMs();
        };
        QCOMPARE(measureAll(), qint64(3003));
        QCOMPARE(m_script->callCount(), 3);
        QCOMPARE(measureAll(), qint64(3003));
        QCOMPARE(m_script->callCount(), 3);

        // Rewritten with another size, and touched with the same size: both measured again.
        m_script->lengths[QStringLiteral("song0.mp3")] = 5000;
        // Thirteen bytes instead of five: a new size makes the cached entry miss.
        file(QStringLiteral("song0.mp3"), QByteArray("a longer song"));
        m_script->lengths[QStringLiteral("song1.mp3")] = 7000;
        QFile touched(paths.at(1));
        QVERIFY(touched.open(QIODevice::ReadWrite));
        // Setting the modification time an hour back keeps the size but still makes the entry
        // miss.
        QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                    QFileDevice::FileModificationTime));
        touched.close();
        // Only song0 and song1 are probed again, giving 5000 + 7000 + 1002 and five calls in all;
        // the cache still holds three entries, one per path.
        QCOMPARE(measureAll(), qint64(5000 + 7000 + 1002));
        QCOMPARE(m_script->callCount(), 5);
        QCOMPARE(lengths->cache().count(), 3);
    }

    void cacheForgetsTheLeastRecentlyUsed()
    {
        // Capacity two: the find of /a makes it the most recently used, so inserting /c drops /b.
        // A lookup with another size or time misses without removing the entry.
        LengthCache cache(2);
        cache.insert(QStringLiteral("/a"), 10, 100, 1);
        cache.insert(QStringLiteral("/b"), 10, 100, 2);
        QCOMPARE(cache.find(QStringLiteral("/a"), 10, 100), std::optional<qint64>(1));
        cache.insert(QStringLiteral("/c"), 10, 100, 3);
        QCOMPARE(cache.find(QStringLiteral("/b"), 10, 100), std::optional<qint64>());
        QCOMPARE(cache.find(QStringLiteral("/a"), 10, 100), std::optional<qint64>(1));
        QCOMPARE(cache.find(QStringLiteral("/c"), 10, 100), std::optional<qint64>(3));
        QCOMPARE(cache.find(QStringLiteral("/c"), 11, 100), std::optional<qint64>());
        QCOMPARE(cache.find(QStringLiteral("/c"), 10, 101), std::optional<qint64>());
        QCOMPARE(cache.count(), 2);
    }

    // A single file asked for while a large folder is being measured is not kept waiting for
    // the whole folder.
    void jobsTakeTurns()
    {
        // One worker, every call held. Three permits go, in order, to the folder's first file, its
        // second, then the single file, so when the single job finishes the folder has measured
        // two.
        m_script->gated = true;
        auto lengths = service(1);
        const QStringList paths = files(21);
        const std::unique_ptr<LengthJob> folder = lengths->measure(paths.mid(0, 20));
        QTRY_COMPARE(m_script->running(), 1);
        const std::unique_ptr<LengthJob> single = lengths->measure({paths.at(20)});
        int folderMeasured = -1;
        connect(single.get(), &LengthJob::finished, this,
                [&] { folderMeasured = folder->measuredCount(); });
        // The folder's first file, then one more of the folder, then the single file.
        m_script->gate.release(3);
        QTRY_COMPARE(single->isFinished(), true);
        QCOMPARE(folderMeasured, 2);
        QCOMPARE(single->lengthMs(0), qint64(1020));
        // Lets the worker run through the rest of the folder so the test can end.
        m_script->gate.release(100);
    }

    void cancelledJobReportsNothingMore()
    {
        // Cancelled while its first file is held: once released, that result is dropped and no
        // other file is probed.
        m_script->gated = true;
        auto lengths = service(1);
        const std::unique_ptr<LengthJob> job = lengths->measure(files(10));
        QSignalSpy measured(job.get(), &LengthJob::fileMeasured);
        QSignalSpy finished(job.get(), &LengthJob::finished);
        QTRY_COMPARE(m_script->running(), 1);
        job->cancel();
        QVERIFY(job->isCancelled());
        m_script->gate.release(10);
        QTRY_COMPARE(m_script->running(), 0);
        // Gives any queued signal time to arrive before checking that none came.
        QTest::qWait(100);
        QCOMPARE(m_script->callCount(), 1);
        QCOMPARE(measured.count(), 0);
        QCOMPARE(finished.count(), 0);
    }

    // The dialog's answer to a file is to stop: nothing more comes, not even that file's
    // progress.
    void cancelledFromItsOwnReport()
    {
        // Cancelling inside the fileMeasured handler also stops that file's progress report, so
        // progress for a file comes only after its fileMeasured and only if the job is still live.
        auto lengths = service(1);
        const std::unique_ptr<LengthJob> job = lengths->measure(files(10));
        QSignalSpy progress(job.get(), &LengthJob::progress);
        int reports = 0;
        connect(job.get(), &LengthJob::fileMeasured, this, [&] {
            ++reports;
            job->cancel();
        });
        QTRY_COMPARE(reports, 1);
        QTest::qWait(100);
        QCOMPARE(reports, 1);
        QCOMPARE(progress.count(), 0);
        QVERIFY(!job->isFinished());
    }

    // The window closes while files are measured: jobs and service go in either order.
    void teardownWhileMeasuring()
    {
        // Two milliseconds a call spreads 400 files over long enough that teardown happens while
        // workers are busy.
        m_script->delayMs = 2;
        auto lengths = service(2);
        std::unique_ptr<LengthJob> dropped = lengths->measure(files(200, QStringLiteral("x")));
        const std::unique_ptr<LengthJob> kept = lengths->measure(files(200, QStringLiteral("y")));
        QSignalSpy measured(kept.get(), &LengthJob::fileMeasured);
        QTRY_VERIFY(measured.count() > 0);
        // The job is dropped first and the service next; after that the kept job receives no more
        // signals and never finishes.
        dropped.reset();
        lengths.reset();
        const int count = int(measured.count());
        QTest::qWait(50);
        QCOMPARE(measured.count(), count);
        QVERIFY(!kept->isFinished());
        kept->cancel();
    }

    // An empty list still finishes, but not inside measure itself, so a spy connected after the
    // call sees the signal.
    void emptyListFinishesFromTheEventLoop()
    {
        auto lengths = service(1);
        const std::unique_ptr<LengthJob> job = lengths->measure({});
        QSignalSpy finished(job.get(), &LengthJob::finished);
        QCOMPARE(finished.count(), 0);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->totalMs(), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestLengthService)
#include "tst_lengthservice.moc"
