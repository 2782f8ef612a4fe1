// The manual player on the GStreamer media devices: a recording from a test tone becomes a
// complete PCM wave file in the chosen format, which the player then plays to its end.
#include "GstMediaDevice.h"
#include "GstOutputVolume.h"
#include "gst_fixtures.h"
#include "manual_player/ManualPlayer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

constexpr const char *kToneSource = "audiotestsrc is-live=true wave=sine freq=440 volume=0.5";

struct Rig
{
    GstOutputVolume volume;
    GstMediaDevice player{&volume};
    GstMediaDevice recorder{&volume};
    ManualPlayer component{player, recorder, volume};

    Rig() { recorder.setRecordSource(QString::fromLatin1(kToneSource)); }
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestManualPlayerGst : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        gst::ensureInitialized();
        QVERIFY(m_dir.isValid());
    }
    void cleanup() { gst::setSinkDescription({}); }

    void recordsTwoSecondsAndPlaysThemBack_data()
    {
        QTest::addColumn<RecordOption::Channel>("channel");
        QTest::addColumn<RecordOption::Resolution>("resolution");
        QTest::addColumn<int>("rate");
        QTest::newRow("mono 16 bit 11025")
            << RecordOption::Channel::SingleMono << RecordOption::Resolution::Bits16 << 11025;
        QTest::newRow("mono 8 bit 11025")
            << RecordOption::Channel::SingleMono << RecordOption::Resolution::Bits8 << 11025;
        QTest::newRow("stereo 16 bit 22050")
            << RecordOption::Channel::Stereo << RecordOption::Resolution::Bits16 << 22050;
    }
    void recordsTwoSecondsAndPlaysThemBack()
    {
        QFETCH(RecordOption::Channel, channel);
        QFETCH(RecordOption::Resolution, resolution);
        QFETCH(int, rate);
        Rig rig;
        RecordOption &option = rig.component.recordOption();
        QVERIFY(option.setFilePath(m_dir.path()));
        option.setFileName(QStringLiteral("take"));
        option.setChannel(channel);
        option.setResolution(resolution);
        option.setRate(rate);

        QElapsedTimer clock;
        clock.start();
        QVERIFY2(rig.component.startRecording(), qPrintable(rig.component.errorString()));
        QTest::qWait(2000);
        QVERIFY2(rig.component.stopRecording(), qPrintable(rig.component.errorString()));
        const qint64 elapsedMs = clock.elapsed();

        const QString file = m_dir.filePath(QStringLiteral("take.wav"));
        QCOMPARE(rig.component.recordingPath(), file);
        const QByteArray bytes = readAll(file);
        const int channels = option.channels();
        const int bits = option.bitsPerSample();
        const quint32 dataBytes = quint32(bytes.size() - 44);
        // The header as the component writes it, with the real sizes filled in.
        QCOMPARE(bytes.left(44), waveHeader(channels, rate, bits, dataBytes));
        QCOMPARE(dataBytes % quint32(channels * bits / 8), 0u);
        const double seconds = double(dataBytes) / (channels * rate * bits / 8);
        QVERIFY2(seconds >= 1.8 && seconds <= elapsedMs / 1000.0 + 0.5,
                 qPrintable(QStringLiteral("%1 s recorded in %2 ms").arg(seconds).arg(elapsedMs)));

        // The file plays on the manual player to its end, with sound in it.
        SinkCapture capture(false);
        rig.component.addFiles({file});
        QSignalSpy stopped(&rig.component, &ManualPlayer::stopped);
        QSignalSpy progress(&rig.component, &ManualPlayer::progress);
        QVERIFY2(rig.component.play(), qPrintable(rig.component.errorString()));
        QVERIFY(qAbs(qint64(rig.component.length()) - qRound64(seconds * 1000)) <= 1);
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 15000);
        QCOMPARE(rig.component.state(), ManualPlayer::State::Stopped);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(1).toUInt(), rig.component.length());
        QVERIFY2(capture.last()->rms(0) > 1000,
                 qPrintable(QString::number(capture.last()->rms(0))));
    }

    // Ending the player in the middle of a recording leaves a complete file, not a header.
    void endingThePlayerKeepsTheRecording()
    {
        const QString file = m_dir.filePath(QStringLiteral("unfinished.wav"));
        {
            Rig rig;
            QVERIFY(rig.component.recordOption().setFilePath(m_dir.path()));
            rig.component.recordOption().setFileName(QStringLiteral("unfinished.wav"));
            QVERIFY2(rig.component.startRecording(), qPrintable(rig.component.errorString()));
            QTest::qWait(700);
        }
        const QByteArray bytes = readAll(file);
        QVERIFY(bytes.size() > 44);
        QCOMPARE(bytes.left(44), waveHeader(1, 11025, 8, quint32(bytes.size() - 44)));
        QVERIFY(bytes.size() - 44 > 11025 / 2);
    }
};

QTEST_GUILESS_MAIN(TestManualPlayerGst)
#include "tst_manualplayer_gst.moc"
