#include "media/MpegAudioLength.h"

#include <QRandomGenerator>
#include <QTest>

#include <optional>

using namespace belvox;

Q_DECLARE_METATYPE(belvox::MpegAudioLength::Source)

namespace {

// Streams built frame by frame: a header and a body of bytes that hold no sync pattern. The
// sizes are worked out here by hand from the bit rate tables, not by the reader's formula.
struct Shape
{
    quint32 header;
    int size;
    int samples;
    int rate;
};
const Shape kLayer3{0xFFFB9000, 417, 1152, 44100};       // MPEG-1, 128 kbit/s, stereo
const Shape kLayer3Padded{0xFFFB9200, 418, 1152, 44100}; // the same with the padding byte
const Shape kLayer3Crc{0xFFFA9000, 417, 1152, 44100};    // with a CRC after the header
const Shape kMpeg2Mono{0xFFF380C0, 208, 576, 22050};     // MPEG-2 Layer III, 64 kbit/s, mono
const Shape kMpeg25{0xFFE31800, 72, 576, 8000};          // MPEG-2.5 Layer III, 8 kbit/s
const Shape kLayer2{0xFFFDA400, 576, 1152, 48000};       // MPEG-1 Layer II, 192 kbit/s
const Shape kLayer1{0xFFFFC000, 416, 384, 44100};        // MPEG-1 Layer I, 384 kbit/s

QByteArray bytesOf(std::initializer_list<char> list)
{
    return QByteArray(list.begin(), qsizetype(list.size()));
}

QByteArray be32(quint32 v)
{
    return bytesOf({char(v >> 24), char(v >> 16), char(v >> 8), char(v)});
}

QByteArray frame(const Shape &shape)
{
    return be32(shape.header) + QByteArray(shape.size - 4, '\x55');
}

QByteArray frames(int count, const Shape &shape = kLayer3)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += frame(shape);
    return bytes;
}

// Frames of 128 kbit/s at 44.1 kHz, with the padding byte where an encoder puts it.
QByteArray cbrFrames(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += frame(i % 3 == 1 ? kLayer3Padded : kLayer3);
    return bytes;
}
qint64 cbrBytes(int count)
{
    return cbrFrames(count).size();
}

// Bytes that look like frame headers here and there (as pictures do) but start no stream.
QByteArray syncNoise(int size)
{
    QByteArray bytes(size, '\x11');
    for (int i = 0; i + 4 <= size; i += 97)
        bytes.replace(i, 4, be32(kLayer3.header));
    return bytes;
}

QByteArray syncsafe(quint32 v)
{
    return bytesOf(
        {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)});
}

QByteArray id3v2(int bodySize, bool footer = false)
{
    const QByteArray head =
        QByteArray("ID3\x04\x00", 5) + char(footer ? 0x10 : 0) + syncsafe(quint32(bodySize));
    QByteArray tag = head + syncNoise(bodySize);
    if (footer)
        tag += QByteArray("3DI\x04\x00", 5) + char(0x10) + syncsafe(quint32(bodySize));
    return tag;
}

QByteArray id3v1()
{
    return QByteArray("TAG") + QByteArray(125, '\x20');
}

// An APEv2 tag around the given items, with a header or (as often) only a footer.
QByteArray apeTag(const QByteArray &items, bool withHeader = true)
{
    const auto part = [&](quint32 flags) {
        QByteArray bytes("APETAGEX");
        for (quint32 v : {2000u, quint32(items.size() + 32), 1u, flags})
            bytes += bytesOf({char(v), char(v >> 8), char(v >> 16), char(v >> 24)});
        return bytes + QByteArray(8, '\0');
    };
    return (withHeader ? part(0xA0000000) : QByteArray()) + items +
           part(withHeader ? 0x80000000 : 0);
}

QByteArray lyrics3(int textBytes)
{
    const QByteArray body = "LYRICSBEGIN" + QByteArray(textBytes, 'x');
    return body + QByteArray::number(body.size()).rightJustified(6, '0') + "LYRICS200";
}

struct Lame
{
    int delay;
    int padding;
};

// A Xing/Info frame in the shape of kLayer3 with frames, bytes, seek table and quality fields,
// and a LAME tag when given.
QByteArray xingFrame(quint32 frameCount, quint32 byteCount, std::optional<Lame> lame,
                     const char *id = "Info")
{
    QByteArray bytes = be32(kLayer3.header) + QByteArray(32, '\0') + id + be32(0x0F) +
                       be32(frameCount) + be32(byteCount) + QByteArray(100, '\x01') + be32(78);
    if (lame) {
        bytes += "LAME3.100";
        bytes += QByteArray(12, '\0');
        bytes += char(lame->delay >> 4);
        bytes += char(((lame->delay & 0x0F) << 4) | (lame->padding >> 8));
        bytes += char(lame->padding);
    }
    return bytes + QByteArray(kLayer3.size - bytes.size(), '\0');
}

