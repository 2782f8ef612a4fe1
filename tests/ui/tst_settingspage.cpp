// The page "系统设置": the group over the system settings, saving it, and the timed shutdown
// it sets reaching the shutdown of the program.
#include "UiFixture.h"

#include "SettingsPage.h"
#include "TrayIcon.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {
// The stored keys strstart, strmin, stroff, strover and strvolue set cb1 to cb5 in that order, so
// the boxes come up ticked, unticked, ticked, ticked and unticked. strofftime fills dtp1, and
// strposr2 sets TrackBar2 to 120.
const QByteArray kStored = "strrqr=2026-12-14\nstrstart=1\nstrmin=0\nstroff=1\n"
                           "strofftime=7:30:00\nstrover=1\nstrvolue=0\nstrposr2=120\n";
// Index of the settings tab in the window's QTabWidget; the test checks that its title is "系统设置".
constexpr int kSettingsPage = 4;

// A click on the box itself.
void tick(QCheckBox *cb)
{
    // Clicks the centre of the indicator rectangle that the current style reports. The click then
    // lands on the square box rather than on the long label, whatever the style's layout.
    QStyleOptionButton option;
    option.initFrom(cb);
    const QRect box = cb->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, cb);
    QTest::mouseClick(cb, Qt::LeftButton, {}, box.center());
}
} // namespace

class TestSettingsPage : public QObject
{
    Q_OBJECT
private slots:
    void showsSettingsEachTime();
    void savesEachBox_data();
    void savesEachBox();
    void shutdownTimeAndStartupVolume();
    void timedShutdown_data();
    void timedShutdown();
};

void TestSettingsPage::showsSettingsEachTime()
{
    UiRig rig;
    rig.build(kStored);
    QVERIFY(rig.start());
    QStringList groups;
    // findChildren returns the group boxes in the order the page created them, so the comparison
    // also fixes their order.
    for (QGroupBox *g : rig.window->settingsPage()->findChildren<QGroupBox *>())
        groups << g->title();
    QCOMPARE(groups, (QStringList{"系统参数设置", "广播内容设置", "远程控制台"}));
    QCOMPARE(rig.find<QCheckBox>("cb1")->text(),
             QStringLiteral("开机自动启用本软件(要修改注册表有杀毒软件提示时请点允许)"));
    QCOMPARE(rig.find<QPushButton>("BitBtn30")->text(), QStringLiteral("保存"));

    rig.window->pages()->setCurrentIndex(kSettingsPage);
    QCOMPARE(rig.window->pages()->tabText(kSettingsPage), QStringLiteral("系统设置"));
    QVERIFY(rig.find<QCheckBox>("cb1")->isChecked());
    QVERIFY(!rig.find<QCheckBox>("cb2")->isChecked());
    QVERIFY(rig.find<QCheckBox>("cb3")->isChecked());
    QVERIFY(rig.find<QCheckBox>("cb4")->isChecked());
    QVERIFY(!rig.find<QCheckBox>("cb5")->isChecked());
    auto *dtp1 = rig.find<QTimeEdit>("dtp1");
    QCOMPARE(dtp1->time(), QTime(7, 30));
    QCOMPARE(dtp1->displayFormat(), QStringLiteral("HH:mm:ss"));
    // dtp1 is enabled because cb3 (stroff=1) is ticked, and TrackBar2 is disabled because cb5
    // (strvolue=0) is not.
    QVERIFY(dtp1->isEnabled());
    auto *trackBar2 = rig.find<QSlider>("TrackBar2");
    QCOMPARE(trackBar2->maximum(), 169);
    QCOMPARE(trackBar2->value(), 120);
    QVERIFY(!trackBar2->isEnabled());

    // Each arrival on the page reads the settings again.
    rig.settings->startHidden = true;
    // Leaving for tab 0 first makes the next setCurrentIndex a real change of tab; setting the
    // index the tab already has emits no change.
    rig.window->pages()->setCurrentIndex(0);
    rig.window->pages()->setCurrentIndex(kSettingsPage);
    QVERIFY(rig.find<QCheckBox>("cb2")->isChecked());
}

// Each row pairs a box with the key its state is saved under.
void TestSettingsPage::savesEachBox_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("key");
    QTest::newRow("cb1 autostart") << "cb1"
                                   << "strstart";
    QTest::newRow("cb2 hide after start") << "cb2"
                                          << "strmin";
    QTest::newRow("cb3 timed shutdown") << "cb3"
                                        << "stroff";
    QTest::newRow("cb4 shutdown after the day") << "cb4"
                                                << "strover";
    QTest::newRow("cb5 start-up volume") << "cb5"
                                         << "strvolue";
}

