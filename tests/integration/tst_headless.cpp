// The headless program as an operator's script runs it: its command line, its answers to bad
// input, and a short day of programmes played for real into a file sink.
#include "ProgramRun.h"
#include "TestDb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace belvox::test;

namespace {

// RMS of the left and right channels of a 16-bit PCM wave file.
std::pair<double, double> rms(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {0, 0};
    const QByteArray data = f.readAll();
    const qsizetype at = data.indexOf("data");
    if (at < 0)
        return {0, 0};
    const auto *s = reinterpret_cast<const qint16 *>(data.constData() + at + 8);
    const qsizetype n = (data.size() - at - 8) / 4;
    double l = 0, r = 0;
    for (qsizetype i = 0; i < n; ++i) {
        l += double(s[2 * i]) * s[2 * i];
        r += double(s[2 * i + 1]) * s[2 * i + 1];
    }
    return {n ? std::sqrt(l / n) : 0, n ? std::sqrt(r / n) : 0};
}

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void badInputsGiveDataError_data();
    void badInputsGiveDataError();
    void junkSettingsFileStillRuns();
    void playsADayAndEndsCleanly_data() { engineRows(); }
    void playsADayAndEndsCleanly();
    void playsAllFourSourceKinds();
    void audioSinkComesFromTheSettings();
    void copiesTheDatabaseToAServerAndBack();
    void refusedSiteGivesDataError_data();
    void refusedSiteGivesDataError();
    void oneProgramPerSite();
    void urlSecretsAreNeverShown_data();
    void urlSecretsAreNeverShown();
    void copyOfTextThatIsNotUtf8IsRefused();
};

void TestHeadless::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << true << 2 << "usage:";
    QTest::newRow("missing value")
        << QStringList{"--headless", "--data-dir"} << true << 2 << "needs a value";
    QTest::newRow("help") << QStringList{"--help"} << true << 0 << "";
    QTest::newRow("audio sink that does not parse")
        << QStringList{"--headless", "--audio-sink", "nosuchelement ! !"} << true << 2
        << "--audio-sink";
    QTest::newRow("no display") << QStringList{} << false << 1 << "--headless";
    QTest::newRow("display whose server is gone")
        << QStringList{"--dead-display"} << false << 1 << "--headless";
    QTest::newRow("display on another host with no server")
        << QStringList{"--dead-remote-display"} << false << 1 << "no display";
    QTest::newRow("data dir that is no folder")
        << QStringList{"--headless", "--data-dir", "/nonexistent/belvox"} << true << 1
        << "no such folder";
    QTest::newRow("copy with a player's option")
        << QStringList{"--headless", "--copy-database-to", "sqlite:///tmp/x.db"} << true << 2
        << "no other option than --data-dir";
    QTest::newRow("two copies") << QStringList{"--copy-database-to", "sqlite:///tmp/x.db",
                                               "--copy-database-from", "sqlite:///tmp/y.db"}
                                << true << 2 << "once";
    QTest::newRow("copy to a URL that is no URL")
        << QStringList{"--copy-database-to", "school1"} << true << 2 << "not a database URL";
    QTest::newRow("copy without a display")
        << QStringList{"--data-dir", "/nonexistent/belvox", "--copy-database-to",
                       "sqlite:///tmp/x.db"}
        << false << 1 << "no such folder";
}

void TestHeadless::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(bool, display);
    QFETCH(int, status);
    QFETCH(QString, says);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!display) {
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
    }
    if (args == QStringList{"--dead-display"}) {
        // A local X display number that nothing serves.
        int n = 517;
        while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            ++n;
        env.insert("DISPLAY", QStringLiteral(":%1").arg(n));
        args.clear();
    }
    if (args == QStringList{"--dead-remote-display"}) {
        // host:number names a TCP port (6000 + number); take one that nothing listens on.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const int number = probe.serverPort() - 6000;
        probe.close();
        QVERIFY(number > 0);
        env.insert("DISPLAY", QStringLiteral("127.0.0.1:%1.0").arg(number));
        args.clear();
    }
    const Run r = runBelvox(args, env);
    QCOMPARE(r.status, status);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
}

void TestHeadless::badInputsGiveDataError_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("missing database") << "missing";
    QTest::newRow("garbage") << "garbage";
    QTest::newRow("table missing") << "drop table b_gbb";
}

