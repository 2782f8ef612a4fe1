// The lockdown from the window, as a head teacher starts it: the red button on today's page,
// the tray menu or the keyboard shortcut, each followed by one confirmation; the red state of
// the page and the tray; the all-clear the same way.
#include "UiFixture.h"

#include "EmergencyPanel.h"
#include "TrayIcon.h"
#include "announce/EmergencyMode.h"

#include <QLabel>
#include <QPushButton>
#include <QShortcut>

using namespace belvox;
using namespace belvox::test;

class TestEmergencyWindow : public QObject
{
    Q_OBJECT
private slots:
    void twoActionsStartAndEnd_data();
    void twoActionsStartAndEnd();
    void noMeansNothingHappens();
};

// Each row picks how the lockdown is started and ended ("way") and the origin text the lockdown
// must record ("from"). After the start, the emergency state's origin is compared against that
// text.
void TestEmergencyWindow::twoActionsStartAndEnd_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("from");

    QTest::newRow("button") << "button"
                            << "本机窗口";
    QTest::newRow("tray menu") << "tray"
                               << "托盘菜单";
    QTest::newRow("shortcut") << "shortcut"
                              << "快捷键";
}

void TestEmergencyWindow::twoActionsStartAndEnd()
{
    QFETCH(QString, way);
    QFETCH(QString, from);

    // A rig built without a time has its clock at 11:00:00, which is the start time the red strip
    // must show.
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    EmergencyPanel *panel = rig.window->emergencyPanel();
    QVERIFY(panel);
    auto *button = rig.find<QPushButton>(QStringLiteral("emergencyButton"));
    auto *allClear = rig.find<QPushButton>(QStringLiteral("allClearButton"));
    QVERIFY(button && allClear);
    QVERIFY(button->isVisible());
    QVERIFY(!panel->isVisible());
    // For "button", whichever of the start and all-clear buttons is visible gets the click, so the
    // same call starts the lockdown first and ends it second. The tray and shortcut rows reuse one
    // action or one shortcut for both steps.
    auto act = [&] {
        if (way == QLatin1String("button"))
            QTest::mouseClick(button->isVisible() ? button : allClear, Qt::LeftButton);
        else if (way == QLatin1String("tray"))
            rig.window->tray()->emergencyAction()->trigger();
        else
            emit rig.find<QShortcut>(QStringLiteral("emergencyShortcut"))->activated();
    };

    // Each entry answers one confirmation prompt in turn; true stands for Yes.
    rig.prompts.answers = {true};
    act();
    // One question, then the lockdown.
    QCOMPARE(rig.prompts.asked.size(), size_t(1));
    QCOMPARE(rig.prompts.asked.back().caption, QStringLiteral("启动紧急状态"));
    EmergencyMode &emergency = rig.program->emergency();
    QVERIFY(emergency.active());
    QCOMPARE(emergency.state().origin.from, from);
    QVERIFY(rig.fakes.announcements->isPlaying());
    // The red strip with the all-clear in place of the start button.
    QVERIFY(panel->isVisible());
    QVERIFY(allClear->isVisible());
    QVERIFY(!button->isVisible());
    QVERIFY(panel->stateLabel()->text().startsWith(QStringLiteral("紧急状态：11:00:00 起")));
    QVERIFY(panel->styleSheet().contains(QLatin1String("#c00000")));
    QVERIFY(rig.window->tray()->showsEmergency());
    QCOMPARE(rig.window->tray()->emergencyAction()->text(), QStringLiteral("解除紧急状态…"));
    QVERIFY(rig.window->tray()->toolTip().startsWith(QStringLiteral("紧急状态")));

    // The fake's lockdown announcement is finished before the all-clear is asked for; after the
    // second confirmation its current item must name an all-clear file.
    rig.fakes.announcements->finish();
    rig.prompts.answers = {true};
    act();
    QCOMPARE(rig.prompts.asked.back().caption, QStringLiteral("解除紧急状态"));
    QVERIFY(!emergency.active());
    QVERIFY(rig.fakes.announcements->current.contains(QLatin1String("all-clear-")));
    QVERIFY(button->isVisible());
    QVERIFY(!panel->isVisible());
    QVERIFY(!rig.window->tray()->showsEmergency());
}

void TestEmergencyWindow::noMeansNothingHappens()
{
    UiRig rig;
    rig.build();
    QVERIFY(rig.start());
    // The only confirmation gets No, so neither the lockdown, its announcement nor a scheduler
    // hold may follow.
    rig.prompts.answers = {false};
    QTest::mouseClick(rig.find<QPushButton>(QStringLiteral("emergencyButton")), Qt::LeftButton);
    QVERIFY(!rig.program->emergency().active());
    QVERIFY(!rig.fakes.announcements->isPlaying());
    QCOMPARE(rig.scheduler->hold(), Scheduler::Hold::None);
}

QTEST_MAIN(TestEmergencyWindow)
#include "tst_emergencywindow.moc"
