// The frame reader against a full decode, on files made by real encoders (ffmpeg with LAME,
// GStreamer's lamemp3enc and xingmux) and on such files damaged the way files get damaged.

#include "GstLengthProbe.h"
#include "gst_fixtures.h"
#include "media/FileBytes.h"
#include "media/MpegAudioLength.h"
#include "mpeg_oracle.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

// Registers the enum with the meta-type system so it can be a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(belvox::MpegAudioLength::Source)

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The length as the program's frame reader finds it. It is empty when the reader cannot measure
// the file, as the free-format test expects.
std::optional<MpegAudioLength> readerLength(const QString &path)
{
    FileBytes file(path);
    return readMpegAudioLength(file);
}

} // namespace

// initTestCase encodes and damages every file once into m_dir. agreesWithFullDecode then compares
// the frame reader with a full decode and with GstLengthProbe for each row.
class TestMpegLengths : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Holds ffmpeg's error output from the last failed encode, for the QVERIFY2 message in
    // initTestCase.
    QString m_failure;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // ffmpeg from a test signal of the given length: pink noise over a tone, which a VBR
    // encoder spreads over many bit rates.
    bool encode(const QString &name, double seconds, const QStringList &options,
                const QStringList &extraInputs = {})
    {
        // The volume filter is enabled while t mod 2 < 1, so the noise drops to a fifth for the
        // first second of every two.
        QStringList args = {QStringLiteral("-v"),
                            QStringLiteral("error"),
                            QStringLiteral("-y"),
                            QStringLiteral("-f"),
                            QStringLiteral("lavfi"),
                            QStringLiteral("-i"),
                            QStringLiteral("anoisesrc=d=%1:c=pink:r=44100:a=0.25,"
                                           "volume=enable='lt(mod(t,2),1)':volume=0.2")
                                .arg(seconds)};
        // Extra inputs follow the lavfi input, so they become input 1, as the "-map 1" for the
        // cover needs. The output path has to come last.
        args << extraInputs << options << path(name);
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), args);
        // A timeout and a non-zero exit both count as failure.
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
            m_failure =
                name + QStringLiteral(": ") + QString::fromLocal8Bit(ffmpeg.readAllStandardError());
            return false;
        }
        return true;
    }

    // Prepends the LAME encoder choice to the given ffmpeg options.
    static QStringList lame(const QStringList &more)
    {
        return QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame")} + more;
    }