void TestHeadless::badInputsGiveDataError()
{
    QFETCH(QString, how);
    TestFolder folder;
    if (how == "missing") {
        QFile::remove(folder.dbPath());
    } else if (how == "garbage") {
        QFile f(folder.dbPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(10000, '\x07'));
    } else {
        folder.exec(how);
    }
    QFile ini(folder.filePath("belvox.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Judge]\nstrposr2=120\nstrmin=1\n");
    ini.close();
    const Run r =
        runBelvox({"--headless", "--data-dir", folder.path(), "--audio-sink", "fakesink"});
    QVERIFY(r.status != 0);
    QVERIFY2(r.err.contains("data error"), qPrintable(r.err));
    // Nothing lost: the settings file is as it was, the missing database was not made up.
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QCOMPARE(ini.readAll(), QByteArray("[Judge]\nstrposr2=120\nstrmin=1\n"));
    if (how == "missing")
        QVERIFY(!QFile::exists(folder.dbPath()));
}

void TestHeadless::junkSettingsFileStillRuns()
{
    TestFolder folder;
    QFile ini(folder.filePath("belvox.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    static const char junk[] =
        "\x00\x01junk\n[judge\nstrrqr==what\n[Judge]\nstrrqr=not a date\nstrposr2=lots\n";
    ini.write(junk, sizeof(junk) - 1);
    ini.close();
    QProcess p;
    p.start(belvoxProgram(),
            {"--headless", "--data-dir", folder.path(), "--audio-sink", "fakesink"});
    QVERIFY(p.waitForStarted());
    QTest::qWait(1500);
    QCOMPARE(p.state(), QProcess::Running);
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    // Not text: said on standard error, and the file as it was kept beside it.
    QVERIFY2(p.readAllStandardError().contains("belvox.ini.bad"), "no word of the bad file");
    QFile bad(folder.filePath("belvox.ini.bad"));
    QVERIFY(bad.open(QIODevice::ReadOnly));
    QCOMPARE(bad.readAll(), QByteArray(junk, sizeof(junk) - 1));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray saved = ini.readAll();
    QVERIFY2(saved.contains("\n[Judge]\nstrrqr=" +
                            QDate::currentDate().toString("yyyy-MM-dd").toUtf8() + "\n"),
             saved.constData());
    QVERIFY(saved.contains("strposr2=lots")); // not ours to correct; the slider used 85
    QVERIFY(!saved.contains('\0'));
}

// A short day, with the schedule in the folder's file or in a site's database on a server.
void TestHeadless::playsADayAndEndsCleanly()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);
    TestFolder folder(engine);
    QVERIFY(folder.isValid());
    folder.setAllDays("T");
    // A chime of 1 kHz, 3 s, written by GStreamer itself.
    const QString tone = folder.filePath("tone.wav");
    QCOMPARE(QProcess::execute("gst-launch-1.0",
                               {"-q", "audiotestsrc", "num-buffers=130", "freq=1000", "volume=0.5",
                                "!", "audio/x-raw,format=S16LE,rate=44100,channels=2", "!",
                                "wavenc", "!", "filesink", "location=" + tone}),
             0);
    const QDateTime now = QDateTime::currentDateTime();
    auto at = [&](int s) {
        const QTime t = now.addSecs(s).time();
        return QTime(t.hour(), t.minute(), t.second());
    };
    if (at(16) < at(0))
        QSKIP("too close to midnight");
    folder.addProgramme("T", "铃声", at(7), at(10), "1", tone, 50);
    folder.addProgramme("T", "missing file", at(11), at(13), "1", folder.filePath("gone.mp3"), 100);
    QFile ini(folder.filePath("belvox.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[judge]\nstrrqr=2000-01-01\n" + folder.iniDatabaseSection());
    ini.close();

    const QString out = folder.filePath("out.wav");
    QProcess p;
    p.start(
        belvoxProgram(),
        {"--headless", "--no-poweroff", "--data-dir", folder.path(), "--audio-sink",
         "audioconvert ! audio/x-raw,format=S16LE,channels=2 ! wavenc ! filesink location=" + out});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(csvLines(folder.path()).join('\n').contains(",end,T,missing file,"),
                             20000);
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);

    const QStringList lines = csvLines(folder.path());
    const QString startLine = QDate::currentDate().toString("yyyy-MM-dd ") +
                              at(7).toString("HH:mm:ss") + ",start,T,铃声,";
    const QString endLine =
        QDate::currentDate().toString("yyyy-MM-dd ") + at(10).toString("HH:mm:ss") + ",end,T,铃声,";
    QVERIFY2(lines.join('\n').contains(startLine), qPrintable(lines.join('\n')));
    QVERIFY2(lines.join('\n').contains(endLine), qPrintable(lines.join('\n')));
    QVERIFY(lines.join('\n').contains(",failure,T,missing file,"));
    QVERIFY(lines.last().contains(",shutdown,"));

    // Both rows are played in today's schedule.
    {
        belvox::Database db;
        QVERIFY(folder.open(db));
        QSqlQuery q(db.connection());
        QVERIFY(q.exec("select count(*) from b_sjbjr where over='Y' and bfzt='已播放'"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 2);
    }
    // Sound came out, at the programme's volume: 50 % is step 6, a gain of 30000/65535.
    const auto [l, r] = rms(out);
    const double input = 0.5 * 32767 / std::sqrt(2.0);
    QVERIFY2(std::abs(l / input - 30000.0 / 65535) < 0.03, qPrintable(QString::number(l / input)));
    QVERIFY2(std::abs(r / input - 30000.0 / 65535) < 0.03, qPrintable(QString::number(r / input)));
    // The settings were saved on the way out, with the sink of the command line.
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray saved = ini.readAll();
    QVERIFY2(saved.contains("strposr=169"), saved.constData());
    QVERIFY2(saved.contains("[Audio]\nsink=audioconvert ! audio/x-raw,format=S16LE,channels=2 ! "
                            "wavenc ! filesink location=" +
                            out.toUtf8()),
             saved.constData());
}

// Started without --audio-sink (as the desktop session starts it), the program plays where the
// settings say.
void TestHeadless::audioSinkComesFromTheSettings()
{
    TestFolder folder;
    folder.setAllDays("T");
    const QString tone = folder.filePath("tone.wav");
    QCOMPARE(
        QProcess::execute("gst-launch-1.0", {"-q", "audiotestsrc", "num-buffers=50", "!",
                                             "audio/x-raw,format=S16LE,rate=44100,channels=2", "!",
                                             "wavenc", "!", "filesink", "location=" + tone}),
        0);
    const QDateTime now = QDateTime::currentDateTime();
    const QTime start = wholeSecondsAfter(now, 3);
    const QTime end = wholeSecondsAfter(now, 5);
    if (end < start)
        QSKIP("too close to midnight");
    folder.addProgramme("T", "铃声", start, end, "1", tone);
    const QString out = folder.filePath("out.wav");
    QFile ini(folder.filePath("belvox.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Judge]\nstrrqr=2000-01-01\n[Audio]\nsink=audioconvert ! wavenc ! filesink "
              "location=" +
              out.toUtf8() + "\n");
    ini.close();
    QProcess p;
    p.start(belvoxProgram(), {"--headless", "--no-poweroff", "--data-dir", folder.path()});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(csvLines(folder.path()).join('\n').contains(",end,T,铃声,"), 20000);
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(QFileInfo(out).size() > 44100, qPrintable(QString::number(QFileInfo(out).size())));
}

void TestHeadless::playsAllFourSourceKinds()
{
    TestFolder folder;
    folder.setAllDays("T");
    QDir(folder.path()).mkpath("Music/Sub Folder");
    auto makeTone = [&](const QString &path, const QString &encoder) {
        QStringList args = {"-q",
                            "audiotestsrc",
                            "num-buffers=200",
                            "freq=660",
                            "!",
                            "audio/x-raw,format=S16LE,rate=44100,channels=2",
                            "!",
                            "audioconvert",
                            "!"};
        args += encoder.split(' ');
        args += {"!", "filesink", "location=" + path};
        QCOMPARE(QProcess::execute("gst-launch-1.0", args), 0);
    };
    makeTone(folder.filePath("Music/Sub Folder/Bell Two.MP3"), "lamemp3enc");
    makeTone(folder.filePath("Music/钟声.wav"), "wavenc");
    makeTone(folder.filePath("stream.mp3"), "lamemp3enc");
    folder.exec(QStringLiteral("insert into b_gqlbmxbak(wjpath,wjmc,lbmc,zsc) "
                               "values('%1','钟声.wav','早操','00:00:04')")
                    .arg(folder.filePath("Music/钟声.wav")));

    // The stream comes from a small server of our own.
    QFile streamFile(folder.filePath("stream.mp3"));
    QVERIFY(streamFile.open(QIODevice::ReadOnly));
    const QByteArray mp3 = streamFile.readAll();
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int served = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, s, [s, &mp3, &served] {
                if (!s->readAll().contains("\r\n\r\n") || s->property("answered").toBool())
                    return;
                s->setProperty("answered", true);
                ++served;
                s->write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
                s->write(mp3);
                s->disconnectFromHost();
            });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });

    const QDateTime now = QDateTime::currentDateTime();
    auto at = [&](int s) {
        const QTime t = now.addSecs(s).time();
        return QTime(t.hour(), t.minute(), t.second());
    };
    if (at(25) < at(0))
        QSKIP("too close to midnight");
    folder.addProgramme("T", "file", at(6), at(8), "1", "Music/钟声.wav", 60);
    folder.addProgramme("T", "song list", at(9), at(11), "2", "早操", 60);
    folder.addProgramme("T", "folder", at(12), at(14), "3", folder.filePath("Music"), 60);
    folder.addProgramme("T", "stream", at(15), at(18), "4",
                        QStringLiteral("http://127.0.0.1:%1/live.mp3").arg(server.serverPort()),
                        60);
    QFile ini(folder.filePath("belvox.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Judge]\nstrrqr=2000-01-01\n");
    ini.close();

    QProcess p;
    p.start(belvoxProgram(),
            {"--headless", "--data-dir", folder.path(), "--audio-sink", "fakesink sync=true"});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(csvLines(folder.path()).join('\n').contains(",end,T,stream,"), 30000);
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    const QString log = csvLines(folder.path()).join('\n');
    for (const char *name : {"file", "song list", "folder", "stream"}) {
        QVERIFY2(log.contains(QStringLiteral(",start,T,%1,").arg(name)), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral(",end,T,%1,").arg(name)), qPrintable(log));
    }
    QVERIFY2(!log.contains(",failure,"), qPrintable(log));
    QVERIFY(served >= 1);
}

