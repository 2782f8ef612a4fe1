// The manual player on the GStreamer media devices: a recording from a test tone becomes a
// complete PCM wave file in the chosen format, which the player then plays to its end.
#include "FileSizeLimit.h"
#include "GstMediaDevice.h"
#include "GstOutputVolume.h"
#include "gst_fixtures.h"
#include "manual_player/ManualPlayer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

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

    // A sound input that cannot be opened, and one that breaks off after a second: the earlier
    // file of the name is kept as it was, what was recorded is kept beside it as a complete
    // wave file, nothing else is left in the folder, and the operator reads Chinese alone.
    void recordingFailures_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("fails at start")
            << "filesrc location=/nonexistent/belvox-no-input ! wavparse"
            << "没有可用的录音设备，录音没有开始" << QStringList{"take.wav"};
        // 100 buffers of 10 ms, then an error.
        QTest::newRow("fails after 1 s")
            << "audiotestsrc is-live=true samplesperbuffer=441 wave=sine ! "
               "audio/x-raw,rate=44100 ! identity error-after=100"
            << "录音中断：录音设备出错或被拔出。已录下的 "
            << QStringList{"take.wav", "take（未录完）.wav"};
    }
    void recordingFailures()
    {
        QFETCH(QString, source);
        QFETCH(QString, message);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("take.wav"));
        const QByteArray earlier = waveHeader(1, 11025, 16, 4) + QByteArray(4, '\x01');
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(earlier);
        }
        Rig rig;
        rig.recorder.setRecordSource(source);
        RecordOption &option = rig.component.recordOption();
        QVERIFY(option.setFilePath(dir.path()));
        option.setFileName(QStringLiteral("take"));
        option.setResolution(RecordOption::Resolution::Bits16);
        QSignalSpy failed(&rig.component, &ManualPlayer::recordingFailed);
        if (rig.component.startRecording()) {
            // Recording for a while, with the earlier file still there.
            QCOMPARE(readAll(file), earlier);
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        }
        QCOMPARE(failed.size(), 1);
        QVERIFY(!rig.component.recording());
        const QString shown = failed.first().at(0).toString();
        QVERIFY2(shown.startsWith(message), qPrintable(shown));
        // GStreamer's words go to the log alone.
        const QString words = rig.recorder.errorString();
        QVERIFY(!words.isEmpty());
        QVERIFY2(!shown.contains(words), qPrintable(shown));
        const QString logDetail = failed.first().at(1).toString();
        QVERIFY2(logDetail.startsWith(QStringLiteral("录音失败：")) && logDetail.contains(words),
                 qPrintable(logDetail));
        QCOMPARE(readAll(file), earlier);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
        if (files.size() == 2) {
            const QString kept = dir.filePath(files.last());
            const QByteArray bytes = readAll(kept);
            QVERIFY(bytes.size() > 44);
            QCOMPARE(bytes.left(44), waveHeader(1, 11025, 16, quint32(bytes.size() - 44)));
            const double seconds = double(bytes.size() - 44) / (11025 * 2);
            QVERIFY2(seconds > 0.7 && seconds < 1.3, qPrintable(QString::number(seconds)));
            QVERIFY2(shown.contains(QStringLiteral("已录下的 %1 秒保存在：%2")
                                        .arg(QString::number(std::round(seconds * 10) / 10, 'g', 6),
                                             QDir::toNativeSeparators(kept))),
                     qPrintable(shown));
        }
        // "停止" now: nothing records.
        QVERIFY(!rig.component.stopRecording());
        QCOMPARE(rig.component.errorString(), ManualPlayer::notRecordingMessage());
    }

    // A disk that fills up in the middle of a recording (a limit on the size of files stands
    // in for it): the recording breaks off, and what reached the file is kept as a wave file
    // whose header tells exactly what it holds.
    void aFullDiskLeavesAHeaderThatMatches()
    {
        QTemporaryDir dir;
        Rig rig;
        RecordOption &option = rig.component.recordOption();
        QVERIFY(option.setFilePath(dir.path()));
        option.setFileName(QStringLiteral("full"));
        option.setResolution(RecordOption::Resolution::Bits16);
        QSignalSpy failed(&rig.component, &ManualPlayer::recordingFailed);
        {
            const FileSizeLimit full(64 * 1024 + 7);
            QVERIFY(full.ok());
            QVERIFY2(rig.component.startRecording(), qPrintable(rig.component.errorString()));
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 15000);
        }
        QVERIFY(!rig.component.recording());
        const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files, QStringList{"full.wav"});
        const QByteArray bytes = readAll(dir.filePath(files.first()));
        QVERIFY2(bytes.size() > 44 + 1000, qPrintable(QString::number(bytes.size())));
        QVERIFY(bytes.size() <= 64 * 1024 + 7);
        QCOMPARE((bytes.size() - 44) % 2, 0);
        QCOMPARE(bytes.left(44), waveHeader(1, 11025, 16, quint32(bytes.size() - 44)));
        QVERIFY2(failed.first().at(0).toString().startsWith(QStringLiteral("录音中断")),
                 qPrintable(failed.first().at(0).toString()));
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
