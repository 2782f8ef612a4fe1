#include "ProgramRun.h"
#include "SingleInstance.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace belvox;
using belvox::test::fileBytes;

using Mode = SingleInstance::Mode;
using Claim = SingleInstance::Claim;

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

// Starts `flock -o FILE sleep 60` (the lock stays with flock itself, not with the command it
// runs) and waits until it holds the lock.
bool holdLockElsewhere(QProcess &holder, const QString &path)
{
    holder.start("flock", {"-o", path, "sleep", "60"});
    if (!holder.waitForStarted())
        return false;
    const QByteArray name = QFile::encodeName(path);
    for (int i = 0; i < 200; ++i) {
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (!free)
                return true;
        }
        QTest::qWait(20);
    }
    return false;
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

    // Whatever the modes, the second start on a folder never runs beside the first: a window
    // beside a window brings the first forward; every other pair refuses and names the holder.
    void oneHolderPerFolder_data()
    {
        QTest::addColumn<Mode>("first");
        QTest::addColumn<Mode>("second");
        QTest::addColumn<Claim>("result");
        QTest::newRow("window, window") << Mode::Window << Mode::Window << Claim::ShownOther;
        QTest::newRow("window, headless") << Mode::Window << Mode::Headless << Claim::HeldByOther;
        QTest::newRow("headless, window") << Mode::Headless << Mode::Window << Claim::HeldByOther;
        QTest::newRow("headless, headless")
            << Mode::Headless << Mode::Headless << Claim::HeldByOther;
    }
    void oneHolderPerFolder()
    {
        QFETCH(Mode, first);
        QFETCH(Mode, second);
        QFETCH(Claim, result);
        QTemporaryDir dir;
        SingleInstance holder(dir.path(), first);
        QSignalSpy shown(&holder, &SingleInstance::showRequested);
        QCOMPARE(holder.acquire(), Claim::Primary);
        QVERIFY(holder.isPrimary());

        for (int start = 1; start <= 2; ++start) {
            SingleInstance later(dir.path(), second);
            QCOMPARE(later.acquire(), result);
            QVERIFY(!later.isPrimary());
            QCOMPARE(later.holderPid(), qint64(::getpid()));
            QCOMPARE(later.holderMode(),
                     first == Mode::Window ? QStringLiteral("window") : QStringLiteral("headless"));
            if (result == Claim::ShownOther)
                QTRY_COMPARE(shown.count(), start);
        }
        QTest::qWait(50);
        QCOMPARE(shown.count(), result == Claim::ShownOther ? 2 : 0);
        QVERIFY(holder.isPrimary());
    }

    void otherFolderRunsBeside()
    {
        QTemporaryDir a;
        QTemporaryDir b;
        SingleInstance first(a.path(), Mode::Window);
        SingleInstance other(b.path(), Mode::Window);
        QCOMPARE(first.acquire(), Claim::Primary);
        QCOMPARE(other.acquire(), Claim::Primary);
    }

    // An instance that ended, cleanly or killed, leaves the folder free: the kernel lets the
    // lock go with the process; the socket and the holder's line it left behind are taken over.
    void endedHolderFreesTheFolder()
    {
        QTemporaryDir dir;
        {
            SingleInstance first(dir.path(), Mode::Window);
            QCOMPARE(first.acquire(), Claim::Primary);
            QVERIFY(fileBytes(SingleInstance::lockFilePath(dir.path()))
                        .startsWith(QByteArray::number(::getpid()) + " window "));
        }
        QCOMPARE(fileBytes(SingleInstance::lockFilePath(dir.path())), QByteArray());

        // A holder killed outright: its lock is gone, its line and socket are not.
        QProcess killed;
        QVERIFY(holdLockElsewhere(killed, SingleInstance::lockFilePath(dir.path())));
        SingleInstance blocked(dir.path(), Mode::Headless);
        QCOMPARE(blocked.acquire(), Claim::HeldByOther);
        killed.kill();
        QVERIFY(killed.waitForFinished());
        QFile line(SingleInstance::lockFilePath(dir.path()));
        QVERIFY(line.open(QIODevice::WriteOnly));
        line.write(QByteArray::number(killed.processId()) + " window elsewhere\n");
        line.close();
        SingleInstance recovered(dir.path(), Mode::Window);
        QVERIFY(makeStaleSocket(recovered.serverName()));
        QSignalSpy shown(&recovered, &SingleInstance::showRequested);
        QCOMPARE(recovered.acquire(), Claim::Primary);

        // And it guards as it should.
        SingleInstance second(dir.path(), Mode::Window);
        QCOMPARE(second.acquire(), Claim::ShownOther);
        QTRY_COMPARE(shown.count(), 1);
    }

    // A holder that names nobody (it is still writing its line, or some other program locks
    // the file) is waited for a moment and then reported as unknown; a window start still
    // refuses when nobody answers, rather than running beside it.
    void holderThatNamesNobody()
    {
        QTemporaryDir dir;
        QProcess other;
        QVERIFY(holdLockElsewhere(other, SingleInstance::lockFilePath(dir.path())));
        SingleInstance later(dir.path(), Mode::Window);
        QCOMPARE(later.acquire(), Claim::HeldByOther);
        QCOMPARE(later.holderPid(), qint64(0));
        other.kill();
        other.waitForFinished();
    }

    void lockFileThatIsALinkIsRefused()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("target");
        QVERIFY(QFile::link(target, SingleInstance::lockFilePath(dir.path())));
        SingleInstance guard(dir.path(), Mode::Headless);
        QCOMPARE(guard.acquire(), Claim::Failed);
        QVERIFY2(guard.errorString().contains("belvox.lock"), qPrintable(guard.errorString()));
        QVERIFY(!QFileInfo::exists(target));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
