/*
 * Tests for MappedFile, using files written into a temporary directory. They check that read hands
 * the callback the whole content, and that a missing file, an empty file or a directory is not
 * mapped and read returns false without calling back. They also check that a file cut short under
 * the mapping makes read return false.
 */
#include "media/MappedFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace belvox;

class TestMappedFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Returns an empty path when the file cannot be opened or not every byte is written.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

private slots:
    void readsWholeFile()
    {
        // 16 bytes repeated 5000 times gives 80000 bytes, so the mapping spans several pages.
        const QByteArray content = QByteArray("0123456789abcdef").repeated(5000);
        MappedFile file(write(QStringLiteral("a.bin"), content));
        QVERIFY(file.isMapped());
        QCOMPARE(file.size(), content.size());
        QByteArray seen;
        QVERIFY(file.read([&](std::span<const uchar> bytes) {
            seen =
                QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
        }));
        QCOMPARE(seen, content);
    }

    void nothingToMap_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("missing.bin");
        QTest::newRow("empty") << QStringLiteral("empty.bin");
        QTest::newRow("a folder") << QString();
    }
    void nothingToMap()
    {
        QFETCH(QString, name);
        // Written for every row, so the "empty" row finds an existing file of zero bytes.
        write(QStringLiteral("empty.bin"), QByteArray());
        // An empty name in the data stands for the temporary directory itself.
        MappedFile file(name.isEmpty() ? m_dir.path() : m_dir.filePath(name));
        QVERIFY(!file.isMapped());
        bool called = false;
        QVERIFY(!file.read([&](std::span<const uchar>) { called = true; }));
        QVERIFY(!called);
    }

    // Another program overwrites the file while it is mapped: the pages past its new end are
    // gone. The read ends with false instead of the program ending with SIGBUS, and later reads
    // of this and other files work as before.
    void fileCutShortWhileRead()
    {
        const QByteArray content(1 << 20, 'x');
        const QString path = write(QStringLiteral("cut.bin"), content);
        MappedFile file(path);
        QVERIFY(file.isMapped());
        QFile other(path);
        QVERIFY(other.open(QIODevice::ReadWrite));
        // Cutting 1 MiB down to 4096 bytes leaves only the first page of the mapping backed by the
        // file.
        QVERIFY(other.resize(4096));

        qint64 sum = 0;
        QVERIFY(!file.read([&](std::span<const uchar> bytes) {
            // Reading one byte every 4096 touches each page, including those past the new end.
            for (size_t i = 0; i < bytes.size(); i += 4096)
                sum += bytes[i];
        }));
        // Byte 100 lies in the first page, which still holds 'x', so a later read of the same
        // mapping succeeds.
        QVERIFY(file.read([&](std::span<const uchar> bytes) { sum = bytes[100]; }));
        QCOMPARE(sum, qint64('x'));

        MappedFile another(write(QStringLiteral("b.bin"), content));
        QVERIFY(another.read([&](std::span<const uchar> bytes) { sum = bytes[bytes.size() - 1]; }));
        QCOMPARE(sum, qint64('x'));
    }
};

QTEST_GUILESS_MAIN(TestMappedFile)
#include "tst_mappedfile.moc"
