/*
 * Checks readAsfLengthMs against hand-built ASF byte images. Little-endian fields are packed into
 * objects of GUID, 64-bit size and body, then wrapped in a header object followed by the start of
 * a data object. The rows cover how the length is derived and each case that yields no value. A
 * separate test feeds truncated and byte-corrupted copies, relying only on the reader not to
 * crash.
 */
#include "media/AsfLength.h"

#include <QTest>

#include <optional>

using namespace belvox;

namespace {

// Emits the low byte first: le(0x0102, 2) gives 02 01.
QByteArray le(quint64 v, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char(v >> (8 * i));
    return out;
}

const QByteArray kHeaderGuid = QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c");
const QByteArray kFilePropertiesGuid = QByteArray::fromHex("a1dcab8c47a9cf118ee400c00c205365");

// The size counts the 16-byte GUID and the 8-byte size field too, so the body is 24 bytes shorter
// than the value.
QByteArray object(const QByteArray &guid, const QByteArray &body)
{
    return guid + le(quint64(24 + body.size()), 8) + body;
}

// play100ns goes into two consecutive 8-byte fields. The body is 80 bytes, so the object's size
// field reads 104.
QByteArray fileProperties(quint64 play100ns, quint64 prerollMs, quint32 flags = 2)
{
    return object(kFilePropertiesGuid, QByteArray(16, '\x07') + le(123456, 8) + le(0, 8) +
                                           le(42, 8) + le(play100ns, 8) + le(play100ns, 8) +
                                           le(prerollMs, 8) + le(flags, 4) + le(3200, 4) +
                                           le(3200, 4) + le(128000, 4));
}

// A header object holding the given objects, followed by the start of a data object.
QByteArray asf(const QList<QByteArray> &objects)
{
    // The object count, followed by two more bytes before the first object; together these six
    // bytes make objects start 30 bytes into the file.
    QByteArray body = le(quint64(objects.size()), 4) + QByteArray("\x01\x02", 2);
    for (const QByteArray &o : objects)
        body += o;
    return kHeaderGuid + le(quint64(24 + body.size()), 8) + body +
           QByteArray::fromHex("3626b2758e66cf11a6d900aa0062ce6c") + QByteArray(40, '\0');
}

std::optional<qint64> read(const QByteArray &bytes)
{
    return readAsfLengthMs(
        std::span(reinterpret_cast<const uchar *>(bytes.constData()), size_t(bytes.size())));
}

} // namespace

class TestAsfLength : public QObject
{
    Q_OBJECT

private slots:
    void length_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<std::optional<qint64>>("ms");
        const QByteArray stream = object(QByteArray(16, '\x55'), QByteArray(60, '\x01'));
        // 104390000 × 100 ns is 10439 ms, and 10439 − 3100 gives 7339.
        QTest::newRow("play duration less preroll")
            << asf({stream, fileProperties(104390000, 3100)}) << std::optional<qint64>(7339);
        // 83436734 × 100 ns is 8343.6734 ms, cut to 8343, and 8343 − 5000 gives 3343.
        QTest::newRow("part milliseconds dropped")
            << asf({fileProperties(83436734, 5000)}) << std::optional<qint64>(3343);
        QTest::newRow("live broadcast")
            << asf({fileProperties(0, 3100, 1)}) << std::optional<qint64>();
        // 31000000 × 100 ns is exactly the 3100 ms preroll, which leaves nothing.
        QTest::newRow("no longer than its preroll")
            << asf({fileProperties(31000000, 3100)}) << std::optional<qint64>();
        QTest::newRow("no file properties") << asf({stream}) << std::optional<qint64>();
        QByteArray oversized = asf({stream, fileProperties(104390000, 3100)});
        // Offset 30 is the first object, and 16 more skips its GUID, so the stream object's size
        // is overwritten with 1 MiB.
        oversized.replace(30 + 16, 8, le(1 << 20, 8));
        QTest::newRow("object larger than the header") << oversized << std::optional<qint64>();
        QTest::newRow("not asf") << QByteArray("RIFF\0\0\0\0WAVEfmt ", 16)
                                 << std::optional<qint64>();
    }
    void length()
    {
        QFETCH(QByteArray, file);
        QFETCH(std::optional<qint64>, ms);
        QCOMPARE(read(file), ms);
    }

    // Nothing is compared; the test passes if no prefix length and no byte set to 0, 0x7F or 0xFF,
    // whole or halved, makes the reader crash.
    void damagedHeadersStayInBounds()
    {
        const QByteArray whole = asf({object(QByteArray(16, '\x55'), QByteArray(60, '\x01')),
                                      fileProperties(104390000, 3100)});
        for (int size = 0; size < whole.size(); ++size)
            read(whole.left(size));
        for (int i = 0; i < whole.size(); ++i) {
            for (char value : {'\0', '\x7F', '\xFF'}) {
                QByteArray bytes = whole;
                bytes[i] = value;
                read(bytes);
                read(bytes.left(bytes.size() / 2));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestAsfLength)
#include "tst_asflength.moc"
