#include "SingleInstance.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace belvox;

namespace {

// Leaves a socket file that nobody listens on, as an instance that crashed does.
bool makeStaleSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un addr{};
    if (size_t(name.size()) >= sizeof(addr.sun_path))
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return bound && QFileInfo::exists(path);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void namePerUserAndFolder()
    {
        QTemporaryDir a;
        QTemporaryDir b;
        const QString name = SingleInstance::serverNameFor(a.path());
        QCOMPARE(SingleInstance::serverNameFor(a.path() + "/"), name);
        QCOMPARE(SingleInstance::serverNameFor(a.path() + "/./sub/.."), name);
        QVERIFY(SingleInstance::serverNameFor(b.path()) != name);
        QVERIFY(name.contains(QStringLiteral("-%1-").arg(::getuid())));
        QVERIFY(QFileInfo(name).isAbsolute());
        QVERIFY(name.toUtf8().size() < 108);
    }

    void secondStartShowsTheFirst()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath("guard");
        SingleInstance first(name);
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        QVERIFY(first.tryBecomePrimary());
        QVERIFY(first.isPrimary());

        SingleInstance second(name);
        QSignalSpy secondShown(&second, &SingleInstance::showRequested);
        QVERIFY(!second.tryBecomePrimary());
        QVERIFY(!second.isPrimary());
        QTRY_COMPARE(shown.count(), 1);

        // Every later start asks again; the first keeps its place.
        SingleInstance third(name);
        QVERIFY(!third.tryBecomePrimary());
        QTRY_COMPARE(shown.count(), 2);
        QVERIFY(first.isPrimary());
        QCOMPARE(secondShown.count(), 0);
    }

    void otherFolderRunsBeside()
    {
        QTemporaryDir a;
        QTemporaryDir b;
        SingleInstance first(SingleInstance::serverNameFor(a.path()));
        SingleInstance other(SingleInstance::serverNameFor(b.path()));
        QVERIFY(first.tryBecomePrimary());
        QVERIFY(other.tryBecomePrimary());
    }

    void endedInstanceFreesTheName()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath("guard");
        {
            SingleInstance first(name);
            QVERIFY(first.tryBecomePrimary());
        }
        SingleInstance next(name);
        QVERIFY(next.tryBecomePrimary());
    }

    void staleSocketIsTakenOver()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath("guard");
        QVERIFY(makeStaleSocket(name));

        SingleInstance recovered(name);
        QSignalSpy shown(&recovered, &SingleInstance::showRequested);
        QVERIFY(recovered.tryBecomePrimary());
        QVERIFY(recovered.isPrimary());

        // And it guards as it should.
        SingleInstance second(name);
        QVERIFY(!second.tryBecomePrimary());
        QTRY_COMPARE(shown.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