QByteArray vbriFrame(quint32 frameCount, quint32 byteCount)
{
    QByteArray bytes = be32(kLayer3.header) + QByteArray(32, '\0') + "VBRI" +
                       QByteArray("\x00\x01\x04\x80\x00\x4B", 6) + be32(byteCount) +
                       be32(frameCount);
    return bytes + QByteArray(kLayer3.size - bytes.size(), '\0');
}

std::optional<MpegAudioLength> read(const QByteArray &bytes)
{
    return readMpegAudioLength(
        std::span(reinterpret_cast<const uchar *>(bytes.constData()), size_t(bytes.size())));
}

} // namespace

class TestMpegAudioLength : public QObject
{
    Q_OBJECT

private slots:
    void length_data()
    {
        using Source = MpegAudioLength::Source;
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<int>("rate");
        QTest::addColumn<Source>("source");

        const qint64 f = 1152;
        QTest::newRow("cbr layer III") << cbrFrames(40) << 40 * f << 44100 << Source::FrameWalk;
        QTest::newRow("mpeg-2 layer III mono")
            << frames(30, kMpeg2Mono) << qint64(30 * 576) << 22050 << Source::FrameWalk;
        QTest::newRow("mpeg-2.5 layer III")
            << frames(30, kMpeg25) << qint64(30 * 576) << 8000 << Source::FrameWalk;
        QTest::newRow("layer II") << frames(30, kLayer2) << 30 * f << 48000 << Source::FrameWalk;
        QTest::newRow("layer I") << frames(30, kLayer1) << qint64(30 * 384) << 44100
                                 << Source::FrameWalk;
        QTest::newRow("crc after each header")
            << frames(20, kLayer3Crc) << 20 * f << 44100 << Source::FrameWalk;
        QTest::newRow("single frame") << frames(1) << f << 44100 << Source::FrameWalk;

        // Tags are passed over, the frame-like bytes of their pictures not counted.
        QTest::newRow("id3v2 with cover art")
            << id3v2(60000) + cbrFrames(20) << 20 * f << 44100 << Source::FrameWalk;
        QTest::newRow("two id3v2 tags, one with a footer")
            << id3v2(3000, true) + id3v2(500) + cbrFrames(20) << 20 * f << 44100
            << Source::FrameWalk;
        QTest::newRow("ape, lyrics3 and id3v1 tags at the end")
            << cbrFrames(20) + apeTag(syncNoise(3000)) + lyrics3(200) + id3v1() << 20 * f << 44100
            << Source::FrameWalk;
        QTest::newRow("footer-only ape tag holding frame-like bytes")
            << cbrFrames(20) + apeTag(cbrFrames(5), false) << 20 * f << 44100 << Source::FrameWalk;
        QTest::newRow("id3v2 tag between frames")
            << cbrFrames(10) + id3v2(2000) + cbrFrames(10) << 20 * f << 44100 << Source::FrameWalk;

        // Junk: a header that no frame follows is no start; the walk resynchronises.
        const QByteArray junk =
            QByteArray(300, '\x20') + be32(kLayer3.header) + QByteArray(700, '\x20');
        QTest::newRow("junk before the first frame")
            << junk + cbrFrames(20) << 20 * f << 44100 << Source::FrameWalk;
        QTest::newRow("junk between frames")
            << cbrFrames(10) + junk + cbrFrames(10) << 20 * f << 44100 << Source::FrameWalk;
        QTest::newRow("junk inside a frame")
            << cbrFrames(10) + frame(kLayer3).left(200) + junk + cbrFrames(10) << 21 * f << 44100
            << Source::FrameWalk;
        QTest::newRow("last frame cut short")
            << cbrFrames(20) + frame(kLayer3).left(100) << 20 * f << 44100 << Source::FrameWalk;

        // A LAME tag: its count is taken when its bytes are the stream's, and the encoder
        // delay and padding come off as a gapless decoder takes them (its own delay of 529
        // samples at least).
        const Lame lame{576, 1200};
        const qint64 stream20 = kLayer3.size + cbrBytes(20);
        QTest::newRow("lame tag") << xingFrame(20, quint32(stream20), lame) + cbrFrames(20)
                                  << 20 * f - 576 - 1200 << 44100 << Source::XingHeader;
        QTest::newRow("lame tag, xing id")
            << xingFrame(20, quint32(stream20), lame, "Xing") + cbrFrames(20) << 20 * f - 576 - 1200
            << 44100 << Source::XingHeader;
        QTest::newRow("lame tag, padding below the decoder delay")
            << xingFrame(20, quint32(stream20), Lame{576, 100}) + cbrFrames(20)
            << 20 * f - 576 - 529 << 44100 << Source::XingHeader;
        QTest::newRow("lame tag, bytes counting the id3v1 tag")
            << id3v2(4000) + xingFrame(20, quint32(stream20 + 128), lame) + cbrFrames(20) + id3v1()
            << 20 * f - 576 - 1200 << 44100 << Source::XingHeader;
        QTest::newRow("lame tag, tags added after encoding")
            << xingFrame(20, quint32(stream20), lame) + cbrFrames(20) + apeTag(syncNoise(500)) +
                   id3v1()
            << 20 * f - 576 - 1200 << 44100 << Source::XingHeader;
        // The count no longer fits: walked, and cut where a gapless decoder cuts.
        QTest::newRow("lame tag, file cut short")
            << xingFrame(20, quint32(stream20), lame) + cbrFrames(12) + frame(kLayer3).left(50)
            << 12 * f - 576 - 529 << 44100 << Source::FrameWalk;
        QTest::newRow("lame tag, frames appended")
            << xingFrame(20, quint32(stream20), lame) + cbrFrames(25) << 20 * f - 576 - 1200
            << 44100 << Source::FrameWalk;
        QTest::newRow("lame tag, count too small for its bytes")
            << xingFrame(2, quint32(stream20), lame) + cbrFrames(20) << 2 * f - 576 - 1200 << 44100
            << Source::FrameWalk;
        // Without a LAME tag some writers count the Xing frame itself: walked.
        QTest::newRow("xing without lame tag")
            << xingFrame(21, quint32(stream20), std::nullopt, "Xing") + cbrFrames(20) << 20 * f
            << 44100 << Source::FrameWalk;
        QTest::newRow("vbri") << vbriFrame(20, quint32(stream20)) + cbrFrames(20) << 20 * f << 44100
                              << Source::VbriHeader;
        QTest::newRow("vbri with a wrong byte count")
            << vbriFrame(20, quint32(stream20 + 5000)) + cbrFrames(17) << 17 * f << 44100
            << Source::FrameWalk;
    }
    void length()
    {
        QFETCH(QByteArray, stream);
        QFETCH(qint64, samples);
        QFETCH(int, rate);
        QFETCH(MpegAudioLength::Source, source);
        const std::optional<MpegAudioLength> length = read(stream);
        QVERIFY(length.has_value());
        QCOMPARE(length->samples, samples);
        QCOMPARE(length->sampleRate, rate);
        QCOMPARE(length->source, source);
        QCOMPARE(length->milliseconds(), samples * 1000 / rate);
    }