// A district's IT person takes a school's file to the server, and the site back to a new
// program folder, from the command line; the password comes from PGPASSWORD.
void TestHeadless::copiesTheDatabaseToAServerAndBack()
{
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    TestFolder school;
    school.setAllDays("Bell a");
    school.addProgramme("Bell a", "早读", QTime(7, 50), QTime(7, 55));
    school.addProgramme("Bell a", "gone", QTime(9, 0), QTime(9, 1));
    school.exec("delete from b_sjb where jmmc = 'gone'");
    school.addHoliday("2026-10-01 00:00:00");
    TestFolder site(Engine::PostgreSQL, TestFolder::Content::Nothing);
    QVERIFY(school.isValid() && site.isValid());
    const belvox::DatabaseConfig server = site.config();
    const QString url = QStringLiteral("postgresql://%1@%2:%3/%4")
                            .arg(server.user, server.host)
                            .arg(server.port)
                            .arg(server.name);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PGPASSWORD", server.password);

    Run r = runBelvox({"--data-dir", school.path(), "--copy-database-to", url}, env, 60000);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains("copied and checked"), qPrintable(r.out));
    QVERIFY(
        r.out.contains(QRegularExpression("b_sjb +: +1 rows, sha256 [0-9a-f]{64}, last iid 2")));
    QVERIFY(!r.out.contains(server.password) && !r.err.contains(server.password));
    QCOMPARE(site.value("select jmmc from b_sjb where iid = 1").toString(), QStringLiteral("早读"));

    // Once there, the site is not written over.
    r = runBelvox({"--data-dir", school.path(), "--copy-database-to", url}, env, 60000);
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("already holds data"), qPrintable(r.err));

    // Back into a new program folder: its file is made.
    QTemporaryDir newFolder;
    r = runBelvox({"--data-dir", newFolder.path(), "--copy-database-from", url}, env, 60000);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    belvox::Database copy;
    QVERIFY(copy.open(newFolder.path()));
    QSqlQuery q(copy.connection());
    QVERIFY(q.exec("select iid, jmmc, (select xq3 from x_sjbsz), (select rq from x_jrb) "
                   "from b_sjb"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 1);
    QCOMPARE(q.value(1).toString(), QStringLiteral("早读"));
    QCOMPARE(q.value(2).toString(), QStringLiteral("Bell a"));
    QCOMPARE(q.value(3).toString(), QStringLiteral("2026-10-01 00:00:00"));

    // A password on the command line is refused before anything is done.
    QString withPassword = url;
    withPassword.replace("postgresql://" + server.user, "postgresql://" + server.user + ":pw");
    r = runBelvox({"--data-dir", school.path(), "--copy-database-to", withPassword}, env);
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains("PGPASSWORD"), qPrintable(r.err));
}

