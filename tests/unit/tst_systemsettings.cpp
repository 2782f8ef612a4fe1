#include "FakePrompts.h"
#include "FakeSystem.h"
#include "shell/SystemSettings.h"
#include "store/Settings.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace belvox;
using belvox::test::FakePrompts;
using belvox::test::FakeSystem;

using Box = SystemSettings::Box;

class TestSystemSettings : public QObject
{
    Q_OBJECT

private:
    // One settings page over a settings file in a fresh folder.
    struct Page
    {
        explicit Page(const QString &iniPath = {})
        {
            settings =
                std::make_unique<TGlobal>(iniPath.isEmpty() ? dir.filePath("belvox.ini") : iniPath);
            settings->setSaveOnDestroy(false);
            page = std::make_unique<SystemSettings>(*settings, system, prompts);
            page->setStartupVolumeHandler([this](int p) { volumeCalls.append(p); });
        }
        QString iniPath() const { return settings->path(); }

        QTemporaryDir dir;
        FakeSystem system;
        FakePrompts prompts;
        std::unique_ptr<TGlobal> settings;
        std::unique_ptr<SystemSettings> page;
        QList<int> volumeCalls;
    };

    static QString flagsOf(const SystemSettings &page)
    {
        QString s;
        for (int b = 0; b < SystemSettings::BoxCount; ++b)
            s += page.isChecked(Box(b)) ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }

private slots:
    void show_data()
    {
        // flags: strstart, strmin, stroff, strover, strvolue
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("strofftime");
        QTest::addColumn<QString>("strposr2");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QTime>("dtp1");
        QTest::addColumn<int>("trackBar2");

        QTest::newRow("all off") << QStringList{"0", "0", "0", "0", "0"} << "20:00:00"
                                 << "85"
                                 << "00000" << QTime(20, 0) << 85;
        QTest::newRow("all on") << QStringList{"1", "1", "1", "1", "1"} << "6:30:15"
                                << "169"
                                << "11111" << QTime(6, 30, 15) << 169;
        QTest::newRow("timed shutdown and start-up volume")
            << QStringList{"0", "0", "1", "0", "1"} << "23:59:59"
            << "0"
            << "00101" << QTime(23, 59, 59) << 0;
        QTest::newRow("start, hide, after the day")
            << QStringList{"1", "1", "0", "1", "0"} << "7:05:00"
            << "26"
            << "11010" << QTime(7, 5) << 26;
        QTest::newRow("only the text 1 ticks")
            << QStringList{"2", "true", "01", " 1", "yes"} << "20:00:00"
            << "85"
            << "00000" << QTime(20, 0) << 85;
        QTest::newRow("unreadable time keeps 20:00:00")
            << QStringList{"0", "0", "1", "0", "0"} << "noon"
            << "85"
            << "00100" << QTime(20, 0) << 85;
    }

    void show()
    {
        QFETCH(QStringList, flags);
        QFETCH(QString, strofftime);
        QFETCH(QString, strposr2);
        QFETCH(QString, checked);
        QFETCH(QTime, dtp1);
        QFETCH(int, trackBar2);

        Page p;
        p.settings->strstart = flags[0];
        p.settings->strmin = flags[1];
        p.settings->stroff = flags[2];
        p.settings->strover = flags[3];
        p.settings->strvolue = flags[4];
        p.settings->strofftime = strofftime;
        p.settings->strposr2 = strposr2;
        QSignalSpy changed(p.page.get(), &SystemSettings::stateChanged);

        p.page->show();

        QCOMPARE(flagsOf(*p.page), checked);
        QCOMPARE(p.page->dtp1Enabled(), checked[2] == QLatin1Char('1'));
        QCOMPARE(p.page->trackBar2Enabled(), checked[4] == QLatin1Char('1'));
        QCOMPARE(p.page->dtp1(), dtp1);
        QCOMPARE(p.page->trackBar2(), trackBar2);
        QVERIFY(changed.count() >= 1);
        // Showing never writes anything.
        QVERIFY(p.system.calls.isEmpty());
        QVERIFY(!QFile::exists(p.iniPath()));
    }

    void checkBoxesEnableTheirControls()
    {
        Page p;
        p.page->show();
        QVERIFY(!p.page->dtp1Enabled());
        QVERIFY(!p.page->trackBar2Enabled());

        p.page->setChecked(Box::Cb3, true);
        QVERIFY(p.page->dtp1Enabled());
        QVERIFY(!p.page->trackBar2Enabled());
        p.page->setChecked(Box::Cb5, true);
        QVERIFY(p.page->trackBar2Enabled());

        // The other boxes enable nothing.
        p.page->setChecked(Box::Cb3, false);
        p.page->setChecked(Box::Cb5, false);
        for (Box b : {Box::Cb1, Box::Cb2, Box::Cb4})
            p.page->setChecked(b, true);
        QVERIFY(!p.page->dtp1Enabled());
        QVERIFY(!p.page->trackBar2Enabled());
        QCOMPARE(SystemSettings::boxName(Box::Cb5), QStringLiteral("cb5"));
    }

    void save_data()
    {
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QString>("autostartCall");

        QTest::newRow("none") << "00000"
                              << "setAutostart(0)";
        QTest::newRow("cb1") << "10000"
                             << "setAutostart(1)";
        QTest::newRow("cb2") << "01000"
                             << "setAutostart(0)";
        QTest::newRow("cb3") << "00100"
                             << "setAutostart(0)";
        QTest::newRow("cb4") << "00010"
                             << "setAutostart(0)";
        QTest::newRow("cb5") << "00001"
                             << "setAutostart(0)";
        QTest::newRow("all") << "11111"
                             << "setAutostart(1)";
    }