    void noStream_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("three bytes") << QByteArray("\xFF\xFB\x90", 3);
        QTest::newRow("text") << QByteArray("no audio here\n").repeated(500);
        QTest::newRow("id3v2 tag only") << id3v2(5000);
        QTest::newRow("lone headers in junk") << syncNoise(20000);
        QTest::newRow("info frame without audio") << xingFrame(0, 0, Lame{576, 1000});
        QByteArray freeFormat;
        for (int i = 0; i < 20; ++i)
            freeFormat += be32(0xFFFB0000) + QByteArray(396, '\x55');
        QTest::newRow("free-format bit rate") << freeFormat;
        QTest::newRow("truncated id3v2 size") << QByteArray("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10);
    }
    void noStream()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(read(bytes).has_value(), false);
    }

    // Damaged files of every kind: nothing is read outside the bytes (the sanitizer run checks
    // that), and what comes out is a possible length for that many bytes.
    void damagedInputStaysInBounds()
    {
        const QByteArray whole = id3v2(700, true) +
                                 xingFrame(6, quint32(kLayer3.size + cbrBytes(6)), Lame{576, 900}) +
                                 cbrFrames(6) + apeTag(syncNoise(64)) + lyrics3(10) + id3v1();
        const auto check = [](const QByteArray &bytes) {
            if (const std::optional<MpegAudioLength> length = read(bytes)) {
                QVERIFY(length->samples >= 0);
                QVERIFY(length->frames <= bytes.size() / 21);
            }
        };
        for (int size = 0; size <= whole.size(); ++size) {
            check(whole.left(size));
            check(whole.right(size));
        }
        QRandomGenerator random(20240611);
        for (int round = 0; round < 3000; ++round) {
            QByteArray bytes = whole;
            const int changes = random.bounded(1, 12);
            for (int i = 0; i < changes; ++i)
                bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
            check(bytes.left(random.bounded(int(bytes.size()) + 1)));
        }
    }
};

QTEST_GUILESS_MAIN(TestMpegAudioLength)
#include "tst_mpegaudiolength.moc"
