// The real program's start and end as an operator (or an attacker) meets them: two starts on
// one program folder, a first start killed outright, the signals that end it, and a display
// that will not have it.
#include "ProgramRun.h"
#include "TestDb.h"
#include "TodayStores.h"

#include "manual_player/RecordOption.h"
#include "store/LocalScheduleCopy.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace belvox::test;

namespace {

QStringList modeArgs(const QString &mode, const TestFolder &folder)
{
    QStringList args{"--data-dir", folder.path(), "--audio-sink", "fakesink sync=true",
                     "--no-poweroff"};
    if (mode == "headless")
        args.prepend("--headless");
    return args;
}

// Starts the program and waits until its start-up run is done (the day's rebuild is logged).
bool startAndWait(QProcess &p, const QStringList &args, const TestFolder &folder)
{
    writeIni(folder);
    p.start(belvoxProgram(), args);
    if (!p.waitForStarted())
        return false;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && p.state() == QProcess::Running) {
        if (csvLines(folder.path()).join('\n').contains(",rebuild,"))
            return true;
        QTest::qWait(50);
    }
    qWarning() << "not started:" << p.readAllStandardError();
    return false;
}

} // namespace

class TestLifecycle : public QObject
{
    Q_OBJECT

private slots:
    // Whatever the modes, a second start on the folder never runs beside the first: a window
    // beside a window brings it forward (status 0), every other pair refuses with status 3
    // and names the process that holds the folder. The first runs on either way.
    void secondStartOnOneFolder_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("headless, headless") << "headless"
                                            << "headless" << 3 << "in use";
        QTest::newRow("window, headless") << "window"
                                          << "headless" << 3 << "in use";
        QTest::newRow("headless, window") << "headless"
                                          << "window" << 3 << "in use";
        QTest::newRow("window, window") << "window"
                                        << "window" << 0 << "brought forward";
    }
    void secondStartOnOneFolder()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, status);
        QFETCH(QString, says);
        TestFolder folder;
        QProcess holder;
        QVERIFY(startAndWait(holder, modeArgs(first, folder), folder));

        const Run r = runBelvox(modeArgs(second, folder));
        QCOMPARE(r.status, status);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        if (status == 3) {
            QVERIFY2(
                r.err.contains(QStringLiteral("pid %1, %2").arg(holder.processId()).arg(first)),
                qPrintable(r.err));
        }
        QCOMPARE(holder.state(), QProcess::Running);
        // One start-up run only: the second never opened the database.
        QCOMPARE(csvLines(folder.path()).filter(",rebuild,").size(), 1);
        holder.terminate();
        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(holder.exitCode(), 0);
    }

    // A first start killed outright (kill -9) leaves no lock behind: the next start takes the
    // folder over and runs.
    void killedFirstStartIsTakenOver()
    {
        TestFolder folder;
        QProcess first;
        QVERIFY(startAndWait(first, modeArgs("headless", folder), folder));
        first.kill();
        QVERIFY(first.waitForFinished());

        QProcess next;
        next.start(belvoxProgram(), modeArgs("headless", folder));
        QVERIFY(next.waitForStarted());
        const QString lockFile = QDir(folder.path()).filePath("belvox.lock");
        QTRY_VERIFY_WITH_TIMEOUT(
            fileBytes(lockFile).startsWith(QByteArray::number(next.processId()) + " headless"),
            20000);
        QTest::qWait(500);
        QCOMPARE(next.state(), QProcess::Running);
        next.terminate();
        QVERIFY(next.waitForFinished(10000));
        QCOMPARE(next.exitCode(), 0);
        QVERIFY(csvLines(folder.path()).last().contains(",shutdown,"));
    }

    // The signals that end the program end it in order: settings saved, the end logged,
    // status 0. A hang-up ignored by whoever started it (nohup) does not end it.
    void signalsEndInOrder_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("nohup");
        QTest::newRow("headless, SIGINT") << "headless" << SIGINT << false;
        QTest::newRow("headless, SIGTERM") << "headless" << SIGTERM << false;
        QTest::newRow("headless, SIGHUP") << "headless" << SIGHUP << false;
        QTest::newRow("window, SIGHUP") << "window" << SIGHUP << false;
        // Programmes remain today: a signal ends the window program without asking first.
        QTest::newRow("window, SIGTERM, programmes left") << "window" << SIGTERM << false;
        QTest::newRow("headless, SIGHUP under nohup") << "headless" << SIGHUP << true;
    }
    void signalsEndInOrder()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QFETCH(bool, nohup);
        TestFolder folder;
        writeIni(folder);
        if (QString::fromLatin1(QTest::currentDataTag()).contains(QLatin1String("left"))) {
            const QTime start = QTime::currentTime().addSecs(3600);
            if (start < QTime::currentTime())
                QSKIP("too close to midnight");
            folder.setAllDays("T");
            folder.addProgramme("T", "later", start, start.addSecs(60), "1", "later.mp3");
        }
        QProcess p;
        if (nohup) {
            // nohup sets the hang-up to be ignored and then runs the program in its place.
            p.setProgram("nohup");
            p.setArguments(QStringList{belvoxProgram()} + modeArgs(mode, folder));
        } else {
            p.setProgram(belvoxProgram());
            p.setArguments(modeArgs(mode, folder));
        }
        p.start();
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(csvLines(folder.path()).join('\n').contains(",rebuild,"), 20000);
        QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
        if (nohup) {
            QVERIFY(!p.waitForFinished(1500));
            QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
        }
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(csvLines(folder.path()).last().contains(",shutdown,"),
                 qPrintable(csvLines(folder.path()).join('\n')));
        const QByteArray ini = fileBytes(folder.filePath("belvox.ini"));
        QVERIFY2(ini.contains("strrqr=" + QDate::currentDate().toString("yyyy-MM-dd").toUtf8()),
                 ini.constData());
    }

    // An X server that refuses the connection (no credentials) made Qt abort; the program
    // says there is no display and ends with status 1, as when there is none at all.
    void displayThatRefusesUs()
    {
        QTemporaryDir dir;
        int number = 601;
        while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
               QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            ++number;
        const QString cookies = dir.filePath("cookies");
        QCOMPARE(
            QProcess::execute("xauth", {"-f", cookies, "add", QStringLiteral(":%1").arg(number),
                                        ".", "0123456789abcdef0123456789abcdef"}),
            0);
        QProcess server;
        server.start("Xvfb",
                     {QStringLiteral(":%1").arg(number), "-auth", cookies, "-nolisten", "tcp"});
        QVERIFY(server.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)),
                                 10000);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        env.insert("DISPLAY", QStringLiteral(":%1").arg(number));
        env.insert("XAUTHORITY", dir.filePath("none"));
        TestFolder folder;
        const Run r = runBelvox({"--data-dir", folder.path()}, env);
        server.terminate();
        server.waitForFinished();
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("no display"), qPrintable(r.err));
    }

    // A start while the server that keeps the site's schedule cannot be reached plays the
    // copy of today's schedule kept in the program folder, with a window as without one,
    // whatever the desktop's language: libpq and Qt say why in that language, and the window
    // installs Qt's Chinese translations whatever the locale says.
    void outageStartPlaysTheLocalCopy_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("lang");
        for (const char *mode : {"window", "headless"}) {
            for (const char *lang : {"zh_CN.UTF-8", "C.UTF-8"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(mode, lang))) << mode << lang;
        }
    }
    void outageStartPlaysTheLocalCopy()
    {
        QFETCH(QString, mode);
        QFETCH(QString, lang);
        // The site's timetable, from which a run earlier today kept its copy.
        TestFolder folder;
        folder.setAllDays("T");
        const QString tone = folder.filePath("tone.wav");
        {
            QFile f(tone);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(belvox::waveHeader(1, 8000, 16, 48000) + QByteArray(48000, '\0'));
        }
        const QDateTime now = QDateTime::currentDateTime();
        const QTime start = wholeSecondsAfter(now, 4);
        const QTime end = wholeSecondsAfter(now, 7);
        if (end < start)
            QSKIP("too close to midnight");
        folder.addProgramme("T", "铃声", start, end, "1", tone);
        {
            TodayStores stores;
            QVERIFY(folder.open(stores.db));
            QVERIFY(stores.today.rebuild(now.date(), now.time()));
            belvox::LocalScheduleCopy copy(folder.path());
            QVERIFY(copy.saveSnapshot({now.date(), "T", stores.today.rows()}));
        }
        // The server: a port that nothing listens on.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        {
            QFile ini(folder.filePath("belvox.ini"));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[Judge]\nstrrqr=" + now.date().toString(Qt::ISODate).toUtf8() +
                      "\n[Database]\ndriver=QPSQL\nhost=127.0.0.1\nport=" +
                      QByteArray::number(port) + "\nname=school1\nuser=belvox\n");
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            env.remove(QString::fromLatin1(name));
        env.insert("LANG", lang);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(belvoxProgram(), modeArgs(mode, folder));
        QVERIFY(p.waitForStarted());
        QDeadlineTimer deadline(20000);
        QString lines;
        while (!deadline.hasExpired() && p.state() == QProcess::Running &&
               !lines.contains(",start,T,铃声,")) {
            QTest::qWait(100);
            lines = csvLines(folder.path()).join('\n');
        }
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(p.state() == QProcess::Running, qPrintable(err));
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        lines = csvLines(folder.path()).join('\n');
        QVERIFY2(lines.contains("按程序文件夹中今天时间表的副本播放"), qPrintable(lines));
        QVERIFY2(lines.contains(",start,T,铃声,"), qPrintable(lines + "\n" + err));
    }
};

QTEST_GUILESS_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