// A server that answers but refuses the site (a wrong password, a database that does not exist,
// a table gone) is no outage: the start ends with "data error" and status 1 at once, instead of
// playing on and trying again for ever; the password is never shown.
void TestHeadless::refusedSiteGivesDataError_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("wrong password") << "password";
    QTest::newRow("unknown database") << "database";
    QTest::newRow("table missing") << "table";
}

void TestHeadless::refusedSiteGivesDataError()
{
    QFETCH(QString, how);
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    TestFolder folder(Engine::PostgreSQL);
    QVERIFY(folder.isValid());
    QByteArray section = folder.iniDatabaseSection();
    const belvox::DatabaseConfig c = folder.config();
    if (how == "password")
        section.replace("password=" + c.password.toUtf8(), "password=wrong-" + c.password.toUtf8());
    else if (how == "database")
        section.replace("name=" + c.name.toUtf8(), "name=" + c.name.toUtf8() + "_gone");
    else
        folder.exec("DROP TABLE b_gbb");
    writeIni(folder, "[Judge]\nstrrqr=2000-01-01\n" + section);
    QElapsedTimer took;
    took.start();
    const Run r = runBelvox(
        {"--headless", "--no-poweroff", "--data-dir", folder.path(), "--audio-sink", "fakesink"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("data error"), qPrintable(r.err));
    QVERIFY2(!r.err.contains("playing on") && !r.err.contains(QStringLiteral("继续播放")),
             qPrintable(r.err));
    QVERIFY2(!r.err.contains(c.password), qPrintable(r.err));
    QVERIFY2(took.elapsed() < 15000, qPrintable(QString::number(took.elapsed())));
}

// Two program folders pointed at one site: the second program is refused as a second start on
// one folder is (status 3), naming the first one's computer and folder; once the first has
// gone, even killed, the site is free.
void TestHeadless::oneProgramPerSite()
{
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    TestFolder first(Engine::PostgreSQL);
    QVERIFY(first.isValid());
    first.setAllDays("T");
    writeIni(first);
    QTemporaryDir second;
    {
        QFile ini(QDir(second.path()).filePath("belvox.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Judge]\nstrrqr=2000-01-01\n" + first.iniDatabaseSection());
    }
    QVERIFY(QDir(second.path()).mkpath("dat"));

    QProcess p;
    p.start(belvoxProgram(), {"--headless", "--no-poweroff", "--data-dir", first.path(),
                              "--audio-sink", "fakesink"});
    QVERIFY(p.waitForStarted());
    QString firstErr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (firstErr += QString::fromUtf8(p.readAllStandardError())).contains("running headless"),
        20000);

    Run r = runBelvox(
        {"--headless", "--no-poweroff", "--data-dir", second.path(), "--audio-sink", "fakesink"});
    QCOMPARE(r.status, 3);
    QVERIFY2(r.err.contains(QDir::toNativeSeparators(first.path())), qPrintable(r.err));
    QVERIFY2(r.err.contains(QSysInfo::machineHostName()), qPrintable(r.err));
    QVERIFY2(r.err.contains(QString::number(p.processId())), qPrintable(r.err));
    QVERIFY2(!r.err.contains(first.config().password), qPrintable(r.err));
    // The site's schedule was not rebuilt under the first program.
    QVERIFY2(!r.err.contains("data error"), qPrintable(r.err));

    // A holder that dies lets go of the site.
    p.kill();
    QVERIFY(p.waitForFinished(10000));
    QProcess again;
    again.start(belvoxProgram(), {"--headless", "--no-poweroff", "--data-dir", second.path(),
                                  "--audio-sink", "fakesink"});
    QVERIFY(again.waitForStarted());
    QString err;
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += QString::fromUtf8(again.readAllStandardError())).contains("running headless"),
        20000);
    again.terminate();
    QVERIFY(again.waitForFinished(10000));
    QCOMPARE(again.exitCode(), 0);
}

