// No usable sound device: this machine has no sound card, so the automatic output finds none
// and GStreamer quietly plays into a dummy. Belvox must say so (once), keep the programme's
// timing, never blame the file, and find the device again when it comes back.
#include "GstMediaDevice.h"
#include "GstMp3Engine.h"
#include "GstSoundOutput.h"
#include "ProgramRun.h"
#include "TestDb.h"
#include "gst_fixtures.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

// A sound server address where nothing listens.
const QString kNoServer = QStringLiteral("unix:/nonexistent/belvox-test/native");

// A private sound server with one null sink, on a socket of its own.
class SoundServer
{
public:
    explicit SoundServer(const QString &folder) : m_socket(folder + "/native")
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", folder);
        env.insert("XDG_RUNTIME_DIR", folder);
        env.remove("DISPLAY");
        m_process.setProcessEnvironment(env);
        m_process.start("pulseaudio",
                        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr", "-L",
                         "module-null-sink", "-L",
                         "module-native-protocol-unix auth-anonymous=1 socket=" + m_socket});
    }
    ~SoundServer() { stop(); }
    bool waitUntilListening()
    {
        if (!m_process.waitForStarted())
            return false;
        for (int i = 0; i < 200 && m_process.state() == QProcess::Running; ++i) {
            if (QFile::exists(m_socket))
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QString address() const { return "unix:" + m_socket; }

private:
    QString m_socket;
    QProcess m_process;
};

bool hasSoundCard()
{
    return QFileInfo::exists("/dev/snd") || QFileInfo::exists("/dev/dsp");
}

} // namespace

class TestSoundOutput : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QStringList m_sourceFailures;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    MediaFailureHandler recorder()
    {
        return [this](const QString &source, const QString &detail) {
            m_sourceFailures << source + ": " + detail;
        };
    }