private slots:
    void initTestCase()
    {
        gst::ensureInitialized();
        QVERIFY(m_dir.isValid());
        const QString ac = QStringLiteral("-ac");
        const QString ar = QStringLiteral("-ar");
        const QString b = QStringLiteral("-b:a");
        const QString q = QStringLiteral("-q:a");
        const QString noXing = QStringLiteral("-write_xing");
        QVERIFY2(encode(QStringLiteral("cbr.mp3"), 9.3, lame({ac, "2", b, "128k"})),
                 qPrintable(m_failure));
        QVERIFY2(encode(QStringLiteral("cbr-mono-48k.mp3"), 6.1,
                        lame({ac, "1", ar, "48000", b, "320k"})),
                 qPrintable(m_failure));
        QVERIFY2(encode(QStringLiteral("vbr.mp3"), 11.7, lame({ac, "2", q, "2"})),
                 qPrintable(m_failure));
        // -write_xing 0 leaves a VBR stream without a Xing header, so the reader must walk the
        // frames (row "vbr without xing").
        QVERIFY2(
            encode(QStringLiteral("vbr-no-xing.mp3"), 8.2, lame({ac, "2", q, "4", noXing, "0"})),
            qPrintable(m_failure));
        // 22050 Hz gives MPEG-2 Layer III, and the 8000 Hz file below gives MPEG-2.5.
        QVERIFY2(encode(QStringLiteral("mpeg2.mp3"), 5.5, lame({ac, "1", ar, "22050", q, "5"})),
                 qPrintable(m_failure));
        QVERIFY2(encode(QStringLiteral("mpeg25.mp3"), 5.5, lame({ac, "1", ar, "8000", b, "16k"})),
                 qPrintable(m_failure));
        QVERIFY2(encode(QStringLiteral("layer2.mp2"), 4.4,
                        {ac, "2", QStringLiteral("-c:a"), QStringLiteral("mp2"), b, "192k"}),
                 qPrintable(m_failure));
        // 0.02 s of sound: a frame or two of audio after the Xing frame.
        QVERIFY2(encode(QStringLiteral("one-frame.mp3"), 0.02, lame({ac, "2", b, "128k"})),
                 qPrintable(m_failure));
        QVERIFY2(encode(QStringLiteral("tenth.mp3"), 0.1, lame({ac, "2", q, "2"})),
                 qPrintable(m_failure));
        // A cover picture of noise (about 300 KB) in ID3v2, and an ID3v1 tag at the end.
        QProcess picture;
        picture.start(QStringLiteral("ffmpeg"),
                      {"-v", "error", "-y", "-f", "lavfi", "-i",
                       "nullsrc=s=400x400,geq=lum='random(1)*255':cb=128:cr=128", "-frames:v", "1",
                       "-q:v", "2", path(QStringLiteral("cover.jpg"))});
        QVERIFY(picture.waitForFinished(60000) && picture.exitCode() == 0);
        QVERIFY2(
            encode(QStringLiteral("cover.mp3"), 7.7,
                   lame({ac, "2", q, "3", "-map", "0:a", "-map", "1", "-c:v", "copy",
                         "-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=Song"}),
                   {"-i", path(QStringLiteral("cover.jpg"))}),
            qPrintable(m_failure));
        QVERIFY(readAll(path(QStringLiteral("cover.mp3"))).size() > 200000);
        QVERIFY(makeMp3VbrNoXing(path(QStringLiteral("gst-vbr.mp3")), 1.5, 6.0));
        QVERIFY(runPipeline(toneSource(4.0) +
                            QStringLiteral(" ! lamemp3enc target=quality quality=4 ! xingmux ! "
                                           "filesink location=") +
                            gstQuoted(path(QStringLiteral("xingmux.mp3")))));
        QVERIFY(hasXingHeader(path(QStringLiteral("xingmux.mp3"))));

        // Damage: junk with sync bytes in the middle, a file cut short, appended binary tags.
        const QByteArray cbr = readAll(path(QStringLiteral("cbr.mp3")));
        // Sync bytes in the junk, but none that starts a header: a decoder that resyncs on any
        // header (as libmpg123 does) and one that checks the next frame too then agree.
        QByteArray junk;
        // A fixed seed gives the same junk on every run.
        QRandomGenerator random(7);
        for (int i = 0; i < 1500; ++i) {
            const bool afterSync = !junk.isEmpty() && quint8(junk.back()) == 0xFF;
            // Every fiftieth byte is 0xFF. Any byte after a 0xFF stays below 0xE0, so its top
            // three bits are never all set and no sync pattern forms.
            junk += char(i % 50 == 0 ? 0xFF : random.bounded(afterSync ? 0xE0 : 0x100));
        }
        // The junk goes in halfway through the bytes, which need not be a frame boundary.
        QVERIFY(writeFile(path(QStringLiteral("junk.mp3")),
                          cbr.left(cbr.size() / 2) + junk + cbr.mid(cbr.size() / 2)));
        const QByteArray vbr = readAll(path(QStringLiteral("vbr.mp3")));
        // Keeps three fifths of the file plus 111 bytes, so the end need not fall on a frame
        // boundary; a 100000-byte file keeps 60111 bytes.
        QVERIFY(writeFile(path(QStringLiteral("cut.mp3")), vbr.left(vbr.size() * 3 / 5 + 111)));
        // APEv2 with header and footer around an item of bytes that look like frames.
        const auto apePart = [](const char *flags) {
            return "APETAGEX" + QByteArray::fromHex("d0070000") + QByteArray::fromHex("20040000") +
                   QByteArray::fromHex("01000000") + QByteArray::fromHex(flags) +
                   QByteArray(8, '\0');
        };
        // 256 copies of 4 bytes: a 1024-byte item placed between the header and the footer.
        const QByteArray items = QByteArray::fromHex("fffb9044").repeated(256);
        const QByteArray ape = apePart("000000a0") + items + apePart("00000080");
        QVERIFY(writeFile(path(QStringLiteral("ape.mp3")),
                          readAll(path(QStringLiteral("vbr-no-xing.mp3"))) + ape));

        // A VBRI header (as Fraunhofer's encoders write) before a stream without Xing: a frame
        // of 128 kbit/s at 44.1 kHz, 417 bytes.
        const QByteArray plain = readAll(path(QStringLiteral("vbr-no-xing.mp3")));
        // The first fffb pair in the file is taken as the place where the audio begins; the VBRI
        // frame is inserted there.
        const qsizetype audio = plain.indexOf(QByteArray::fromHex("fffb"));
        QVERIFY(audio >= 0);
        const std::optional<DecodedLength> plainLength =
            decodeMpegAudio(path(QStringLiteral("vbr-no-xing.mp3")));
        // The inserted frame is sized for 44.1 kHz, so the stream it goes in front of must use
        // that rate.
        QVERIFY(plainLength && plainLength->rate == 44100);
        QByteArray vbri = QByteArray::fromHex("fffb9000") + QByteArray(32, '\0') + "VBRI" +
                          QByteArray::fromHex("000104800064");
        // Covers the inserted 417-byte frame plus everything from the first audio frame to the end
        // of the file.
        const quint32 streamBytes = quint32(plain.size() - audio + 417);
        // 1152 samples make one MPEG-1 Layer III frame.
        const quint32 frames = quint32(plainLength->samples / 1152);
        // Each count is appended as 8 hex digits, that is 4 big-endian bytes.
        for (quint32 v : {streamBytes, frames})
            vbri += QByteArray::fromHex(QByteArray::number(v, 16).rightJustified(8, '0'));
        // 4 + 32 + 4 + 6 + 8 = 54 bytes so far, so 363 zeros bring the frame to 417.
        vbri += QByteArray(417 - vbri.size(), '\0');
        QVERIFY(writeFile(path(QStringLiteral("vbri.mp3")),
                          plain.left(audio) + vbri + plain.mid(audio)));
    }

    void agreesWithFullDecode_data()
    {
        using Source = MpegAudioLength::Source;
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exact"); // with a LAME tag; else within one frame
        QTest::addColumn<Source>("source");
        QTest::newRow("cbr, lame tag") << "cbr.mp3" << true << Source::XingHeader;
        QTest::newRow("cbr 320k mono 48k") << "cbr-mono-48k.mp3" << true << Source::XingHeader;
        QTest::newRow("vbr, xing and lame tag") << "vbr.mp3" << true << Source::XingHeader;
        QTest::newRow("vbr without xing") << "vbr-no-xing.mp3" << false << Source::FrameWalk;
        QTest::newRow("vbr without xing, quiet start")
            << "gst-vbr.mp3" << false << Source::FrameWalk;
        QTest::newRow("xing without lame tag") << "xingmux.mp3" << false << Source::FrameWalk;
        QTest::newRow("id3v2 cover art and id3v1") << "cover.mp3" << true << Source::XingHeader;
        QTest::newRow("mpeg-2 layer III") << "mpeg2.mp3" << true << Source::XingHeader;
        QTest::newRow("mpeg-2.5 layer III") << "mpeg25.mp3" << true << Source::XingHeader;
        QTest::newRow("layer II") << "layer2.mp2" << false << Source::FrameWalk;
        QTest::newRow("a frame or two") << "one-frame.mp3" << true << Source::XingHeader;
        QTest::newRow("a tenth of a second") << "tenth.mp3" << true << Source::XingHeader;
        QTest::newRow("junk between frames") << "junk.mp3" << true << Source::FrameWalk;
        QTest::newRow("cut short") << "cut.mp3" << true << Source::FrameWalk;
        QTest::newRow("binary ape tag at the end") << "ape.mp3" << false << Source::FrameWalk;
        QTest::newRow("vbri header") << "vbri.mp3" << false << Source::VbriHeader;
    }
    // The reader must match the decoder's rate and report the expected Source. Its sample count
    // must then be exact, or within one frame of the decoder's.
    void agreesWithFullDecode()
    {
        QFETCH(QString, name);
        QFETCH(bool, exact);
        QFETCH(MpegAudioLength::Source, source);
        const std::optional<DecodedLength> decoded = decodeMpegAudio(path(name));
        QVERIFY(decoded);
        const std::optional<MpegAudioLength> length = readerLength(path(name));
        QVERIFY(length);
        QCOMPARE(length->sampleRate, int(decoded->rate));
        QCOMPARE(length->source, source);
        const QString detail = QStringLiteral("reader %1 samples, decoder %2")
                                   .arg(length->samples)
                                   .arg(decoded->samples);
        if (exact)
            QVERIFY2(length->samples == decoded->samples, qPrintable(detail));
        else
            QVERIFY2(qAbs(length->samples - decoded->samples) <= length->samplesPerFrame,
                     qPrintable(detail));
        // The probe the program uses says the same, in whole milliseconds.
        const std::optional<qint64> ms = GstLengthProbe().lengthMs(path(name));
        QVERIFY(ms);
        QCOMPARE(*ms, length->milliseconds());
    }

    // A free-format stream (bit rate index 0) gives no frame sizes; libmpg123 measures it.
    void freeFormatFallsBackToLibmpg123()
    {
        // Without Xing and ID3v2, the file is nothing but frames, starting at byte 0.
        QVERIFY2(encode(QStringLiteral("free.mp3"), 3.0,
                        lame({"-ac", "2", "-ar", "48000", "-b:a", "128k", "-write_xing", "0",
                              "-id3v2_version", "0"})),
                 qPrintable(m_failure));
        QByteArray bytes = readAll(path(QStringLiteral("free.mp3")));
        // 128 kbit/s at 48 kHz: 384 bytes a frame, never padded. Index 0 says "free format".
        QVERIFY(bytes.size() > 384 * 10 && bytes.size() % 384 == 0);
        for (qsizetype pos = 0; pos < bytes.size(); pos += 384) {
            QCOMPARE(quint8(bytes[pos]), quint8(0xFF));
            // Clears the upper four bits of each header's third byte, which hold the bit-rate
            // index, and keeps the sample-rate, padding and private bits.
            bytes[pos + 2] = char(bytes[pos + 2] & 0x0F);
        }
        QVERIFY(writeFile(path(QStringLiteral("free.mp3")), bytes));
        // The reader cannot size free-format frames, so it gives up.
        QVERIFY(!readerLength(path(QStringLiteral("free.mp3"))));
        const std::optional<DecodedLength> decoded =
            decodeMpegAudio(path(QStringLiteral("free.mp3")));
        QVERIFY(decoded && decoded->samples > 0);
        // The static probe must still measure it, to within a millisecond of the decoder.
        const std::optional<qint64> ms =
            GstLengthProbe::mpegLengthMs(path(QStringLiteral("free.mp3")));
        QVERIFY(ms);
        QVERIFY2(
            qAbs(double(*ms) - decoded->milliseconds()) <= 1.0,
            qPrintable(QStringLiteral("%1 ms, decoded %2").arg(*ms).arg(decoded->milliseconds())));
    }
};

QTEST_GUILESS_MAIN(TestMpegLengths)
#include "tst_mpeglengths.moc"
