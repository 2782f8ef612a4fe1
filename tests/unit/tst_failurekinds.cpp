// What kind of failure the store reports, as the start-up and today's schedule decide on it
// (wait for a lock, play on through an outage, or stop with a data error): told by the
// driver's error type and the engine's codes, so that it holds on a Chinese desktop, where
// libpq speaks Chinese and the window installs Qt's Chinese translations.
#include "OtherConnection.h"
#include "TestDb.h"

#include "store/Database.h"
#include "store/Statement.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <clocale>
#include <functional>
#include <memory>

using namespace belvox;
using namespace belvox::test;

Q_DECLARE_METATYPE(belvox::FailureKind)

namespace {

// The desktop's language for the rest of the test: LANG as a login session sets it, with the
// C library and libpq following it, and Qt's Chinese translations installed as the window
// installs them.
class DesktopLanguage
{
public:
    explicit DesktopLanguage(const QByteArray &lang)
    {
        for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            qunsetenv(name);
        qputenv("LANG", lang);
        m_locale = std::setlocale(LC_ALL, "");
        if (lang.startsWith("zh_CN")) {
            m_translator = std::make_unique<QTranslator>();
            if (m_translator->load(QStringLiteral("qtbase_zh_CN"),
                                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                QCoreApplication::installTranslator(m_translator.get());
            else
                m_translator.reset();
        }
    }
    ~DesktopLanguage()
    {
        if (m_translator)
            QCoreApplication::removeTranslator(m_translator.get());
        qputenv("LANG", "C.UTF-8");
        std::setlocale(LC_ALL, "C.UTF-8");
    }
    // Why the language could not be had; empty when it is in place.
    QString missing(const QByteArray &lang) const
    {
        if (!m_locale)
            return QStringLiteral("the locale %1 is not installed (scripts/install-deps.sh "
                                  "generates it)")
                .arg(QString::fromLatin1(lang));
        if (lang.startsWith("zh_CN") && !m_translator)
            return QStringLiteral("Qt's Chinese translations are not installed "
                                  "(qt6-translations-l10n)");
        return {};
    }

private:
    const char *m_locale = nullptr;
    std::unique_ptr<QTranslator> m_translator;
};

bool hasChinese(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff)
            return true;
    }
    return false;
}

// A way to make the store fail, on a fresh folder; returns the failure it got.
using Cause = std::function<Failure(TestFolder &folder, Database &db)>;

Failure lockedBeforeStatement(TestFolder &folder, Database &db)
{
    // Another program holds the file for writing; the statement does not wait for it.
    OtherConnection other(folder.dbPath());
    other.exec(QStringLiteral("begin exclusive"));
    const LockWait noWait(db, 0);
    Statement read(db, QStringLiteral("select count(*) from b_sjbjr"));
    const Result<QList<QSqlRecord>> rows = read.select();
    return rows ? Failure{QStringLiteral("no failure")} : rows.failure();
}

Failure lockedAtOpen(TestFolder &folder, Database &db)
{
    OtherConnection other(folder.dbPath());
    other.exec(QStringLiteral("begin exclusive"));
    const Result<void> opened = folder.open(db);
    return opened ? Failure{QStringLiteral("no failure")} : opened.failure();
}

Failure diskFull(TestFolder &, Database &db)
{
    // The database may grow no further, as on a full disk.
    QSqlQuery(db.connection()).exec(QStringLiteral("PRAGMA max_page_count = 1"));
    Statement insert(db, QStringLiteral("insert into x_jrb (rq) values (:rq)"));
    for (int i = 0; i < 1000; ++i) {
        const Result<void> inserted =
            insert.bind(QStringLiteral("rq"), QString(200, QLatin1Char('x'))).exec();
        if (!inserted)
            return inserted.failure();
    }
    return Failure{QStringLiteral("no failure")};
}

Failure garbageFile(TestFolder &folder, Database &db)
{
    QFile file(folder.dbPath());
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(8192, 'j'));
    file.close();
    const Result<void> opened = folder.open(db);
    return opened ? Failure{QStringLiteral("no failure")} : opened.failure();
}

