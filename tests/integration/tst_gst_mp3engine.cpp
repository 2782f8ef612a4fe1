/*
 * Integration tests for GstMp3Engine playing one file at a time. They cover WAV and MP3 played to
 * the end, paths that start() refuses at once, failures reported later through the handler, pause,
 * resume and stop, and replacing or dropping the current pipeline. Each test builds its own
 * engine, and the handler records source and detail into m_failures, which init empties. cleanup
 * resets any sink description a test changed, and several checks expect GstOutputVolume's filter
 * count to drop to zero once the engine is idle.
 */
#include "GstMp3Engine.h"
#include "GstOutputVolume.h"
#include "gst_fixtures.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

class TestGstMp3Engine : public QObject
{
    Q_OBJECT

private:
    // Keeps the detail as well as the source, since later failures must carry a nonempty
    // description.
    struct Failure
    {
        QString source;
        QString detail;
    };
    QTemporaryDir m_dir;
    QList<Failure> m_failures;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    MediaFailureHandler recorder()
    {
        return [this](const QString &source, const QString &detail) {
            m_failures.append({source, detail});
        };
    }

private slots:
    void initTestCase()
    {
        gst::ensureInitialized();
        QVERIFY(m_dir.isValid());
        QVERIFY(makeWav(path(QStringLiteral("tone.wav")), 0.5));
        QVERIFY(makeMp3Cbr(path(QStringLiteral("tone.mp3")), 0.5));
        QVERIFY(makeWav(path(QStringLiteral("long.wav")), 3.0));
        QVERIFY(writeFile(path(QStringLiteral("garbage.mp3")),
                          QByteArray("this is no audio at all\n").repeated(400)));
        // 20000 bytes from an integer sequence with a fixed seed, so the noise is the same on
        // every run.
        QVERIFY(writeFile(path(QStringLiteral("random.mp3")), [] {
            QByteArray bytes(20000, 0);
            quint32 x = 12345;
            for (char &c : bytes) {
                x = x * 1103515245 + 12345;
                // Keeps bits 16 to 23 of each step, since the char conversion drops everything
                // above them.
                c = char(x >> 16);
            }
            return bytes;
        }()));
        QVERIFY(writeFile(path(QStringLiteral("notes.xyz")), QByteArray("plain text\n")));
    }
    void init() { m_failures.clear(); }
    void cleanup() { gst::setSinkDescription({}); }