private slots:
    void initTestCase()
    {
        gst::ensureInitialized();
        QVERIFY(makeWav(path("tone.wav"), 1.0));
        // The automatic output must not find a sound server of the user's by chance.
        qputenv("PULSE_SERVER", kNoServer.toUtf8());
    }
    void init() { m_sourceFailures.clear(); }
    void cleanup()
    {
        gst::setSinkDescription({});
        qputenv("PULSE_SERVER", kNoServer.toUtf8());
    }

    // Opening the sink tells a real device from a dummy standing in for one: the automatic
    // output that found none, and a named sink that cannot be opened, are failures (said once
    // however often the sink is opened); a dummy or a file sink named on purpose is not.
    void openSink_data()
    {
        QTest::addColumn<QString>("sink");
        QTest::addColumn<bool>("realDevice");
        QTest::newRow("automatic output, no device") << "autoaudiosink" << false;
        QTest::newRow("named sink that cannot open") << "pulsesink server=" + kNoServer << false;
        QTest::newRow("dummy named on purpose") << "fakesink" << true;
        QTest::newRow("file sink")
            << "audioconvert ! wavenc ! filesink location=" + path("o.wav") << true;
    }
    void openSink()
    {
        QFETCH(QString, sink);
        QFETCH(bool, realDevice);
        if (sink == "autoaudiosink" && hasSoundCard())
            QSKIP("this machine has a sound card");
        gst::setSinkDescription(sink);
        GstSoundOutput output;
        QSignalSpy failed(&output, &GstSoundOutput::failed);
        for (int i = 0; i < 3; ++i) {
            bool real = !realDevice;
            QString error;
            GstElement *element = output.openSink(&real, &error);
            QVERIFY2(element, qPrintable(error));
            QCOMPARE(real, realDevice);
            gst_element_set_state(element, GST_STATE_NULL);
            gst_object_unref(element);
        }
        QCOMPARE(failed.count(), realDevice ? 0 : 1);
        QCOMPARE(output.isFailing(), !realDevice);
        if (!realDevice) {
            QVERIFY2(failed.first().first().toString().contains(QStringLiteral("声音设备")),
                     qPrintable(failed.first().first().toString()));
            QCOMPARE(output.problem(), failed.first().first().toString());
        }
    }

    // A sink that cannot be opened, or that fails once the file is opened (a file sink that
    // cannot write): the track is not the one to blame, nothing reaches the file's failure
    // handler, the output says it once for two tracks, and where the track can go on into a
    // dummy it runs its whole length.
    void outputFailureIsNotTheFiles_data()
    {
        QTest::addColumn<QString>("facility");
        QTest::addColumn<QString>("sink");
        QTest::addColumn<bool>("runsToTheEnd");
        const QString cannotOpen = "pulsesink server=" + kNoServer;
        const QString cannotWrite = "audioconvert ! wavenc ! filesink location=/nonexistent/o.wav";
        QTest::newRow("mp3 engine, sink cannot open") << "mp3" << cannotOpen << true;
        QTest::newRow("mp3 engine, sink cannot write") << "mp3" << cannotWrite << false;
        QTest::newRow("media device, sink cannot open") << "device" << cannotOpen << true;
        QTest::newRow("media device, sink cannot write") << "device" << cannotWrite << true;
    }
    void outputFailureIsNotTheFiles()
    {
        QFETCH(QString, facility);
        QFETCH(QString, sink);
        QFETCH(bool, runsToTheEnd);
        gst::setSinkDescription(sink);
        GstSoundOutput output;
        QSignalSpy failed(&output, &GstSoundOutput::failed);
        GstMp3Engine engine(nullptr, recorder(), &output);
        GstMediaDevice device(nullptr, recorder(), &output);
        for (int track = 0; track < 2; ++track) {
            if (facility == "mp3") {
                QVERIFY(engine.start(path("tone.wav")));
                if (runsToTheEnd)
                    QTRY_VERIFY_WITH_TIMEOUT(engine.reachedEnd(), 10000);
                else
                    QTRY_VERIFY_WITH_TIMEOUT(!engine.isActive(), 10000);
            } else {
                device.setFileName(path("tone.wav"));
                QVERIFY2(device.open(), qPrintable(device.errorString()));
                QCOMPARE(device.lengthMs(), 1000u);
                QVERIFY(device.play());
                QTRY_COMPARE_WITH_TIMEOUT(device.mode(), MediaDevice::Mode::Stopped, 10000);
                QCOMPARE(device.positionMs(), device.lengthMs());
                device.close();
            }
        }
        QVERIFY2(m_sourceFailures.isEmpty(), qPrintable(m_sourceFailures.join('\n')));
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.first().first().toString().contains(QStringLiteral("声音设备")),
                 qPrintable(failed.first().first().toString()));
    }

    // Every track tries the real device again: once a sound server is there, sound reaches it
    // and the failure is over; when it goes away again, that is said again.
    void realDeviceIsTriedAgainAtEachStart()
    {
        if (QStandardPaths::findExecutable("pulseaudio").isEmpty())
            QSKIP("pulseaudio is not installed (scripts/install-deps.sh installs it)");
        if (hasSoundCard())
            QSKIP("this machine has a sound card");
        QTemporaryDir serverDir("/tmp/belvox-pa-XXXXXX");
        GstSoundOutput output;
        QSignalSpy failed(&output, &GstSoundOutput::failed);
        QSignalSpy restored(&output, &GstSoundOutput::restored);
        GstMp3Engine engine(nullptr, recorder(), &output);
        auto playOnce = [&] {
            engine.start(path("tone.wav"));
            QTRY_VERIFY_WITH_TIMEOUT(engine.reachedEnd(), 10000);
        };

        playOnce();
        QCOMPARE(failed.count(), 1);

        {
            SoundServer server(serverDir.path());
            QVERIFY(server.waitUntilListening());
            qputenv("PULSE_SERVER", server.address().toUtf8());
            playOnce();
            QCOMPARE(restored.count(), 1);
            QVERIFY(!output.isFailing());
            playOnce();
            QCOMPARE(failed.count(), 1);
        }
        qputenv("PULSE_SERVER", kNoServer.toUtf8());
        playOnce();
        QCOMPARE(failed.count(), 2);
        QVERIFY2(m_sourceFailures.isEmpty(), qPrintable(m_sourceFailures.join('\n')));
    }

    // The real program on this machine's missing sound card, with the automatic output and
    // with a named one: both programmes start and end on time, the as-run log says "no sound
    // device" once, and never that the source gave nothing to play.
    void programmeDayWithoutSoundDevice_data()
    {
        QTest::addColumn<QStringList>("sinkArgs");
        QTest::newRow("automatic output") << QStringList();
        QTest::newRow("named sink that cannot open")
            << QStringList{"--audio-sink", "pulsesink server=" + kNoServer};
    }
    void programmeDayWithoutSoundDevice()
    {
        QFETCH(QStringList, sinkArgs);
        if (sinkArgs.isEmpty() && hasSoundCard())
            QSKIP("this machine has a sound card");
        TestFolder folder;
        folder.setAllDays("T");
        const QDateTime now = QDateTime::currentDateTime();
        auto at = [&](int s) { return wholeSecondsAfter(now, s); };
        if (at(14) < at(0))
            QSKIP("too close to midnight");
        folder.addProgramme("T", "first bell", at(6), at(8), "1", path("tone.wav"), 80);
        folder.addProgramme("T", "second bell", at(10), at(12), "1", path("tone.wav"), 80);
        writeIni(folder);

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", kNoServer);
        p.setProcessEnvironment(env);
        p.start(belvoxProgram(),
                QStringList{"--headless", "--no-poweroff", "--data-dir", folder.path()} + sinkArgs);
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(
            csvLines(folder.path()).join('\n').contains(",end,T,second bell,"),
            qPrintable(csvLines(folder.path()).join('\n') + p.readAllStandardError()), 30000);
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);

        const QStringList lines = csvLines(folder.path());
        const QString log = lines.join('\n');
        for (const char *name : {"first bell", "second bell"}) {
            QVERIFY2(log.contains(QStringLiteral(",start,T,%1,").arg(name)), qPrintable(log));
            QVERIFY2(log.contains(QStringLiteral(",end,T,%1,").arg(name)), qPrintable(log));
        }
        QCOMPARE(lines.filter(",failure,").size(), 1);
        const QString failure = lines.filter(",failure,").first();
        QVERIFY2(failure.contains(QStringLiteral("没有声音输出：")) &&
                     failure.contains(QStringLiteral("声音设备")),
                 qPrintable(log));
        QVERIFY2(!log.contains("nothing to play"), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestSoundOutput)
#include "tst_soundoutput.moc"