    void save()
    {
        QFETCH(QString, ticked);
        QFETCH(QString, autostartCall);

        Page p;
        // Start from the opposite of what will be saved, so that every key has to change.
        for (QString *key : {&p.settings->strstart, &p.settings->strmin, &p.settings->stroff,
                             &p.settings->strover, &p.settings->strvolue})
            *key = QStringLiteral("1");
        p.page->show();
        for (int b = 0; b < SystemSettings::BoxCount; ++b)
            p.page->setChecked(Box(b), ticked[b] == QLatin1Char('1'));
        p.page->setDtp1(QTime(7, 5, 9));

        QVERIFY(p.page->save());

        QCOMPARE(p.system.calls, QStringList{autostartCall});
        QCOMPARE(p.prompts.shown.size(), size_t(1));
        QCOMPARE(p.prompts.shown[0].text, QStringLiteral("数据保存成功！"));

        TGlobal reread(p.iniPath());
        reread.setSaveOnDestroy(false);
        const QString stored =
            reread.strstart + reread.strmin + reread.stroff + reread.strover + reread.strvolue;
        QCOMPARE(stored, ticked);
        // Long time text, hours without a leading zero; only while cb3 is ticked.
        QCOMPARE(reread.strofftime, ticked[2] == QLatin1Char('1') ? QStringLiteral("7:05:09")
                                                                  : QStringLiteral("20:00:00"));
    }

    void offTimeKeptWhileTimedShutdownIsOff()
    {
        Page p;
        p.settings->stroff = QStringLiteral("1");
        p.settings->strofftime = QStringLiteral("6:30:00");
        p.page->show();
        p.page->setDtp1(QTime(21, 15));
        p.page->setChecked(Box::Cb3, false);
        QVERIFY(p.page->save());
        QCOMPARE(p.settings->stroff, QStringLiteral("0"));
        QCOMPARE(p.settings->strofftime, QStringLiteral("6:30:00"));

        // Showing again puts the old time back into the disabled picker.
        p.page->show();
        QCOMPARE(p.page->dtp1(), QTime(6, 30));
        QVERIFY(!p.page->dtp1Enabled());
    }

    void autostartFailureStopsTheSave()
    {
        Page p;
        p.system.failAutostart = true;
        p.system.autostartError = QStringLiteral("autostart folder is read-only");
        p.page->show();
        p.page->setChecked(Box::Cb1, true);
        p.page->setChecked(Box::Cb3, true);
        p.page->setDtp1(QTime(18, 0));

        QVERIFY(!p.page->save());

        QCOMPARE(p.prompts.shown.size(), size_t(1));
        QCOMPARE(p.prompts.shown[0].text, QStringLiteral("autostart folder is read-only"));
        QCOMPARE(p.settings->strstart, QStringLiteral("0"));
        QCOMPARE(p.settings->stroff, QStringLiteral("0"));
        QCOMPARE(p.settings->strofftime, QStringLiteral("20:00:00"));
        QVERIFY(!QFile::exists(p.iniPath()));
    }

    void unwritableSettingsFileIsReportedInsteadOfSuccess()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("notafolder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Page p(dir.filePath("notafolder/belvox.ini"));
        p.page->show();
        p.page->setChecked(Box::Cb2, true);

        QVERIFY(!p.page->save());

        QCOMPARE(p.prompts.shown.size(), size_t(1));
        QVERIFY(p.prompts.shown[0].text != QStringLiteral("数据保存成功！"));
        QVERIFY(!p.prompts.shown[0].text.isEmpty());
        // The value stays in memory for the next save.
        QCOMPARE(p.settings->strmin, QStringLiteral("1"));
    }

    void startupVolumeSlider()
    {
        Page p;
        p.settings->strposr2 = QStringLiteral("120");

        // The slider moves from where it stood, so its change handler sets the output volume.
        p.page->show();
        QCOMPARE(p.volumeCalls, QList<int>{120});

        // The operator moves it: the volume follows and strposr2 keeps it in memory only.
        QSignalSpy changed(p.page.get(), &SystemSettings::stateChanged);
        p.page->setTrackBar2(26);
        QCOMPARE(p.volumeCalls, (QList<int>{120, 26}));
        QCOMPARE(p.settings->strposr2, QStringLiteral("26"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!QFile::exists(p.iniPath()));

        // The same position again is no change; beyond the end it stops at 169.
        p.page->setTrackBar2(26);
        p.page->setTrackBar2(500);
        QCOMPARE(p.volumeCalls, (QList<int>{120, 26, 169}));
        QCOMPARE(p.settings->strposr2, QStringLiteral("169"));

        // Showing with the slider already there leaves the volume alone.
        p.page->show();
        QCOMPARE(p.volumeCalls.size(), 3);

        // Saving writes it with the rest.
        QVERIFY(p.page->save());
        TGlobal reread(p.iniPath());
        reread.setSaveOnDestroy(false);
        QCOMPARE(reread.strposr2, QStringLiteral("169"));
    }
};

QTEST_GUILESS_MAIN(TestSystemSettings)
#include "tst_systemsettings.moc"