    void playsToTheEnd_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("wav") << "tone.wav";
        QTest::newRow("mp3") << "tone.mp3";
    }
    void playsToTheEnd()
    {
        QFETCH(QString, file);
        SinkCapture capture(false);
        GstOutputVolume volume;
        GstMp3Engine engine(&volume, recorder());
        QVERIFY(engine.start(path(file)));
        QVERIFY(engine.isActive());
        QCOMPARE(engine.currentPath(), path(file));
        // reachedEnd can turn true while the engine is still active, so the second wait is needed
        // before the filter count check.
        QTRY_VERIFY_WITH_TIMEOUT(engine.reachedEnd(), 5000);
        QTRY_VERIFY(!engine.isActive()); // the sink is let go after the end
        // At least 22050 frames, half a second at 44100 Hz, reached the newest captured stream.
        QVERIFY(capture.last()->frames() >= 44100 / 2);
        QVERIFY(capture.last()->rms(0) > 1000);
        QCOMPARE(volume.filterCount(), 0);
        QVERIFY(m_failures.isEmpty());
    }

    // What can be seen at once is refused at once, without a report.
    void startRefusesWhatCannotBeRead_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing") << "missing.mp3";
        QTest::newRow("empty path") << "";
        QTest::newRow("a folder") << ".";
    }
    void startRefusesWhatCannotBeRead()
    {
        QFETCH(QString, file);
        SinkCapture capture(false);
        GstMp3Engine engine(nullptr, recorder());
        // An empty row gives an empty path, "." gives the temporary directory itself, and anything
        // else a file inside it.
        const QString target =
            file.isEmpty() ? QString() : (file == QLatin1String(".") ? m_dir.path() : path(file));
        QVERIFY(!engine.start(target));
        QVERIFY(!engine.isActive());
        // Waits briefly so that any late asynchronous report would arrive and fail the check.
        QTest::qWait(50);
        QVERIFY(m_failures.isEmpty());
    }

    // A readable file that turns out not to be playable, or a sink that fails while playing
    // (a sound device that goes away): the report names the file and the engine is idle and
    // usable again.
    void laterErrorsReachTheFailureHandler_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("sink");
        const QString plain = SinkCapture::sinkDescription(false);
        QTest::newRow("text named mp3") << "garbage.mp3" << plain;
        QTest::newRow("random bytes named mp3") << "random.mp3" << plain;
        QTest::newRow("unknown format") << "notes.xyz" << plain;
        QTest::newRow("device fails while playing")
            << "long.wav" << QStringLiteral("audioconvert ! identity error-after=5 ! fakesink");
        // A sink description that names no element.
        QTest::newRow("sink cannot be built") << "tone.wav" << QStringLiteral("nosuchsink");
    }
    void laterErrorsReachTheFailureHandler()
    {
        QFETCH(QString, file);
        QFETCH(QString, sink);
        gst::setSinkDescription(sink);
        GstMp3Engine engine(nullptr, recorder());
        // start() may accept and fail later, or refuse outright; only when it accepts must exactly
        // one report follow, naming the file and carrying a detail.
        if (engine.start(path(file))) {
            QTRY_COMPARE_WITH_TIMEOUT(m_failures.size(), 1, 5000);
            QCOMPARE(m_failures.first().source, path(file));
            QVERIFY(!m_failures.first().detail.isEmpty());
            QTRY_VERIFY(!engine.isActive());
        } else {
            QVERIFY(!engine.isActive());
        }
        QTest::qWait(100);
        QVERIFY(m_failures.size() <= 1); // one report per failed start

        // The same engine then plays a good file to the end, showing the failure left it usable.
        gst::setSinkDescription(SinkCapture::sinkDescription(false));
        QVERIFY(engine.start(path(QStringLiteral("tone.wav"))));
        QTRY_VERIFY_WITH_TIMEOUT(engine.reachedEnd(), 5000);
    }

    void pauseResumeStop()
    {
        SinkCapture capture(true);
        GstOutputVolume volume;
        GstMp3Engine engine(&volume, recorder());
        QVERIFY(engine.start(path(QStringLiteral("long.wav"))));
        // Keeps the newest captured stream so its frame count can be watched across pause and
        // resume.
        const auto stream = capture.last();
        QTRY_VERIFY_WITH_TIMEOUT(stream->frames() > 44100 / 4, 5000);

        engine.pause();
        QVERIFY(engine.isPaused());
        // The 150 ms wait lets buffers already in flight land before the baseline; after it fewer
        // than 4410 frames may arrive in 400 ms.
        QTest::qWait(150);
        const qint64 atPause = stream->frames();
        QTest::qWait(400);
        QVERIFY2(stream->frames() - atPause < 44100 / 10, "output goes on while paused");

        engine.resume();
        QVERIFY(!engine.isPaused());
        // Resume must add a further 11025 frames, a quarter second at 44100 Hz, within 3 s.
        QTRY_VERIFY_WITH_TIMEOUT(stream->frames() > atPause + 44100 / 4, 3000);

        engine.stop();
        QVERIFY(!engine.isActive());
        QCOMPARE(volume.filterCount(), 0);
        const qint64 atStop = stream->frames();
        QTest::qWait(200);
        // After stop not one more frame arrives, and a stop does not count as reaching the end.
        QCOMPARE(stream->frames(), atStop);
        QVERIFY(!engine.reachedEnd());
        QVERIFY(m_failures.isEmpty());
    }

    // prepare() stops what plays; a new start replaces the track that plays.
    void prepareAndRestartLeaveOnePipeline()
    {
        SinkCapture capture(true);
        GstOutputVolume volume;
        GstMp3Engine engine(&volume, recorder());
        QVERIFY(engine.start(path(QStringLiteral("long.wav"))));
        // A second start without a stop leaves one filter in the volume, so the first pipeline's
        // filter is gone.
        QVERIFY(engine.start(path(QStringLiteral("tone.mp3"))));
        QCOMPARE(volume.filterCount(), 1);
        QCOMPARE(engine.currentPath(), path(QStringLiteral("tone.mp3")));
        engine.prepare();
        QVERIFY(!engine.isActive());
        QCOMPARE(volume.filterCount(), 0);
        // Pause and resume with nothing loaded do nothing.
        engine.pause();
        engine.resume();
        QVERIFY(!engine.isActive());
        QVERIFY(m_failures.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGstMp3Engine)
#include "tst_gst_mp3engine.moc"
