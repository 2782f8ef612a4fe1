// The wall-clock timers of the running program: timerfds on the system clock.
#include "LinuxClock.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

using namespace belvox;

class TestLinuxClock : public QObject
{
    Q_OBJECT

private slots:
    // Each timer fires once, not before its moment, and the timers fire in the order of their
    // moments whatever the order they were armed in; a timer armed again waits for the new
    // moment, one disarmed never fires.
    void timersFireOnceAtTheirMoments()
    {
        const LinuxClock clock;
        const QDateTime now = QDateTime::currentDateTime();
        const int offsetsMs[] = {450, 150, 300};
        std::vector<std::unique_ptr<WallClockTimer>> timers;
        QList<int> fired;
        QList<QDateTime> firedAt;
        for (int i = 0; i < 3; ++i) {
            timers.push_back(clock.createTimer());
            connect(timers.back().get(), &WallClockTimer::expired, this, [&, i] {
                fired << i;
                firedAt << QDateTime::currentDateTime();
            });
            QVERIFY(timers.back()->arm(now.addMSecs(offsetsMs[i])));
            QVERIFY(timers.back()->isArmed());
            QCOMPARE(timers.back()->armedFor(), now.addMSecs(offsetsMs[i]));
        }
        // Moved later: the earlier moment is forgotten.
        QVERIFY(timers[1]->arm(now.addMSecs(600)));
        auto disarmed = clock.createTimer();
        QSignalSpy neverFired(disarmed.get(), &WallClockTimer::expired);
        QVERIFY(disarmed->arm(now.addMSecs(200)));
        disarmed->disarm();
        QVERIFY(!disarmed->isArmed());

        QTRY_COMPARE_WITH_TIMEOUT(fired.size(), 3, 10000);
        QCOMPARE(fired, (QList<int>{2, 0, 1}));
        const int dueMs[] = {300, 450, 600};
        for (int k = 0; k < 3; ++k)
            QVERIFY2(firedAt[k] >= now.addMSecs(dueMs[k]),
                     qPrintable(firedAt[k].toString(Qt::ISODateWithMs)));
        for (const auto &t : timers)
            QVERIFY(!t->isArmed());
        QTest::qWait(100);
        QCOMPARE(fired.size(), 3); // once each
        QCOMPARE(neverFired.size(), 0);
    }

    // A moment not ahead of the clock arms nothing and never fires: a timer armed for zero or
    // less would wake the program in a loop.
    void momentsNotAheadArmNothing_data()
    {
        QTest::addColumn<qint64>("offsetMs");
        QTest::addColumn<bool>("valid");
        QTest::newRow("an hour ago") << qint64(-3600 * 1000) << true;
        QTest::newRow("a millisecond ago") << qint64(-1) << true;
        QTest::newRow("invalid") << qint64(0) << false;
    }
    void momentsNotAheadArmNothing()
    {
        QFETCH(qint64, offsetMs);
        QFETCH(bool, valid);
        const LinuxClock clock;
        auto timer = clock.createTimer();
        QSignalSpy expired(timer.get(), &WallClockTimer::expired);
        QVERIFY(timer->arm(QDateTime::currentDateTime().addSecs(3600)));
        const QDateTime at = valid ? QDateTime::currentDateTime().addMSecs(offsetMs) : QDateTime();
        QVERIFY(!timer->arm(at));
        QVERIFY(!timer->isArmed());
        QVERIFY(!timer->armedFor().isValid());
        QTest::qWait(50);
        QCOMPARE(expired.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLinuxClock)
#include "tst_linuxclock.moc"