// A password in a URL on the command line is refused, and never echoed, however the URL is
// spelt.
void TestHeadless::urlSecretsAreNeverShown_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("plain") << "postgresql://belvox:Sekr3t@127.0.0.1/school1";
    QTest::newRow("with ?") << "postgresql://belvox:Sekr3t@127.0.0.1/school1?sslmode=disable";
    QTest::newRow("with #") << "postgresql://belvox:Sekr3t@127.0.0.1/school1#x";
    QTest::newRow("with a space") << "postgresql://belvox:Sek r3t@127.0.0.1/school1";
    QTest::newRow("? inside the password") << "postgresql://belvox:Sek?r3t@127.0.0.1/school1";
    QTest::newRow("# and / inside the password") << "postgresql://belvox:S#e/kr3t@host/school1";
    QTest::newRow("percent-encoded") << "postgresql://belvox:Sek%40r3t@127.0.0.1/school1";
    QTest::newRow("as an option") << "postgresql://belvox@127.0.0.1/school1?password=Sekr3t";
    QTest::newRow("without a host") << "postgresql://belvox:Sekr3t/school1";
    QTest::newRow("unknown option") << "--copy-database-too=postgresql://b:Sekr3t@h/school1";
}

void TestHeadless::urlSecretsAreNeverShown()
{
    QFETCH(QString, url);
    TestFolder folder;
    const QStringList args =
        url.startsWith("--") ? QStringList{"--data-dir", folder.path(), url}
                             : QStringList{"--data-dir", folder.path(), "--copy-database-to", url};
    const Run r = runBelvox(args);
    QVERIFY2(r.status == 2, qPrintable(QString::number(r.status) + r.err));
    const QString shown = r.err + r.out;
    for (const QString &part : {QStringLiteral("Sekr3t"), QStringLiteral("r3t"),
                                QStringLiteral("Sek"), QStringLiteral("kr3t")})
        QVERIFY2(!shown.contains(part), qPrintable(shown));
}