Failure damagedFile(TestFolder &folder, Database &db)
{
    // A real database whose pages after the first were overwritten.
    for (int i = 0; i < 50; ++i)
        folder.addProgramme(QStringLiteral("T"), QStringLiteral("P%1").arg(i), QTime(8, 0),
                            QTime(8, 1));
    QFile file(folder.dbPath());
    if (file.open(QIODevice::ReadWrite)) {
        const qint64 size = file.size();
        file.seek(4096);
        file.write(QByteArray(int(size - 4096), '\x5a'));
    }
    file.close();
    // The schema on the first page may still read; the rows do not.
    if (const Result<void> opened = folder.open(db); !opened)
        return opened.failure();
    Statement read(db, QStringLiteral("select * from b_sjb"));
    const Result<QList<QSqlRecord>> rows = read.select();
    return rows ? Failure{QStringLiteral("no failure")} : rows.failure();
}

// A port of 127.0.0.1 where nothing listens: one the system just handed out and took back.
int closedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

Failure serverRefuses(TestFolder &folder, Database &db)
{
    DatabaseConfig config = folder.config();
    config.host = QStringLiteral("127.0.0.1");
    config.port = closedPort();
    const Result<void> opened = db.open(folder.path(), config);
    return opened ? Failure{QStringLiteral("no failure")} : opened.failure();
}

Failure wrongPassword(TestFolder &folder, Database &db)
{
    DatabaseConfig config = folder.config();
    config.password += QStringLiteral("-wrong");
    const Result<void> opened = db.open(folder.path(), config);
    return opened ? Failure{QStringLiteral("no failure")} : opened.failure();
}

Failure unknownDatabase(TestFolder &folder, Database &db)
{
    DatabaseConfig config = folder.config();
    config.name += QStringLiteral("_missing");
    const Result<void> opened = db.open(folder.path(), config);
    return opened ? Failure{QStringLiteral("no failure")} : opened.failure();
}

Failure siteHeldByAnother(TestFolder &folder, Database &db)
{
    // Another program, of another program folder, plays the site.
    QTemporaryDir otherFolder;
    Database other;
    other.setHoldSite(true);
    if (const Result<void> opened = other.open(otherFolder.path(), folder.config()); !opened)
        return Failure{QStringLiteral("no failure: the first program did not open: ") +
                       opened.error()};
    db.setHoldSite(true);
    const Result<void> opened = folder.open(db);
    if (!opened && !opened.error().contains(otherFolder.path()))
        return Failure{QStringLiteral("the holder's folder is not named: ") + opened.error()};
    return opened ? Failure{QStringLiteral("no failure")} : opened.failure();
}

Failure sessionTerminated(TestFolder &folder, Database &db)
{
    // The server ends the program's session (an administrator, a restart of the server).
    folder.exec(QStringLiteral("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
                               "WHERE datname = current_database() AND application_name = "
                               "'belvox'"));
    Statement read(db, QStringLiteral("select count(*) from b_sjbjr"));
    const Result<QList<QSqlRecord>> rows = read.select();
    if (!db.connectionLost())
        return Failure{QStringLiteral("the connection was not noted lost: ") + rows.error()};
    return rows ? Failure{QStringLiteral("no failure")} : rows.failure();
}

Failure lockTimeout(TestFolder &folder, Database &db)
{
    // An administrator's open transaction holds the table.
    folder.exec(QStringLiteral("BEGIN"));
    folder.exec(QStringLiteral("LOCK TABLE b_sjbjr IN ACCESS EXCLUSIVE MODE"));
    Failure failure{QStringLiteral("no failure")};
    {
        const LockWait shortWait(db, 100);
        Statement read(db, QStringLiteral("select count(*) from b_sjbjr"));
        if (const Result<QList<QSqlRecord>> rows = read.select(); !rows)
            failure = rows.failure();
    }
    folder.exec(QStringLiteral("ROLLBACK"));
    if (db.connectionLost())
        return Failure{QStringLiteral("a lock was taken for a lost connection")};
    return failure;
}

