/*
 * Tests the timed-shutdown watch and the shutdown routine against a FakeClock, FakePrompts and
 * FakeSystem, with no GUI. Each Watch fixture writes a [judge] section with stroff and strofftime
 * to a temporary ini file, loads it into Settings and starts a ShutdownWatch whose shutdown
 * callback only counts calls. The tests set the clock and call check() directly instead of waiting
 * for the timer. The routine tests check the order tray hook, pending events, power off, quit, the
 * as-run log row, and that a second run does nothing; the last test wires the watch's callback to
 * the routine.
 */
#include "FakeClock.h"
#include "FakePrompts.h"
#include "FakeSystem.h"
#include "events/EventHub.h"
#include "scheduler/AsRunLog.h"
#include "shell/ShutdownRoutine.h"
#include "shell/ShutdownWatch.h"
#include "store/Settings.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace belvox;
using belvox::test::FakeClock;
using belvox::test::FakePrompts;
using belvox::test::FakeSystem;

class TestShutdown : public QObject
{
    Q_OBJECT

private:
    // One watch under test with everything it depends on. Members are built in declaration order,
    // so dir exists before iniWith reads its path, and watch, declared last, is built after the
    // clock, settings and prompts it is given and destroyed before them.
    struct Watch
    {
        // The callback captures this and counts into shutdowns, so a test can tell whether a
        // shutdown fired and how often. Starting here means every test begins with an active
        // watch.
        Watch(const QString &stroff, const QString &strofftime)
            : settings(iniWith(dir, stroff, strofftime)),
              watch(clock, settings, prompts, [this] { ++shutdowns; })
        {
            watch.start();
        }
        // If the file cannot be opened nothing is written, but the path is still returned and
        // Settings is built from it.
        static QString iniWith(const QTemporaryDir &dir, const QString &stroff,
                               const QString &strofftime)
        {
            const QString path = dir.filePath("belvox.ini");
            QFile f(path);
            if (f.open(QIODevice::WriteOnly))
                f.write(
                    ("[judge]\nstroff=" + stroff + "\nstrofftime=" + strofftime + "\n").toUtf8());
            return path;
        }
        QTemporaryDir dir;
        FakeClock clock;
        FakePrompts prompts;
        Settings settings;
        int shutdowns = 0;
        ShutdownWatch watch;
    };

private slots:
    // The watch's timer is found by its object name "tgj" among the watch's children and fires
    // every 5000 ms; stop() turns isActive() off.
    void tgjIsAFiveSecondTimer()
    {
        Watch w("0", "20:00:00");
        auto *tgj = w.watch.findChild<QTimer *>("tgj");
        QVERIFY(tgj);
        QCOMPARE(tgj->interval(), 5000);
        QVERIFY(w.watch.isActive());
        w.watch.stop();
        QVERIFY(!w.watch.isActive());
    }

    // With stroff 1 and 12:00:00, the rows expect a shutdown only after the set second and before
    // 16 s past it: 12:00:00 and 12:00:16 give none, while 12:00:05 and 12:00:15.900 give one. The
    // window is not carried over midnight: from 23:59:50, 23:59:58 shuts down but 00:00:03 does
    // not.
    void tgjTick_data()
    {
        QTest::addColumn<QString>("stroff");
        QTest::addColumn<QString>("strofftime");
        QTest::addColumn<QTime>("now");
        QTest::addColumn<bool>("shutsDown");

        QTest::newRow("before") << "1"
                                << "12:00:00" << QTime(11, 59, 59) << false;
        QTest::newRow("in the set second") << "1"
                                           << "12:00:00" << QTime(12, 0, 0) << false;
        QTest::newRow("one tick later") << "1"
                                        << "12:00:00" << QTime(12, 0, 5) << true;
        QTest::newRow("last second") << "1"
                                     << "12:00:00" << QTime(12, 0, 15, 900) << true;
        QTest::newRow("first reached too late") << "1"
                                                << "12:00:00" << QTime(12, 0, 16) << false;
        QTest::newRow("timed shutdown off") << "0"
                                            << "12:00:00" << QTime(12, 0, 5) << false;
        QTest::newRow("hour without leading zero") << "1"
                                                   << "9:30:00" << QTime(9, 30, 10) << true;
        QTest::newRow("window reaching midnight") << "1"
                                                  << "23:59:50" << QTime(23, 59, 58) << true;
        QTest::newRow("no wrap past midnight") << "1"
                                               << "23:59:50" << QTime(0, 0, 3) << false;
    }

    // Each row gets a fresh watch and a single check at its time. The expected count is exactly 1
    // or 0, and no row may show a message.
    void tgjTick()
    {
        QFETCH(QString, stroff);
        QFETCH(QString, strofftime);
        QFETCH(QTime, now);
        QFETCH(bool, shutsDown);

        Watch w(stroff, strofftime);
        w.clock.setTime(now);
        w.watch.check();

        QCOMPARE(w.shutdowns, shutsDown ? 1 : 0);
        // The timer goes on watching unless the shutdown has begun.
        QCOMPARE(w.watch.isActive(), !shutsDown);
        QVERIFY(w.prompts.shown.empty());
    }

