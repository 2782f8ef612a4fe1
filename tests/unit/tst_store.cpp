// The database file, its query objects and the time texts stored in it.
#include "TestDb.h"

#include "store/DbError.h"
#include "store/Dbhouse.h"
#include "store/SqlTime.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

class TestStore : public QObject
{
    Q_OBJECT
private slots:
    void opensDeliveredSchema();
    void badFilesGiveDataError_data();
    void badFilesGiveDataError();
    void overDefaultsToN();
    void queryObjectPattern();
    void failingStatementThrows();
    void timeTexts_data();
    void timeTexts();
    void timesCompareInSql();
};

void TestStore::opensDeliveredSchema()
{
    TestFolder folder;
    QVERIFY(folder.isValid());
    Tdbhouse db;
    QVERIFY2(db.open(folder.path()), qPrintable(db.errorString()));
    QSqlQuery q(db.connection());
    QVERIFY(q.exec("pragma user_version"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 1);
    QVERIFY(q.exec("select * from x_sjbsz"));
    QVERIFY(q.next());
    for (int i = 0; i < 7; ++i)
        QCOMPARE(q.value(i).toString(), QStringLiteral("无"));
    QVERIFY(!q.next());
}

void TestStore::badFilesGiveDataError_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << "missing"
                             << "no such file";
    QTest::newRow("garbage") << "garbage"
                             << "not a Belvox database";
    QTest::newRow("empty file") << "empty"
                                << "table b_sjb is missing";
    QTest::newRow("table missing") << "drop table x_jrb"
                                   << "table x_jrb is missing";
    QTest::newRow("column missing") << "alter table b_sjbjr drop column ixh"
                                    << "b_sjbjr.ixh";
    QTest::newRow("a folder in its place") << "folder"
                                           << "no such file";
}

void TestStore::badFilesGiveDataError()
{
    QFETCH(QString, how);
    QFETCH(QString, expected);
    TestFolder folder;
    const QString path = folder.dbPath();
    if (how == "missing") {
        QFile::remove(path);
    } else if (how == "garbage" || how == "empty") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (how == "garbage")
            f.write(QByteArray(4096, '\x5a') + "this is not a database");
    } else if (how == "folder") {
        QFile::remove(path);
        QDir().mkpath(path);
    } else {
        folder.exec(how);
    }
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    Tdbhouse db;
    QVERIFY(!db.open(folder.path()));
    QVERIFY2(db.errorString().contains(expected), qPrintable(db.errorString()));
    QVERIFY(!db.isOpen());
    // Nothing is created or changed on the way.
    if (how == "missing")
        QVERIFY(!QFile::exists(path));
    if (how == "garbage") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }
}

void TestStore::overDefaultsToN()
{
    TestFolder folder;
    folder.addProgramme("T", "p", QTime(8, 0), QTime(8, 5));
    Tdbhouse db;
    QVERIFY(db.open(folder.path()));
    QSqlQuery q(db.connection());
    QVERIFY(q.exec("select over, kssj, jssj from b_sjb"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("N"));
    QCOMPARE(q.value(1).toString(), QStringLiteral("08:00:00"));
}

void TestStore::queryObjectPattern()
{
    TestFolder folder;
    folder.addProgramme("T", "b", QTime(9, 0), QTime(9, 5));
    folder.addProgramme("T", "a", QTime(8, 0), QTime(8, 5));
    folder.addProgramme("U", "c", QTime(7, 0), QTime(7, 5));
    Tdbhouse db;
    QVERIFY(db.open(folder.path()));
    QueryObject &q = *db.qsjcx;
    QCOMPARE(q.sql(), QStringLiteral("select * from b_sjb"));
    q.close();
    q.setSql("select * from b_sjb where sjmc= :sjmc order by kssj ");
    q.bindText("sjmc", "T");
    q.open();
    QCOMPARE(q.rowCount(), 2);
    QCOMPARE(q.text("JMMC"), QStringLiteral("a")); // fields by name, case ignored
    QCOMPARE(q.time("kssj"), QTime(8, 0));
    q.next();
    QCOMPARE(q.text("jmmc"), QStringLiteral("b"));
    q.next();
    QVERIFY(q.eof());
    QVERIFY(q.value("jmmc").isNull());
    // Reopening runs the last statement with the same parameters and sees new rows.
    folder.addProgramme("T", "d", QTime(10, 0), QTime(10, 5));
    q.reopen();
    QCOMPARE(q.rowCount(), 3);
    QVERIFY(q.locate("jmmc", "d"));
    QCOMPARE(q.cursor(), 2);
    // A parameter value is data, never SQL.
    q.close();
    q.setSql("select * from b_sjb where sjmc= :sjmc");
    q.bindText("sjmc", "T' or '1'='1");
    q.open();
    QCOMPARE(q.rowCount(), 0);
}

void TestStore::failingStatementThrows()
{
    TestFolder folder;
    Tdbhouse db;
    QVERIFY(db.open(folder.path()));
    db.qup->close();
    db.qup->setSql("delete from no_such_table");
    QVERIFY_THROWS_EXCEPTION(DbError, db.qup->exec());
    Tdbhouse closed;
    closed.qdc->setSql("select * from x_jrb");
    QVERIFY_THROWS_EXCEPTION(DbError, closed.qdc->open());
}

void TestStore::timeTexts_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QTime>("time");
    QTest::newRow("time text") << QVariant("08:05:09") << QTime(8, 5, 9);
    QTest::newRow("single-digit hour") << QVariant("8:05:09") << QTime(8, 5, 9);
    QTest::newRow("no seconds") << QVariant("8:05") << QTime(8, 5);
    QTest::newRow("with a zero date") << QVariant("1899-12-30 23:59:59") << QTime(23, 59, 59);
    QTest::newRow("fraction dropped") << QVariant("10:00:00.750") << QTime(10, 0);
    QTest::newRow("null") << QVariant() << QTime();
    QTest::newRow("junk") << QVariant("soon") << QTime();
}

void TestStore::timeTexts()
{
    QFETCH(QVariant, stored);
    QFETCH(QTime, time);
    QCOMPARE(SqlTime::toTime(stored), time);
    if (time.isValid())
        QCOMPARE(SqlTime::toTime(SqlTime::timeText(time)), time);
}

void TestStore::timesCompareInSql()
{
    // Stored texts sort and compare as times: 09:00:00 < 10:00:00 < 23:00:00.
    TestFolder folder;
    folder.addProgramme("T", "late", QTime(23, 0), QTime(23, 5));
    folder.addProgramme("T", "nine", QTime(9, 0), QTime(9, 5));
    folder.addProgramme("T", "ten", QTime(10, 0), QTime(10, 5));
    Tdbhouse db;
    QVERIFY(db.open(folder.path()));
    QueryObject &q = *db.qls;
    q.setSql("select * from b_sjb where kssj< :t0 order by kssj");
    q.bindTime("t0", QTime(10, 0));
    q.open();
    QCOMPARE(q.rowCount(), 1);
    QCOMPARE(q.text("jmmc"), QStringLiteral("nine"));
    QCOMPARE(SqlTime::dateText(QDate(2026, 1, 2)), QStringLiteral("2026-01-02 00:00:00"));
}

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
