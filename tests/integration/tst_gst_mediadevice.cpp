/*
 * Integration tests drive GstMediaDevice through real GStreamer pipelines. They cover open
 * failures, playing WMA, MIDI and WAV to the end, stop, pause, seek and restart, reopening, calls
 * on a closed device, a sink that fails while playing, and recording WAV files. initTestCase
 * writes the fixture files once into a temporary directory. Each test then builds its own device,
 * whose failure handler appends the reported source to m_failures. init empties that list before
 * each test, and cleanup resets the sink description so a test that swaps the sink cannot leak it
 * into the next.
 */
#include "GstLengthProbe.h"
#include "GstMediaDevice.h"
#include "GstOutputVolume.h"
#include "gst_fixtures.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

using Mode = MediaDevice::Mode;

class TestGstMediaDevice : public QObject
{
    Q_OBJECT

private:
    // Holds every fixture file for the run; initTestCase fails at once if it could not be created.
    QTemporaryDir m_dir;
    // Sources passed to the failure handler, in arrival order; tests that expect no asynchronous
    // report check that it stays empty.
    QStringList m_failures;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Records only the source and drops the detail text; the lambda captures this, so it must not
    // outlive the test object.
    MediaFailureHandler recorder()
    {
        return [this](const QString &source, const QString &) { m_failures.append(source); };
    }
    // A live source, so a recording grows with wall-clock time and the qWait in recordsAWaveFile
    // decides its length.
    static constexpr const char *kTestSource = "audiotestsrc is-live=true wave=sine volume=0.5";

private slots:
    void initTestCase()
    {
        gst::ensureInitialized();
        QVERIFY(m_dir.isValid());
        // Fixture lengths in seconds set the expected lengths below: 1.5 s gives 1500 ms for
        // tone.wma, and 3.0 s gives long.wma room for the seek to 2600 ms.
        QVERIFY(makeWma(path(QStringLiteral("tone.wma")), 1.5));
        QVERIFY(makeWma(path(QStringLiteral("long.wma")), 3.0));
        QVERIFY(makeWav(path(QStringLiteral("tone.wav")), 1.0));
        // The bytes from midiTwoTempos, whose expected length of 5000 ms is checked in
        // playsToTheEnd and openClosesADeviceLeftOpen.
        QVERIFY(writeFile(path(QStringLiteral("tempo.mid")), midiTwoTempos()));
        // 9600 bytes of text (24 bytes repeated 400 times) under an audio extension, so the
        // extension alone must not make it playable.
        QVERIFY(writeFile(path(QStringLiteral("garbage.mp3")),
                          QByteArray("this is no audio at all\n").repeated(400)));
        QVERIFY(writeFile(path(QStringLiteral("notes.xyz")), QByteArray("plain text\n")));
    }
    void init() { m_failures.clear(); }
    // Restores the default sink after each test, undoing the failing sink that
    // failureWhilePlayingIsReported sets.
    void cleanup() { gst::setSinkDescription({}); }