    // The ticks fall at 11:59:55, 12:00:00 and 12:00:05. The third one shuts down and stops the
    // watch, so the loop ends after three of its six rounds.
    void ticksThroughTheWindow()
    {
        // Every 5 s from 11:59:55: only the tick at 12:00:05 shuts down, once.
        Watch w("1", "12:00:00");
        w.clock.setTime(QTime(11, 59, 55));
        for (int i = 0; i < 6 && w.watch.isActive(); ++i) {
            w.watch.check();
            // The clock still advances after the tick that shut down, which is why it reads
            // 12:00:10 at the end.
            w.clock.advanceSecs(5);
        }
        QCOMPARE(w.shutdowns, 1);
        QCOMPARE(w.clock.timeOfDay(), QTime(12, 0, 10));
    }

    // An off-time that cannot be read stops the watch without a shutdown. Its message is queued
    // rather than shown inside check(), so the list is empty right after the call, and
    // QTRY_COMPARE runs the event loop until the message arrives.
    void unreadableOffTime()
    {
        Watch w("1", "half past eight");
        w.clock.setTime(QTime(12, 0, 5));
        w.watch.check();
        QCOMPARE(w.shutdowns, 0);
        QVERIFY(!w.watch.isActive());
        // Said once the tick has returned.
        QVERIFY(w.prompts.shown.empty());
        QTRY_COMPARE(w.prompts.shown.size(), size_t(1));
        QVERIFY(w.prompts.shown[0].text.contains("half past eight"));

        // With timed shutdown off the text is never read.
        Watch off("0", "half past eight");
        // With stroff 0 the off-time is not parsed, so the watch stays active and shows nothing.
        off.watch.check();
        QVERIFY(off.watch.isActive());
        QVERIFY(off.prompts.shown.empty());
    }

    // The routine reports to an EventHub that the AsRunLog follows, so its run leaves a row in the
    // day's log file.
    void routineRunsInOrder()
    {
        QTemporaryDir dir;
        FakeClock clock;
        EventHub events(clock);
        AsRunLog log(dir.path(), clock);
        log.follow(events);
        FakeSystem system;
        ShutdownRoutine routine(system, &events);
        QCOMPARE(routine.delayMs(), 3000);
        // The default is 3000 ms; 200 ms keeps the test short while still sending the wait through
        // the event loop.
        routine.setDelayMs(200);
        routine.setTrayHook([&] { system.calls.append("tray"); });
        routine.setQuitHook([&] { system.calls.append("quit"); });
        QSignalSpy started(&routine, &ShutdownRoutine::started);

        // An event that was pending when the shutdown began is handled before powering off.
        QTimer::singleShot(0, [&] { system.calls.append("pending"); });
        // run() calls the tray hook and emits started at once; powering off waits for the delay.
        routine.run("timed 12:00:00");
        QCOMPARE(system.calls, QStringList{"tray"});
        QCOMPARE(started.count(), 1);
        QVERIFY(routine.isRunning());

        // The wait goes through the event loop and is not skipped.
        QCoreApplication::processEvents();
        QCOMPARE(system.calls, (QStringList{"tray", "pending"}));

        QTRY_COMPARE(system.calls.size(), 4);
        QCOMPARE(system.calls,
                 (QStringList{"tray", "pending", "powerOff(系统正在关机！)", "quit"}));

        // The log file is chosen by the clock's date; the reason given to run() ends the shutdown
        // row.
        QFile f(log.filePath(clock.today()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY2(text.contains(",shutdown,,,,timed 12:00:00"), qPrintable(text));
    }

    // A refused power off still reaches the quit hook, and requested carries false as its
    // argument.
    void routineRunsOnce()
    {
        FakeSystem system;
        system.powerOffAccepted = false; // a refusal still ends the program
        ShutdownRoutine routine(system, nullptr);
        routine.setDelayMs(50);
        int trays = 0;
        int quits = 0;
        routine.setTrayHook([&] { ++trays; });
        routine.setQuitHook([&] { ++quits; });
        QSignalSpy requested(&routine, &ShutdownRoutine::powerOffRequested);

        routine.run("after the day");
        // A run while one is already under way is ignored.
        routine.run("timed");
        QTRY_COMPARE(quits, 1);
        routine.run("timed");
        // A third run after the quit also does nothing; 150 ms is three times the delay, so a
        // second power off would already have shown.
        QTest::qWait(150);

        QCOMPARE(trays, 1);
        QCOMPARE(system.powerOffCount, 1);
        QCOMPARE(quits, 1);
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.at(0).at(0).toBool(), false);
    }

    // There is no ini file here, so the off-time comes from the Settings defaults. The test
    // expects 20:00:04 to lie inside the window, with a 10 ms delay.
    void watchDrivesTheRoutine()
    {
        QTemporaryDir dir;
        FakeClock clock(QDateTime(QDate(2026, 12, 14), QTime(20, 0, 4)));
        FakePrompts prompts;
        FakeSystem system;
        Settings settings(dir.filePath("belvox.ini"));
        settings.timedShutdown = true;
        ShutdownRoutine routine(system, nullptr);
        routine.setDelayMs(10);
        bool quit = false;
        routine.setQuitHook([&] { quit = true; });
        ShutdownWatch watch(clock, settings, prompts, [&] { routine.run("timed"); });
        watch.start();

        watch.check();
        QVERIFY(!watch.isActive());
        QTRY_VERIFY(quit);
        // No tray hook is set, so the only call the system sees is the power off with its message.
        QCOMPARE(system.calls, QStringList{"powerOff(系统正在关机！)"});
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which the timers, signal spies and
// QTRY macros need for their event loop.
QTEST_GUILESS_MAIN(TestShutdown)
#include "tst_shutdown.moc"