Failure constraint(TestFolder &, Database &db)
{
    Statement insert(db, QStringLiteral("insert into x_jrb (iid, rq) values (:iid, 'x')"));
    (void)insert.bind(QStringLiteral("iid"), 7).exec();
    const Result<void> again = insert.bind(QStringLiteral("iid"), 7).exec();
    return again ? Failure{QStringLiteral("no failure")} : again.failure();
}

struct Case
{
    const char *name;
    Engine engine;
    // Whether the cause needs the database opened first.
    bool openFirst;
    Cause cause;
    FailureKind kind;
};

} // namespace

Q_DECLARE_METATYPE(Cause)

class TestFailureKinds : public QObject
{
    Q_OBJECT
private slots:
    void kindHoldsInEveryLanguage_data();
    void kindHoldsInEveryLanguage();
};

void TestFailureKinds::kindHoldsInEveryLanguage_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<bool>("openFirst");
    QTest::addColumn<Cause>("cause");
    QTest::addColumn<FailureKind>("kind");
    QTest::addColumn<QByteArray>("lang");
    const Case cases[] = {
        {"sqlite busy", Engine::SQLite, true, lockedBeforeStatement, FailureKind::Locked},
        {"sqlite busy at open", Engine::SQLite, false, lockedAtOpen, FailureKind::Locked},
        {"sqlite full", Engine::SQLite, true, diskFull, FailureKind::DiskFull},
        {"sqlite not a database", Engine::SQLite, false, garbageFile, FailureKind::NotADatabase},
        {"sqlite corrupt", Engine::SQLite, false, damagedFile, FailureKind::NotADatabase},
        {"sqlite constraint", Engine::SQLite, true, constraint, FailureKind::Constraint},
        {"postgresql nothing listens", Engine::PostgreSQL, false, serverRefuses,
         FailureKind::ConnectionLost},
        {"postgresql wrong password", Engine::PostgreSQL, false, wrongPassword,
         FailureKind::Refused},
        {"postgresql unknown database", Engine::PostgreSQL, false, unknownDatabase,
         FailureKind::Refused},
        {"postgresql site held", Engine::PostgreSQL, false, siteHeldByAnother,
         FailureKind::SiteHeld},
        {"postgresql terminated", Engine::PostgreSQL, true, sessionTerminated,
         FailureKind::ConnectionLost},
        {"postgresql lock timeout", Engine::PostgreSQL, true, lockTimeout, FailureKind::Locked},
        {"postgresql constraint", Engine::PostgreSQL, true, constraint, FailureKind::Constraint},
    };
    for (const Case &c : cases) {
        for (const QByteArray &lang : {QByteArray("C.UTF-8"), QByteArray("zh_CN.UTF-8")}) {
            QTest::newRow(qPrintable(
                QStringLiteral("%1, %2").arg(QLatin1String(c.name), QString::fromLatin1(lang))))
                << c.engine << c.openFirst << c.cause << c.kind << lang;
        }
    }
}

void TestFailureKinds::kindHoldsInEveryLanguage()
{
    QFETCH(Engine, engine);
    QFETCH(bool, openFirst);
    QFETCH(Cause, cause);
    QFETCH(FailureKind, kind);
    QFETCH(QByteArray, lang);
    BELVOX_REQUIRE_ENGINE(engine);
    const DesktopLanguage language(lang);
    if (const QString missing = language.missing(lang); !missing.isEmpty())
        QFAIL(qPrintable(missing));

    TestFolder folder(engine);
    QVERIFY(folder.isValid());
    Database db;
    if (openFirst) {
        const Result<void> opened = folder.open(db);
        QVERIFY2(opened, qPrintable(opened.error()));
    }
    const Failure failure = cause(folder, db);
    QVERIFY2(failure.message != QLatin1String("no failure"), "the store did not fail");
    QVERIFY2(failure.kind == kind, qPrintable(failure.message));
    // The text stays for the log; on the Chinese desktop it is (partly) Chinese, which is what
    // the kind must not depend on.
    QVERIFY(!failure.message.isEmpty());
    if (lang.startsWith("zh_CN"))
        QVERIFY2(hasChinese(failure.message), qPrintable(failure.message));
}

QTEST_GUILESS_MAIN(TestFailureKinds)
#include "tst_failurekinds.moc"