    // Each row is a name open() must reject: absent, empty, a directory, content that is not
    // audio, and an unknown format.
    void openFailsWithAReason_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing") << path(QStringLiteral("missing.wma"));
        QTest::newRow("no file name") << QString();
        QTest::newRow("a folder") << m_dir.path();
        QTest::newRow("text named mp3") << path(QStringLiteral("garbage.mp3"));
        QTest::newRow("unknown format") << path(QStringLiteral("notes.xyz"));
    }
    void openFailsWithAReason()
    {
        QFETCH(QString, file);
        SinkCapture capture(false);
        GstOutputVolume volume;
        GstMediaDevice device(&volume, recorder());
        device.setFileName(file);
        QVERIFY(!device.open());
        QVERIFY(!device.errorString().isEmpty());
        QCOMPARE(device.mode(), Mode::NotOpen);
        QCOMPARE(device.lengthMs(), 0u);
        QCOMPARE(volume.filterCount(), 0);
        QVERIFY(m_failures.isEmpty()); // the error is the caller's, through open()
    }

    // WMA through asfdemux and the WMA decoder, MIDI through fluiddec and the soundfont:
    // each opens with its length, plays sound to its end, and ends stopped at its length.
    void playsToTheEnd_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("lengthMs");
        QTest::addColumn<int>("toleranceMs");
        QTest::addColumn<int>("tailMs");
        // Columns: expected length, allowed error of the reported length, and how far the captured
        // sound may run past the length.
        QTest::newRow("wma") << "tone.wma" << 1500 << 150 << 150;
        // The synthesiser lets the last notes ring out after the last event.
        QTest::newRow("mid") << "tempo.mid" << 5000 << 1 << 2500;
        QTest::newRow("wav") << "tone.wav" << 1000 << 2 << 50;
    }
    void playsToTheEnd()
    {
        QFETCH(QString, file);
        QFETCH(int, lengthMs);
        QFETCH(int, toleranceMs);
        QFETCH(int, tailMs);
        SinkCapture capture(false);
        GstOutputVolume volume;
        GstMediaDevice device(&volume, recorder());
        device.setFileName(path(file));
        QVERIFY2(device.open(), qPrintable(device.errorString()));
        QCOMPARE(device.mode(), Mode::Stopped);
        QCOMPARE(device.fileName(), path(file));
        // Casts to int before subtracting so a short length gives a negative difference, not an
        // unsigned wrap; e.g. 1480 - 1500 = -20, within 150.
        QVERIFY2(qAbs(int(device.lengthMs()) - lengthMs) <= toleranceMs,
                 qPrintable(QString::number(device.lengthMs())));
        QVERIFY(device.play());
        QCOMPARE(device.mode(), Mode::Playing);
        // Waits up to 10 s for the end; after it the position must equal the length exactly, not
        // just come close.
        QTRY_COMPARE_WITH_TIMEOUT(device.mode(), Mode::Stopped, 10000);
        QCOMPARE(device.positionMs(), device.lengthMs());

        const auto stream = capture.last();
        // Output duration from the captured frames; e.g. 66150 frames at 44100 Hz is 1500 ms.
        const double ms = double(stream->frames()) * 1000 / stream->rate;
        // For tone.wav the captured sound must last between 850 and 1050 ms.
        QVERIFY2(ms > lengthMs - 150 && ms < lengthMs + tailMs, qPrintable(QString::number(ms)));
        // Channels 0 and 1 must both carry signal, so silence or sound on one side only fails.
        QVERIFY2(stream->rms(0) > 300 && stream->rms(1) > 300,
                 qPrintable(QStringLiteral("rms %1 %2").arg(stream->rms(0)).arg(stream->rms(1))));
        QVERIFY(m_failures.isEmpty());
    }

    void stopKeepsThePositionAndPauseToggles()
    {
        SinkCapture capture(true);
        GstOutputVolume volume;
        GstMediaDevice device(&volume, recorder());
        device.setFileName(path(QStringLiteral("long.wma")));
        QVERIFY(device.open());
        QCOMPARE(device.positionMs(), 0u);
        QVERIFY(device.play());
        // Lets playback pass 400 ms so the stop below has a nonzero position to keep.
        QTRY_VERIFY_WITH_TIMEOUT(device.positionMs() > 400, 3000);

        device.stop();
        QCOMPARE(device.mode(), Mode::Stopped);
        const quint32 stoppedAt = device.positionMs();
        QTest::qWait(300);
        // Over 300 ms after stop the position may drift less than 50 ms, so stop holds the
        // position rather than resetting it.
        QVERIFY(qAbs(int(device.positionMs()) - int(stoppedAt)) < 50);
        QVERIFY(device.play()); // continues, not from the start
        QCOMPARE(device.mode(), Mode::Playing);
        QTest::qWait(100);
        QVERIFY(device.positionMs() >= stoppedAt);
        QTRY_VERIFY_WITH_TIMEOUT(device.positionMs() > stoppedAt + 200, 3000);

        device.pause();
        QCOMPARE(device.mode(), Mode::Paused);
        const quint32 pausedAt = device.positionMs();
        QTest::qWait(300);
        QVERIFY(qAbs(int(device.positionMs()) - int(pausedAt)) < 50);
        // A second pause() while paused returns to Playing: pause toggles.
        device.pause();
        QCOMPARE(device.mode(), Mode::Playing);

        // Seeks to 2600 ms of the 3000 ms file, so the end comes well inside the 3 s wait below.
        device.setPositionMs(2600);
        QTRY_VERIFY(qAbs(int(device.positionMs()) - 2600) < 200);
        QTRY_COMPARE_WITH_TIMEOUT(device.mode(), Mode::Stopped, 3000);
        QCOMPARE(device.positionMs(), device.lengthMs());

        // Play at the end starts again from the beginning.
        QVERIFY(device.play());
        // The 1500 ms upper bound rules out staying at the end of the 3000 ms file.
        QTRY_VERIFY(device.positionMs() > 0 && device.positionMs() < 1500);

        device.close();
        QCOMPARE(device.mode(), Mode::NotOpen);
        QCOMPARE(device.lengthMs(), 0u);
        QCOMPARE(device.positionMs(), 0u);
        QCOMPARE(volume.filterCount(), 0);
        QVERIFY(m_failures.isEmpty());
    }

    // Opening a second file while the first plays must close the first, leaving one filter in the
    // volume and the MIDI's 5000 ms as the length.
    void openClosesADeviceLeftOpen()
    {
        SinkCapture capture(true);
        GstOutputVolume volume;
        GstMediaDevice device(&volume, recorder());
        device.setFileName(path(QStringLiteral("long.wma")));
        QVERIFY(device.open());
        QVERIFY(device.play());
        device.setFileName(path(QStringLiteral("tempo.mid")));
        QVERIFY(device.open());
        QCOMPARE(device.mode(), Mode::Stopped);
        QCOMPARE(device.lengthMs(), 5000u);
        QCOMPARE(volume.filterCount(), 1);
    }

    void callsOnAClosedDeviceDoNothing()
    {
        // A null volume and no file name, so every call below acts on a device that was never
        // opened.
        GstMediaDevice device(nullptr, recorder());
        QVERIFY(!device.play());
        QVERIFY(!device.errorString().isEmpty());
        device.stop();
        device.pause();
        device.setPositionMs(1000);
        device.close();
        QCOMPARE(device.mode(), Mode::NotOpen);
        QCOMPARE(device.positionMs(), 0u);
        QVERIFY(!device.save());
    }

    // A sink that fails while playing (a sound device gone) is reported, the device is left
    // stopped, and it can be opened again.
    void failureWhilePlayingIsReported()
    {
        // The identity element errors after passing five buffers, so the failure comes after open
        // and play have both succeeded.
        gst::setSinkDescription(QStringLiteral("audioconvert ! identity error-after=5 ! fakesink"));
        GstMediaDevice device(nullptr, recorder());
        device.setFileName(path(QStringLiteral("long.wma")));
        QVERIFY(device.open());
        QVERIFY(device.play());
        // The failure comes through the handler rather than a return value, and names the file.
        QTRY_COMPARE_WITH_TIMEOUT(m_failures.size(), 1, 5000);
        QCOMPARE(m_failures.first(), path(QStringLiteral("long.wma")));
        QCOMPARE(device.mode(), Mode::Stopped);
        QVERIFY(!device.errorString().isEmpty());
        // With a working sink the same device opens and plays to the end again, with no second
        // report.
        gst::setSinkDescription(SinkCapture::sinkDescription(false));
        QVERIFY(device.open());
        QVERIFY(device.play());
        QTRY_COMPARE_WITH_TIMEOUT(device.mode(), Mode::Stopped, 5000);
        QCOMPARE(m_failures.size(), 1);
    }

    void recordsAWaveFile_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("22050 mono 16 bit, save") << 22050 << 1 << 16 << false;
        QTest::newRow("44100 stereo 16 bit, stop then save") << 44100 << 2 << 16 << true;
        QTest::newRow("8000 mono 8 bit, save") << 8000 << 1 << 8 << false;
    }
    void recordsAWaveFile()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, bits);
        QFETCH(bool, stopFirst);
        const QString file = path(QStringLiteral("rec.wav"));
        // Writes an older file at the target first, so the header checks show that recording
        // replaced it.
        QVERIFY(writeFile(file, QByteArray("an older file is replaced")));
        GstMediaDevice device(nullptr, recorder());
        device.setRecordSource(QString::fromLatin1(kTestSource));
        device.setFileName(file);
        QVERIFY2(device.startRecording({rate, channels, bits}), qPrintable(device.errorString()));
        QCOMPARE(device.mode(), Mode::Recording);
        // Records about 600 ms of the live source; the length check below allows 300 to 1500 ms.
        QTest::qWait(600);
        if (stopFirst) {
            device.stop();
            // stop() while recording leaves the device NotOpen, yet save() still succeeds, so the
            // recorded data lasts until close().
            QCOMPARE(device.mode(), Mode::NotOpen);
        }
        QVERIFY2(device.save(), qPrintable(device.errorString()));
        device.close();
        QVERIFY(!device.save()); // closed: nothing left to save

        QFile wav(file);
        QVERIFY(wav.open(QIODevice::ReadOnly));
        // Canonical 44-byte header: RIFF at 0, "WAVEfmt " at 8, format tag at 20, channels at 22,
        // sample rate at 24, bits per sample at 34.
        const QByteArray header = wav.read(44);
        QVERIFY(header.startsWith("RIFF") && header.mid(8, 8) == "WAVEfmt ");
        // Each byte goes through quint8 first, so a byte of 0x80 or more does not sign-extend into
        // the high bits.
        const auto le16 = [&](int at) {
            return int(quint8(header[at]) | quint8(header[at + 1]) << 8);
        };
        const auto le32 = [&](int at) {
            return qint64(quint32(le16(at)) | quint32(le16(at + 2)) << 16);
        };
        QCOMPARE(le16(20), 1); // PCM
        QCOMPARE(le16(22), channels);
        QCOMPARE(le32(24), qint64(rate));
        QCOMPARE(le16(34), bits);
        // The length is read from the file by GstLengthProbe, apart from the device that wrote it.
        const std::optional<qint64> ms = GstLengthProbe::wavLengthMs(file);
        QVERIFY(ms.has_value());
        QVERIFY2(*ms > 300 && *ms < 1500, qPrintable(QString::number(*ms)));

        // What was recorded plays back, with sound in it.
        SinkCapture capture(false);
        GstMediaDevice player(nullptr, recorder());
        player.setFileName(file);
        QVERIFY2(player.open(), qPrintable(player.errorString()));
        QVERIFY(player.play());
        QTRY_COMPARE_WITH_TIMEOUT(player.mode(), Mode::Stopped, 5000);
        QVERIFY(capture.last()->rms(0) > 1000);
        QVERIFY(m_failures.isEmpty());
    }

    // Each row breaks startRecording another way: an unknown source element, 12-bit samples, no
    // file name, and a folder that does not exist.
    void recordingErrors_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("bits");
        QTest::newRow("unknown source element")
            << "nosuchsourceelement" << path(QStringLiteral("a.wav")) << 16;
        QTest::newRow("12-bit samples") << kTestSource << path(QStringLiteral("b.wav")) << 12;
        QTest::newRow("no file name") << kTestSource << QString() << 16;
        QTest::newRow("folder missing")
            << kTestSource << path(QStringLiteral("no/such/folder/c.wav")) << 16;
    }
    void recordingErrors()
    {
        QFETCH(QString, source);
        QFETCH(QString, file);
        QFETCH(int, bits);
        GstMediaDevice device(nullptr, recorder());
        device.setRecordSource(source);
        device.setFileName(file);
        // These failures must come back from startRecording itself, leaving the device NotOpen
        // with nothing to save.
        QVERIFY(!device.startRecording({22050, 1, bits}));
        QVERIFY(!device.errorString().isEmpty());
        QCOMPARE(device.mode(), Mode::NotOpen);
        QVERIFY(!device.save());
    }

    // The device reads BELVOX_AUDIO_SOURCE when it is built: fromEnv keeps the value after the
    // variable is unset, and without it the source is autoaudiosrc.
    void recordSourceComesFromTheEnvironment()
    {
        qputenv("BELVOX_AUDIO_SOURCE", kTestSource);
        GstMediaDevice fromEnv(nullptr);
        qunsetenv("BELVOX_AUDIO_SOURCE");
        GstMediaDevice plain(nullptr);
        QCOMPARE(fromEnv.recordSource(), QString::fromLatin1(kTestSource));
        QCOMPARE(plain.recordSource(), QStringLiteral("autoaudiosrc"));
    }
};

QTEST_GUILESS_MAIN(TestGstMediaDevice)
#include "tst_gst_mediadevice.moc"
