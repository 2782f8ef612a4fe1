#include "media/FileBytes.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace belvox;

class TestFileBytes : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_content;
    QString m_path;

private slots:
    void initTestCase()
    {
        // 3 MB of counting bytes with 0xFF only at a few known places, some across the
        // boundaries of the reads.
        m_content.resize(3 * 1024 * 1024);
        for (qsizetype i = 0; i < m_content.size(); ++i)
            m_content[i] = char((i * 7 + i / 251) % 255);
        for (qsizetype at : {qsizetype(5), qsizetype(8191), qsizetype(8192), qsizetype(300000),
                             qsizetype(3 * 1024 * 1024 - 1)})
            m_content[at] = char(0xFF);
        m_path = m_dir.filePath(QStringLiteral("bytes.bin"));
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(m_content) == m_content.size());
    }

    // Jumps, steps forward and looks at the end, as the readers make them.
    void servesEveryPartOfTheFile()
    {
        FileBytes file(m_path);
        QVERIFY(file.isOpen());
        QCOMPARE(file.size(), m_content.size());
        QRandomGenerator random(11);
        const auto check = [&](qint64 pos, qint64 length) {
            const uchar *p = file.at(pos, length);
            QVERIFY2(p, qPrintable(QStringLiteral("%1 + %2").arg(pos).arg(length)));
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(p), length),
                     m_content.mid(pos, length));
        };
        for (qint64 pos = 0; pos < 600000; pos += 417)
            check(pos, 4);
        for (int i = 0; i < 300; ++i) {
            const qint64 length = random.bounded(1, 5000);
            check(random.bounded(m_content.size() - length + 1), length);
        }
        check(m_content.size() - 128, 128);
        check(0, m_content.size());
        QCOMPARE(file.at(m_content.size() - 3, 4), nullptr);
        QCOMPARE(file.at(-1, 4), nullptr);
    }

    void findsBytesAcrossReads_data()
    {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<qint64>("found");
        QTest::newRow("at the start") << qint64(0) << qint64(100) << qint64(5);
        QTest::newRow("last byte of the first read") << qint64(6) << qint64(9000) << qint64(8191);
        QTest::newRow("first byte of the next") << qint64(8192) << qint64(9000) << qint64(8192);
        QTest::newRow("far on") << qint64(8193) << qint64(3000000) << qint64(300000);
        QTest::newRow("the file's last byte")
            << qint64(300001) << qint64(3 * 1024 * 1024) << qint64(3 * 1024 * 1024 - 1);
        QTest::newRow("none before the limit") << qint64(300001) << qint64(400000) << qint64(-1);
        QTest::newRow("limit past the end")
            << qint64(3145000) << qint64(1 << 30) << qint64(3 * 1024 * 1024 - 1);
    }
    void findsBytesAcrossReads()
    {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(qint64, found);
        FileBytes file(m_path);
        QCOMPARE(file.find(0xFF, from, to), found);
        FileBytes memory(std::span(reinterpret_cast<const uchar *>(m_content.constData()),
                                   size_t(m_content.size())));
        QCOMPARE(memory.find(0xFF, from, to), found);
    }

    // A header at the start and the tags at the end of a large file: a few kilobytes read.
    void readsLittleForHeaderAndTail()
    {
        FileBytes file(m_path);
        QVERIFY(file.at(0, 10));
        QVERIFY(file.at(1500, 420));
        QVERIFY(file.at(m_content.size() - 128, 3));
        QVERIFY(file.at(m_content.size() - 160, 32));
        QVERIFY2(file.bytesRead() <= 16 * 1024, qPrintable(QString::number(file.bytesRead())));
    }

    // A walk from frame to frame, each step landing a little past what was read: the reads
    // grow, so the file is read once in a few dozen reads, not in thousands of small ones.
    void walkingReadsInLargeSteps()
    {
        FileBytes file(m_path);
        qint64 pos = 0;
        for (; file.at(pos, 4); pos += 1044) {
        }
        QVERIFY(pos >= m_content.size() - 1044);
        QVERIFY2(file.readCount() <= 25, qPrintable(QString::number(file.readCount())));
        QVERIFY(file.bytesRead() <= m_content.size() * 11 / 10);
    }

    // Another program cuts the file short while it is read: the bytes end early.
    void fileCutShortUnderTheReader()
    {
        const QString path = m_dir.filePath(QStringLiteral("cut.bin"));
        QFile::remove(path);
        QVERIFY(QFile::copy(m_path, path));
        FileBytes file(path);
        QVERIFY(file.at(0, 100));
        QFile other(path);
        QVERIFY(other.open(QIODevice::ReadWrite));
        QVERIFY(other.resize(50000));
        QCOMPARE(file.at(2000000, 4), nullptr);
        QCOMPARE(file.find(0xFF, 40000, 3000000), qint64(-1));
        QVERIFY(file.at(40000, 4));
    }

    void nothingToRead_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("missing.bin");
        QTest::newRow("a folder") << QString();
    }
    void nothingToRead()
    {
        QFETCH(QString, name);
        FileBytes file(name.isEmpty() ? m_dir.path() : m_dir.filePath(name));
        QVERIFY(!file.isOpen());
        QCOMPARE(file.size(), qint64(0));
        QCOMPARE(file.at(0, 1), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestFileBytes)
#include "tst_filebytes.moc"