// Text that is not valid UTF-8 in a school's file is reported by the copy, which then writes
// nothing: the site's database is left as empty as it was, without tables.
void TestHeadless::copyOfTextThatIsNotUtf8IsRefused()
{
    BELVOX_REQUIRE_ENGINE(Engine::PostgreSQL);
    TestFolder school;
    school.setAllDays("Bell a");
    school.addProgramme("Bell a", "早读", QTime(7, 50), QTime(7, 55));
    school.exec("update b_sjb set jmmc = cast(x'e697a9c3' || x'28' as text) where iid = 1");
    TestFolder site(Engine::PostgreSQL, TestFolder::Content::Nothing);
    QVERIFY(school.isValid() && site.isValid());
    const belvox::DatabaseConfig server = site.config();
    const QString url = QStringLiteral("postgresql://%1@%2:%3/%4")
                            .arg(server.user, server.host)
                            .arg(server.port)
                            .arg(server.name);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PGPASSWORD", server.password);
    const Run r = runBelvox({"--data-dir", school.path(), "--copy-database-to", url}, env, 60000);
    QCOMPARE(r.status, 1);
    QVERIFY2(!r.out.contains("copied and checked"), qPrintable(r.out));
    QVERIFY2(r.err.contains("not valid UTF-8") && r.err.contains("b_sjb") &&
                 r.err.contains("iid 1") && r.err.contains("jmmc"),
             qPrintable(r.err));
    QCOMPARE(site.value("select count(*) from pg_class c join pg_namespace n on "
                        "n.oid = c.relnamespace where n.nspname = current_schema() and "
                        "c.relkind = 'r'")
                 .toInt(),
             0);
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