void TestSettingsPage::savesEachBox()
{
    QFETCH(QString, box);
    QFETCH(QString, key);
    UiRig rig;
    // Only strrqr is stored, so every box starts unticked and the first save writes 1.
    rig.build("strrqr=2026-12-14\n");
    QVERIFY(rig.start());
    rig.window->pages()->setCurrentIndex(kSettingsPage);
    auto *cb = rig.find<QCheckBox>(box);
    auto *save = rig.find<QPushButton>("BitBtn30");
    // Reads the key through a fresh Settings on the same path, so the value checked is the one in
    // the file, not the one held by the rig.
    const auto stored = [&] { return Settings(rig.settings->path()).storedText(key); };

    QVERIFY(!cb->isChecked());
    tick(cb);
    QVERIFY(cb->isChecked());
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(stored(), QStringLiteral("1"));
    QCOMPARE(rig.prompts.shown.back().text, QStringLiteral("数据保存成功！"));
    // Only cb1 drives autostart: a save with cb1 ticked calls setAutostart(1), while a save with
    // any of the other boxes ticked calls setAutostart(0).
    QCOMPARE(rig.system.calls.last(), box == QLatin1String("cb1")
                                          ? QStringLiteral("setAutostart(1)")
                                          : QStringLiteral("setAutostart(0)"));

    // Unticking and saving again writes 0, and each save shows the success prompt, so two prompts
    // have been shown.
    tick(cb);
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(stored(), QStringLiteral("0"));
    QCOMPARE(rig.system.calls.last(), QStringLiteral("setAutostart(0)"));
    QCOMPARE(rig.prompts.shown.size(), std::size_t(2));
}

void TestSettingsPage::shutdownTimeAndStartupVolume()
{
    UiRig rig;
    // strofftime is stored but stroff is not, so cb3 starts unticked, and dtp1 and TrackBar2 start
    // disabled.
    rig.build("strrqr=2026-12-14\nstrofftime=6:00:00\n");
    QVERIFY(rig.start());
    rig.window->pages()->setCurrentIndex(kSettingsPage);
    auto *cb3 = rig.find<QCheckBox>("cb3");
    auto *cb5 = rig.find<QCheckBox>("cb5");
    auto *dtp1 = rig.find<QTimeEdit>("dtp1");
    auto *trackBar2 = rig.find<QSlider>("TrackBar2");
    auto *save = rig.find<QPushButton>("BitBtn30");
    QVERIFY(!dtp1->isEnabled() && !trackBar2->isEnabled());

    tick(cb3);
    QVERIFY(dtp1->isEnabled());
    dtp1->setTime(QTime(21, 15));
    QTest::mouseClick(save, Qt::LeftButton);
    // Saving with cb3 ticked copies the time in dtp1 into offTime.
    QCOMPARE(rig.settings->offTime, QTime(21, 15));

    // Unticked, the time is kept as it was.
    tick(cb3);
    QVERIFY(!dtp1->isEnabled());
    // setTime still changes the disabled field, but the save does not take it while cb3 is
    // unticked, so offTime stays 21:15.
    dtp1->setTime(QTime(22, 0));
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(rig.settings->offTime, QTime(21, 15));

    // The start-up volume slider sets the output as it moves (143 div 13 = 11).
    tick(cb5);
    QVERIFY(trackBar2->isEnabled());
    // There is no save click: moving the slider alone updates startVolume and the output level
    // word, which holds the same value, 55000, in both 16-bit halves.
    trackBar2->setValue(143);
    QCOMPARE(rig.settings->startVolume, 143);
    QCOMPARE(rig.volume.levelWord(), (55000u << 16) | 55000u);
}

void TestSettingsPage::timedShutdown_data()
{
    QTest::addColumn<QTime>("tick");
    QTest::addColumn<bool>("shutsDown");
    // Rows around the stored 12:00:00: the exact time and 16 seconds after it leave the machine
    // on, while 5 seconds after it shuts the machine down.
    QTest::newRow("12:00:00 is not after the time") << QTime(12, 0, 0) << false;
    QTest::newRow("12:00:05 shuts down") << QTime(12, 0, 5) << true;
    QTest::newRow("12:00:16 is too late") << QTime(12, 0, 16) << false;
}

void TestSettingsPage::timedShutdown()
{
    QFETCH(QTime, tick);
    QFETCH(bool, shutsDown);
    // The rig clock starts ten seconds before the stored shutdown time, and stroff=1 makes the
    // watch run from the start.
    UiRig rig(QTime(11, 59, 50));
    rig.build("strrqr=2026-12-14\nstroff=1\nstrofftime=12:00:00\n");
    QVERIFY(rig.start());
    QVERIFY(rig.watch->isActive());
    // Moves the clock and runs one check directly, rather than waiting for the watch's own timing.
    rig.clock.setTime(tick);
    rig.watch->check();
    if (shutsDown) {
        // The window counts down first; at zero the machine goes off.
        QVERIFY(rig.countdown->isCounting());
        QCOMPARE(rig.system.powerOffCount, 0);
        // At most 40 ticks, so a countdown that never ends fails the checks below instead of
        // hanging the test.
        for (int i = 0; i < 40 && rig.countdown->isCounting(); ++i)
            rig.countdown->tick();
        QVERIFY(!rig.window->tray()->isShown());
        // QTRY waits because powering off and hiding the window may follow after the last tick
        // returns.
        QTRY_COMPARE(rig.system.powerOffCount, 1);
        QTRY_VERIFY(!rig.window->isVisible());
    } else {
        // A short wait lets any queued shutdown happen before checking that none did.
        QTest::qWait(20);
        QCOMPARE(rig.system.powerOffCount, 0);
        QVERIFY(rig.window->isVisible());
        QVERIFY(rig.window->tray()->isShown());
        QVERIFY(rig.watch->isActive());
    }
}

QTEST_MAIN(TestSettingsPage)
#include "tst_settingspage.moc"
