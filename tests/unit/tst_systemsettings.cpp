/*
 * Unit tests for the system settings page. Each test builds a Page fixture: a fresh temporary
 * folder, an optional ini file with a [judge] section, a fake system and fake prompts. It then
 * drives SystemSettings through show, setChecked, setOffTime, setStartVolume and save. Results are
 * checked on the page's own state, the calls the fake system recorded, the prompts shown, and
 * either the raw file text or a freshly reread Settings. Every test calls show before it edits or
 * saves anything.
 */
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
    // One settings page over a settings file in a fresh folder, holding the given lines of
    // the section [judge] (no file without lines).
    struct Page
    {
        // The file is written before Settings is constructed, so Settings reads these lines. With
        // no lines no file exists at all, which the failure tests rely on. A custom iniPath lets a
        // test point at an unwritable location. The volume handler only records each requested
        // volume, so tests can count how often show or setStartVolume moves the output volume.
        explicit Page(const QByteArray &lines = {}, const QString &iniPath = {})
        {
            const QString path = iniPath.isEmpty() ? dir.filePath("belvox.ini") : iniPath;
            if (!lines.isEmpty()) {
                QFile f(path);
                if (f.open(QIODevice::WriteOnly))
                    f.write("[judge]\n" + lines);
            }
            settings = std::make_unique<Settings>(path);
            page = std::make_unique<SystemSettings>(*settings, system, prompts);
            page->setStartVolumeHandler([this](int p) { volumeCalls.append(p); });
        }
        QString iniPath() const { return settings->path(); }
        QByteArray fileText() const
        {
            QFile f(iniPath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
        }

        QTemporaryDir dir;
        FakeSystem system;
        FakePrompts prompts;
        std::unique_ptr<Settings> settings;
        // Declared after settings, system and prompts, so it is destroyed before the objects it
        // holds references to.
        std::unique_ptr<SystemSettings> page;
        QList<int> volumeCalls;
    };

    // One character per box in enum order, for example "00101" when only TimedShutdown and
    // PresetStartVolume are ticked. This order matches the key order strstart, strmin, stroff,
    // strover, strvolue used by the data rows.
    static QString flagsOf(const SystemSettings &page)
    {
        QString s;
        for (int b = 0; b < SystemSettings::BoxCount; ++b)
            s += page.isChecked(Box(b)) ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }

private slots:
    // The "only the text 1 ticks" row shows that "2", "true", "01", "1.0" and "yes" all read as
    // unticked. The "noon" row shows that an unparsable time falls back to 20:00:00. 169 is the
    // top of the volume range, as the slider test confirms.
    void show_data()
    {
        // flags: strstart, strmin, stroff, strover, strvolue
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("strofftime");
        QTest::addColumn<QString>("strposr2");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QTime>("offTime");
        QTest::addColumn<int>("startVolume");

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
            << QStringList{"2", "true", "01", "1.0", "yes"} << "20:00:00"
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
        QFETCH(QTime, offTime);
        QFETCH(int, startVolume);

        // Builds the ini lines from the row, for example "strstart=0\n" through "strvolue=0\n",
        // then the time and volume.
        const QStringList keys = {"strstart", "strmin", "stroff", "strover", "strvolue"};
        QByteArray lines;
        for (int i = 0; i < keys.size(); ++i)
            lines += (keys[i] + '=' + flags[i] + '\n').toUtf8();
        lines += ("strofftime=" + strofftime + "\nstrposr2=" + strposr2 + '\n').toUtf8();
        Page p(lines);
        const QByteArray before = p.fileText();
        QSignalSpy changed(p.page.get(), &SystemSettings::stateChanged);

        p.page->show();

        QCOMPARE(flagsOf(*p.page), checked);
        // Column 2 is the timed-shutdown box and column 4 the start-volume box, so their enabled
        // controls must follow those flags.
        QCOMPARE(p.page->offTimeEnabled(), checked[2] == QLatin1Char('1'));
        QCOMPARE(p.page->startVolumeEnabled(), checked[4] == QLatin1Char('1'));
        QCOMPARE(p.page->offTime(), offTime);
        QCOMPARE(p.page->startVolume(), startVolume);
        // Only requires at least one emission, leaving open how many times show signals.
        QVERIFY(changed.count() >= 1);
        // Showing never writes anything.
        QVERIFY(p.system.calls.isEmpty());
        QCOMPARE(p.fileText(), before);
    }

    // Only TimedShutdown enables the off-time picker and only PresetStartVolume enables the
    // start-volume control. The other three boxes leave both disabled.
    void checkBoxesEnableTheirControls()
    {
        Page p;
        p.page->show();
        QVERIFY(!p.page->offTimeEnabled());
        QVERIFY(!p.page->startVolumeEnabled());

        p.page->setChecked(Box::TimedShutdown, true);
        QVERIFY(p.page->offTimeEnabled());
        QVERIFY(!p.page->startVolumeEnabled());
        p.page->setChecked(Box::PresetStartVolume, true);
        QVERIFY(p.page->startVolumeEnabled());

        // The other boxes enable nothing.
        p.page->setChecked(Box::TimedShutdown, false);
        p.page->setChecked(Box::PresetStartVolume, false);
        for (Box b : {Box::Autostart, Box::StartHidden, Box::ShutdownAfterDay})
            p.page->setChecked(b, true);
        QVERIFY(!p.page->offTimeEnabled());
        QVERIFY(!p.page->startVolumeEnabled());
        QCOMPARE(SystemSettings::boxName(Box::PresetStartVolume), QStringLiteral("cb5"));
    }

    // Only the first box decides the argument of setAutostart, and every save makes exactly that
    // one call.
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

        // Start from the opposite of what will be saved, so that every key has to change.
        Page p("strstart=1\nstrmin=1\nstroff=1\nstrover=1\nstrvolue=1\n");
        p.page->show();
        for (int b = 0; b < SystemSettings::BoxCount; ++b)
            p.page->setChecked(Box(b), ticked[b] == QLatin1Char('1'));
        // This time is stored only if the third box ends up ticked. Otherwise the file keeps the
        // default 20:00:00, since the ini starts without strofftime.
        p.page->setOffTime(QTime(7, 5, 9));

        QVERIFY(p.page->save());

        QCOMPARE(p.system.calls, QStringList{autostartCall});
        QCOMPARE(p.prompts.shown.size(), size_t(1));
        // The single prompt must be the success message, the same text the unwritable-file test
        // requires to be absent.
        QCOMPARE(p.prompts.shown[0].text, QStringLiteral("数据保存成功！"));

        // A separate Settings object reads the file back, proving the values reached disk and not
        // just memory.
        Settings reread(p.iniPath());
        QString stored;
        for (const char *key : {"strstart", "strmin", "stroff", "strover", "strvolue"})
            stored += reread.storedText(key);
        // Each stored key is exactly "0" or "1", matching the ticked string character for
        // character.
        QCOMPARE(stored, ticked);
        // Long time text, hours without a leading zero; only while cb3 is ticked.
        QCOMPARE(reread.storedText("strofftime"), ticked[2] == QLatin1Char('1')
                                                      ? QStringLiteral("7:05:09")
                                                      : QStringLiteral("20:00:00"));
    }

    // With the box unticked, the time in the picker is discarded on save, and both memory and file
    // keep the time that was stored before.
    void offTimeKeptWhileTimedShutdownIsOff()
    {
        Page p("stroff=1\nstrofftime=6:30:00\n");
        p.page->show();
        p.page->setOffTime(QTime(21, 15));
        p.page->setChecked(Box::TimedShutdown, false);
        QVERIFY(p.page->save());
        QVERIFY(!p.settings->timedShutdown);
        QCOMPARE(p.settings->offTime, QTime(6, 30));
        QVERIFY(p.fileText().contains("\nstrofftime=6:30:00\n"));

        // Showing again puts the old time back into the disabled picker.
        p.page->show();
        QCOMPARE(p.page->offTime(), QTime(6, 30));
        QVERIFY(!p.page->offTimeEnabled());
    }

    // Autostart runs before anything is stored. When it fails, save returns false, its error text
    // is the only prompt, no setting changes in memory and the ini file is never created.
    void autostartFailureStopsTheSave()
    {
        Page p;
        p.system.failAutostart = true;
        p.system.autostartError = QStringLiteral("autostart folder is read-only");
        p.page->show();
        p.page->setChecked(Box::Autostart, true);
        p.page->setChecked(Box::TimedShutdown, true);
        p.page->setOffTime(QTime(18, 0));

        QVERIFY(!p.page->save());

        QCOMPARE(p.prompts.shown.size(), size_t(1));
        QCOMPARE(p.prompts.shown[0].text, QStringLiteral("autostart folder is read-only"));
        QVERIFY(!p.settings->autostart);
        QVERIFY(!p.settings->timedShutdown);
        QCOMPARE(p.settings->offTime, QTime(20, 0));
        QVERIFY(!QFile::exists(p.iniPath()));
    }

    void unwritableSettingsFileIsReportedInsteadOfSuccess()
    {
        QTemporaryDir dir;
        // A plain file named notafolder sits where the ini's parent folder should be, so writing
        // the ini cannot succeed.
        QFile blocker(dir.filePath("notafolder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Page p({}, dir.filePath("notafolder/belvox.ini"));
        p.page->show();
        p.page->setChecked(Box::StartHidden, true);

        // The failure is reported as one non-empty prompt other than the success text, and save
        // returns false.
        QVERIFY(!p.page->save());

        QCOMPARE(p.prompts.shown.size(), size_t(1));
        QVERIFY(p.prompts.shown[0].text != QStringLiteral("数据保存成功！"));
        QVERIFY(!p.prompts.shown[0].text.isEmpty());
        // The value stays in memory for the next save.
        QVERIFY(p.settings->startHidden);
    }

    // Unlike the check boxes, the slider writes straight through to memory and to the volume
    // handler on every real move, and it touches the file only on save.
    void startupVolumeSlider()
    {
        Page p("strposr2=120\n");
        const QByteArray before = p.fileText();

        // The slider moves from where it stood, so its change handler sets the output volume.
        p.page->show();
        // show moves the slider from its initial position to the stored 120, so the handler fires
        // once.
        QCOMPARE(p.volumeCalls, QList<int>{120});

        // The operator moves it: the volume follows and strposr2 keeps it in memory only.
        QSignalSpy changed(p.page.get(), &SystemSettings::stateChanged);
        p.page->setStartVolume(26);
        QCOMPARE(p.volumeCalls, (QList<int>{120, 26}));
        QCOMPARE(p.settings->startVolume, 26);
        // A single move emits stateChanged exactly once.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(p.fileText(), before);

        // The same position again is no change; beyond the end it stops at 169.
        p.page->setStartVolume(26);
        p.page->setStartVolume(500);
        // Repeating 26 adds no call, and 500 is clamped to 169 before it reaches both the handler
        // and Settings.
        QCOMPARE(p.volumeCalls, (QList<int>{120, 26, 169}));
        QCOMPARE(p.settings->startVolume, 169);

        // Showing with the slider already there leaves the volume alone.
        p.page->show();
        // The slider already stands at 169 in memory, so show does not fire the handler again.
        QCOMPARE(p.volumeCalls.size(), 3);

        // Saving writes it with the rest.
        QVERIFY(p.page->save());
        Settings reread(p.iniPath());
        QCOMPARE(reread.startVolume, 169);
    }
};

// Runs the tests without a GUI application object. The moc include is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSystemSettings)
#include "tst_systemsettings.moc"
