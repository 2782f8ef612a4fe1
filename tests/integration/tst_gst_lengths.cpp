/*
 * Checks the lengths that GstLengthProbe and GstMp3Engine give for MP3, WAV, WMA and MIDI files.
 * The files are built once in initTestCase into a temporary directory, and every slot reads them
 * by name. Probe lengths are compared in milliseconds with a tolerance set per format, and engine
 * lengths in whole seconds. Unreadable inputs must give no length from the probe and 0 from the
 * engine. MIDI lengths are also checked straight from bytes through midiLengthMs, tempo map
 * included, against exact expected values.
 */
#include "GstLengthProbe.h"
#include "GstMp3Engine.h"
#include "gst_fixtures.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

class TestGstLengths : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so the files made in initTestCase stay for every slot.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        gst::ensureInitialized();
        QVERIFY(m_dir.isValid());
        QVERIFY(makeMp3Cbr(path(QStringLiteral("cbr.mp3")), 3.0));
        // The rows below expect 7.5 s from this file, the sum of its two duration arguments.
        QVERIFY(makeMp3VbrNoXing(path(QStringLiteral("vbr.mp3")), 1.5, 6.0));
        // Checked up front: the VBR rows test something only if no Xing header gives the length
        // away.
        QVERIFY(!hasXingHeader(path(QStringLiteral("vbr.mp3"))));
        QVERIFY(makeWav(path(QStringLiteral("stereo.wav")), 2.5));
        QVERIFY(makeWav(path(QStringLiteral("mono16k.wav")), 1.2, 16000, 1));
        QVERIFY(makeWma(path(QStringLiteral("tone.wma")), 2.0));
        QVERIFY(writeFile(path(QStringLiteral("tempo.mid")), midiTwoTempos()));
        // A 24-byte text repeated 400 times, 9600 bytes in all, behind an .mp3 name.
        QVERIFY(writeFile(path(QStringLiteral("garbage.mp3")),
                          QByteArray("this is no audio at all\n").repeated(400)));
        QVERIFY(writeFile(path(QStringLiteral("notes.xyz")), QByteArray("plain text\n")));
        QVERIFY(writeFile(path(QStringLiteral("empty.wav")), QByteArray()));
        // A MIDI header chunk of 14 bytes with no track chunk after it.
        QVERIFY(writeFile(path(QStringLiteral("header-only.mid")),
                          QByteArray("MThd\x00\x00\x00\x06\x00\x01\x00\x01\x01\xE0", 14)));
    }

    void lengthOfEachFormat_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("expectedMs");
        QTest::addColumn<qint64>("toleranceMs");
        // MP3 carries the encoder's delay and padding (no gapless tag): up to ~80 ms more.
        QTest::newRow("mp3 cbr") << "cbr.mp3" << qint64(3000) << qint64(100);
        QTest::newRow("mp3 vbr without xing") << "vbr.mp3" << qint64(7500) << qint64(150);
        // The WAV rows allow only 2 ms and the MIDI row 1 ms, against 100 to 150 ms for the
        // compressed formats.
        QTest::newRow("wav stereo 44.1k") << "stereo.wav" << qint64(2500) << qint64(2);
        QTest::newRow("wav mono 16k") << "mono16k.wav" << qint64(1200) << qint64(2);
        QTest::newRow("wma") << "tone.wma" << qint64(2000) << qint64(150);
        QTest::newRow("mid with tempo change") << "tempo.mid" << qint64(5000) << qint64(1);
    }
    void lengthOfEachFormat()
    {
        QFETCH(QString, name);
        QFETCH(qint64, expectedMs);
        QFETCH(qint64, toleranceMs);
        GstLengthProbe probe;
        const std::optional<qint64> ms = probe.lengthMs(path(name));
        QVERIFY(ms.has_value());
        // Passes when the distance is within tolerance, for example 3080 ms against 3000 with 100
        // allowed. The message shows the measured value.
        QVERIFY2(qAbs(*ms - expectedMs) <= toleranceMs,
                 qPrintable(QStringLiteral("%1 ms, expected %2").arg(*ms).arg(expectedMs)));
    }

    // WMA lengths come from the ASF header, as GStreamer's demuxer reads it.
    void wmaHeaderAgreesWithDiscoverer()
    {
        GstLengthProbe probe;
        // readerLengthMs is static and reads the file by itself, while discovererLengthMs goes
        // through the probe instance. The two must agree within 1 ms.
        const std::optional<qint64> header =
            GstLengthProbe::readerLengthMs(path(QStringLiteral("tone.wma")));
        const std::optional<qint64> discovered =
            probe.discovererLengthMs(path(QStringLiteral("tone.wma")));
        QVERIFY(header && discovered);
        QVERIFY2(qAbs(*header - *discovered) <= 1,
                 qPrintable(QStringLiteral("%1 / %2 ms").arg(*header).arg(*discovered)));
    }

    // The engine reports whole seconds, truncated; a VBR file without a Xing header is exact to
    // the second (a reader that estimates from the first frames would be off by far more).
    void engineLengthIsTruncatedSeconds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("seconds");
        QTest::newRow("mp3 cbr 3.0x s") << "cbr.mp3" << 3;
        // 7.5 s gives 7, not 8, because the value is truncated rather than rounded. Missing and
        // unreadable files give 0.
        QTest::newRow("mp3 vbr 7.5 s") << "vbr.mp3" << 7;
        QTest::newRow("wav 2.5 s") << "stereo.wav" << 2;
        QTest::newRow("wav 1.2 s") << "mono16k.wav" << 1;
        QTest::newRow("missing") << "missing.mp3" << 0;
        QTest::newRow("garbage") << "garbage.mp3" << 0;
    }
    void engineLengthIsTruncatedSeconds()
    {
        QFETCH(QString, name);
        QFETCH(int, seconds);
        // Only lengthSeconds is used, with a null first argument and an empty second one.
        GstMp3Engine engine(nullptr, {});
        QCOMPARE(engine.lengthSeconds(path(name)), seconds);
    }

    void unreadableFilesHaveNoLength_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << "missing.mp3";
        QTest::newRow("garbage named mp3") << "garbage.mp3";
        QTest::newRow("unknown format") << "notes.xyz";
        QTest::newRow("empty wav") << "empty.wav";
        QTest::newRow("midi without tracks") << "header-only.mid";
        QTest::newRow("a folder") << ".";
    }
    void unreadableFilesHaveNoLength()
    {
        QFETCH(QString, name);
        GstLengthProbe probe;
        // The "." row is mapped to the temporary directory itself, so the probe gets a folder.
        QCOMPARE(probe.lengthMs(name == QLatin1String(".") ? m_dir.path() : path(name)),
                 std::optional<qint64>());
    }

    void midiTempoMap_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<qint64>("expectedMs");
        // Format 0, default tempo (120 bpm): 8 quarters of 96 ticks = 4 s.
        QTest::newRow("format 0 default tempo")
            << midiFile(0, 96, {midiTrack(midiNotes(8, 96))}) << qint64(4000);
        // The later-track row: 960 ticks at 250000 µs per 480-tick quarter is 500 ms, then 4
        // quarters at 750 ms make 3000. The longest-track row: the third track starts at tick 960
        // and adds 3 quarters, 5 quarters at 600 ms. The format 2 row: one quarter at 1 s, plus
        // two at the default 500 ms.
        QTest::newRow("format 1 tempo change in the first track")
            << midiTwoTempos() << qint64(5000);
        // The tempo change sits in the note track and the conductor track ends early.
        QTest::newRow("tempo change in a later track")
            << midiFile(1, 480,
                        {midiTrack(midiTempo(0, 250000)),
                         midiTrack(midiTempo(960, 750000) + midiNotes(4, 480))})
            << qint64(2 * 250 + 4 * 750);
        // The longest track sets the length; a lead-in counts.
        QTest::newRow("longest of three tracks")
            << midiFile(1, 480,
                        {midiTrack(midiTempo(0, 600000)), midiTrack(midiNotes(2, 480)),
                         midiTrack(midiNotes(3, 480, 960))})
            << qint64(5 * 600);
        // SMPTE: 25 frames a second, 40 ticks a frame = 1000 ticks a second.
        QTest::newRow("smpte division")
            << midiFile(0, quint16((quint8(-25) << 8) | 40), {midiTrack(midiNotes(5, 500))})
            << qint64(2500);
        // Sysex and text meta events interrupt running status and are skipped over.
        QTest::newRow("sysex and meta events")
            << midiFile(0, 480,
                        {midiTrack(midiVarLen(0) + QByteArray("\xF0\x03\x7E\x7F\xF7", 5) +
                                   midiVarLen(0) + QByteArray("\xFF\x03\x04name", 7) +
                                   midiNotes(2, 480) + midiVarLen(480) +
                                   QByteArray("\xFF\x01\x02hi", 5))})
            << qint64(1500);
        // Format 2 sequences play one after another, each at its own tempo.
        QTest::newRow("format 2 sequences add up")
            << midiFile(2, 480,
                        {midiTrack(midiTempo(0, 1000000) + midiNotes(1, 480)),
                         midiTrack(midiNotes(2, 480))})
            << qint64(1000 + 1000);
        // A chunk cut short still gives the time of its last whole event.
        QTest::newRow("truncated track")
            << midiFile(0, 480, {midiTrack(midiNotes(2, 480), false).chopped(2)}) << qint64(500);
    }
    // midiLengthMs works on bytes alone and must match to the millisecond.
    void midiTempoMap()
    {
        QFETCH(QByteArray, file);
        QFETCH(qint64, expectedMs);
        const std::optional<qint64> ms = GstLengthProbe::midiLengthMs(file);
        QVERIFY(ms.has_value());
        QCOMPARE(*ms, expectedMs);
    }

    // Each of these must give no length rather than a value: no data, no MThd, a header cut off
    // inside its fields, and a division of zero.
    void brokenMidiHeaders_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not midi") << QByteArray("RIFF....WAVEfmt ");
        QTest::newRow("short header") << QByteArray("MThd\x00\x00\x00\x06\x00", 9);
        // With a division of zero, ticks cannot be turned into time.
        QByteArray zeroDivision = midiFile(0, 0, {midiTrack(midiNotes(1, 10))});
        QTest::newRow("zero division") << zeroDivision;
    }
    void brokenMidiHeaders()
    {
        QFETCH(QByteArray, file);
        QCOMPARE(GstLengthProbe::midiLengthMs(file), std::optional<qint64>());
    }
};

QTEST_GUILESS_MAIN(TestGstLengths)
#include "tst_gst_lengths.moc"
