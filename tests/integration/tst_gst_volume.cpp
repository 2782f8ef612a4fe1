#include "GstMediaDevice.h"
#include "GstMp3Engine.h"
#include "GstOutputVolume.h"
#include "gst_fixtures.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

constexpr quint32 word(quint32 left, quint32 right)
{
    return (right << 16) | left;
}

} // namespace

// The level word measured on what comes out: each channel's amplitude is scaled by its level
// / 65535, on the MP3 engine and on the media device alike, for pipelines started after the
// level was set and for pipelines already playing when it changes.
class TestGstVolume : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QHash<QString, QPair<double, double>> m_reference; // file -> full-level RMS (left, right)

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Plays a file to its end into the capture (as fast as it decodes) and returns what came out.
    std::shared_ptr<SinkCapture::Stream> playThrough(SinkCapture &capture, GstOutputVolume &volume,
                                                     const QString &name)
    {
        const int before = capture.count();
        if (name.endsWith(QLatin1String(".wma"))) {
            GstMediaDevice device(&volume);
            device.setFileName(path(name));
            if (!device.open() || !device.play())
                return nullptr;
            if (!QTest::qWaitFor([&] { return device.mode() == MediaDevice::Mode::Stopped; },
                                 10000))
                return nullptr;
        } else {
            GstMp3Engine engine(&volume, {});
            if (!engine.start(path(name)))
                return nullptr;
            if (!QTest::qWaitFor([&] { return engine.reachedEnd(); }, 10000))
                return nullptr;
        }
        return capture.count() == before + 1 ? capture.last() : nullptr;
    }

private slots:
    void initTestCase()
    {
        gst::ensureInitialized();
        QVERIFY(m_dir.isValid());
        QVERIFY(makeWav(path(QStringLiteral("tone.wav")), 1.0));
        QVERIFY(makeMp3Cbr(path(QStringLiteral("tone.mp3")), 1.0));
        QVERIFY(makeWma(path(QStringLiteral("tone.wma")), 1.0));
        QVERIFY(makeWav(path(QStringLiteral("long.wav")), 3.0));
        QVERIFY(makeWma(path(QStringLiteral("long.wma")), 3.0));

        SinkCapture capture(false);
        GstOutputVolume full;
        for (const QString &name :
             {QStringLiteral("tone.wav"), QStringLiteral("tone.mp3"), QStringLiteral("tone.wma")}) {
            const auto stream = playThrough(capture, full, name);
            QVERIFY2(stream, qPrintable(name));
            QVERIFY2(stream->frames() > 40000, qPrintable(name));
            m_reference.insert(name, {stream->rms(0), stream->rms(1)});
            // A half-amplitude sine: about 0.5 * 32767 / sqrt(2).
            QVERIFY2(qAbs(stream->rms(0) - 11585) < 1200, qPrintable(name));
        }
        QCOMPARE(full.filterCount(), 0);
    }

    void levelIsGainPerChannel_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<quint32>("level");
        const QList<QPair<const char *, quint32>> levels = {
            {"65000 both", word(65000, 65000)},
            {"5000 both (step 1)", word(5000, 5000)},
            {"30000 both", word(30000, 30000)},
            {"left 50000 only", word(50000, 0)},
            {"right 50000 only", word(0, 50000)},
            {"left 20000 right 60000", word(20000, 60000)},
            {"silence", word(0, 0)},
        };
        for (const char *file : {"tone.wav", "tone.mp3", "tone.wma"}) {
            for (const auto &[label, level] : levels)
                QTest::addRow("%s, %s", file, label) << QString::fromLatin1(file) << level;
        }
    }
    void levelIsGainPerChannel()
    {
        QFETCH(QString, file);
        QFETCH(quint32, level);
        SinkCapture capture(false);
        GstOutputVolume volume;
        QVERIFY(volume.setLevelWord(level));
        QCOMPARE(volume.levelWord(), level);

        const auto stream = playThrough(capture, volume, file);
        QVERIFY(stream);
        const auto [refLeft, refRight] = m_reference.value(file);
        const double wantLeft = double(level & 0xFFFF) / 65535.0;
        const double wantRight = double(level >> 16) / 65535.0;
        const double gotLeft = stream->rms(0) / refLeft;
        const double gotRight = stream->rms(1) / refRight;
        QString why;
        QVERIFY2(gainsMatch(gotLeft, gotRight, wantLeft, wantRight, &why), qPrintable(why));
    }

    // One level object serves every pipeline: a change reaches the MP3 engine and the media
    // device while both play, and their filters are released when they stop.
    void changeWhilePlayingReachesEveryPipeline()
    {
        SinkCapture capture(true);
        GstOutputVolume volume(word(65535, 65535));
        GstMp3Engine engine(&volume, {});
        GstMediaDevice device(&volume);
        device.setFileName(path(QStringLiteral("long.wma")));
        QVERIFY(engine.start(path(QStringLiteral("long.wav"))));
        QVERIFY(device.open());
        QVERIFY(device.play());
        QCOMPARE(volume.filterCount(), 2);
        QCOMPARE(capture.count(), 2);
        const auto fromEngine = capture.stream(0);
        const auto fromDevice = capture.stream(1);

        const qint64 rate = 44100;
        QTRY_VERIFY_WITH_TIMEOUT(
            fromEngine->frames() > rate * 7 / 10 && fromDevice->frames() > rate * 7 / 10, 5000);
        QVERIFY(volume.setLevelWord(word(10000, 40000)));
        QTRY_VERIFY_WITH_TIMEOUT(engine.reachedEnd() && device.mode() == MediaDevice::Mode::Stopped,
                                 10000);

        for (const auto &stream : {fromEngine, fromDevice}) {
            const qint64 total = stream->frames();
            QVERIFY(total > rate * 29 / 10);
            // Full level at the start, the new level over the last second.
            const double fullLeft = stream->rms(0, rate / 5, rate * 6 / 10);
            const double fullRight = stream->rms(1, rate / 5, rate * 6 / 10);
            const double leftRatio = stream->rms(0, total - rate, total) / fullLeft;
            const double rightRatio = stream->rms(1, total - rate, total) / fullRight;
            QVERIFY2(
                qAbs(leftRatio - 10000 / 65535.0) < 0.01 &&
                    qAbs(rightRatio - 40000 / 65535.0) < 0.01,
                qPrintable(QStringLiteral("left %1, right %2").arg(leftRatio).arg(rightRatio)));
        }
        engine.stop();
        device.close();
        QCOMPARE(volume.filterCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestGstVolume)
#include "tst_gst_volume.moc"
