/*
 * Tests VolumeControl, the slider-to-level mapping of VolumeScale and the volume path through the
 * Playback facade. Moving the main or balance slider writes one level word to a fake output
 * device, whose words list records each write, and stores the main position in Settings. The low
 * half of the word is the left channel and the high half the right. Write failures raise the
 * prompt only after the current operation returns, and the facade reapplies the level even when
 * the slider does not move.
 */
#include "FakeMedia.h"
#include "FakePrompts.h"
#include "common/VolumeScale.h"
#include "playback/Playback.h"
#include "playback/VolumeControl.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "store/SongLists.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace belvox;

namespace {

// A volume control over a fake output, fake prompts and settings kept in a temporary ini file.
struct Rig
{
    // Declared first so the settings path lies in a directory that exists.
    QTemporaryDir dir;
    Settings settings{Settings::iniPath(dir.path())};
    test::FakeOutputVolume output;
    test::FakePrompts prompts;
    // Built last; it takes the output, prompts and settings by reference.
    VolumeControl volume{output, prompts, settings};
};

} // namespace

// Each data-driven slot runs once per row of its _data function.
class TestVolume : public QObject
{
    Q_OBJECT

private slots:
    // Rows give balance, main position and the expected level word, with left in the low half and
    // right in the high half.
    void sliderToLevelWord_data()
    {
        QTest::addColumn<int>("balance");
        QTest::addColumn<int>("position");
        QTest::addColumn<quint32>("word");
        // 12 lies below the first step and gives silence.
        QTest::newRow("12: silence") << 13 << 12 << quint32(0);
        QTest::newRow("13: step 1") << 13 << 13 << quint32(0x13881388);
        QTest::newRow("85: step 6") << 13 << 85 << quint32(0x75307530);
        // 169 is the top position; each half holds 65000.
        QTest::newRow("169: 65000") << 13 << 169 << quint32(0xFDE8FDE8);
        // Positions past the top give the same word as 169.
        QTest::newRow("beyond the end") << 13 << 500 << quint32(0xFDE8FDE8);
        // Balance below 13 leaves the right half at zero, and above 13 the left half.
        QTest::newRow("balance 10, 130: left") << 10 << 130 << quint32(0x0000C350);
        QTest::newRow("balance 16, 130: right") << 16 << 130 << quint32(0xC3500000);
    }
    void sliderToLevelWord()
    {
        QFETCH(int, balance);
        QFETCH(int, position);
        QFETCH(quint32, word);
        Rig rig;
        // Moving to 0 first makes sure the later move to position is a change that writes a word.
        rig.volume.setPosition(0);
        rig.volume.setBalance(balance);
        // Words from the setup moves are cleared so that only the one for position is left.
        rig.output.words.clear();
        rig.volume.setPosition(position);
        QCOMPARE(rig.output.words, QList<quint32>{word});
        QCOMPARE(rig.settings.mainVolume, rig.volume.position());
        // A successful write shows no prompt.
        QVERIFY(rig.prompts.shown.empty());
    }

    // A programme's volume percent is turned into a slider position and applied in one step.
    void programmeVolume_data()
    {
        QTest::addColumn<double>("yldx");
        QTest::addColumn<int>("position");
        QTest::addColumn<quint32>("word");
        QTest::newRow("7") << 7.0 << 11 << quint32(0);
        QTest::newRow("8") << 8.0 << 13 << quint32(0x13881388);
        QTest::newRow("20") << 20.0 << 33 << quint32(0x27102710);
        // 50 % gives 84, which lands on the same word as position 85.
        QTest::newRow("50") << 50.0 << 84 << quint32(0x75307530);
        QTest::newRow("70.9") << 70.9 << 118 << quint32(0xAFC8AFC8);
        QTest::newRow("100") << 100.0 << 169 << quint32(0xFDE8FDE8);
    }
    void programmeVolume()
    {
        QFETCH(double, yldx);
        QFETCH(int, position);
        QFETCH(quint32, word);
        Rig rig;
        // Maps the percent with VolumeScale alone, before the control is used.
        QCOMPARE(VolumeScale::positionForPercent(yldx), position);
        rig.volume.moveAndApply(VolumeScale::positionForPercent(yldx));
        QCOMPARE(rig.volume.position(), position);
        QCOMPARE(rig.output.levelWord(), word);
        // moveAndApply writes the word once, not once for the move and again for the apply.
        QCOMPARE(rig.output.words.size(), 1); // applied once
        QCOMPARE(rig.settings.mainVolume, position);
    }

    // The balance slider gives the word on its own; the main slider at 20 does not show in it.
    void balanceSlider_data()
    {
        QTest::addColumn<int>("balance");
        QTest::addColumn<quint32>("word");
        QTest::newRow("12") << 12 << quint32(0x00001388);
        QTest::newRow("1") << 1 << quint32(0x0000EA60);
        // 13 is the centre, with both channels at the top.
        QTest::newRow("13") << 13 << quint32(0xFDE8FDE8);
        QTest::newRow("14") << 14 << quint32(0x13880000);
        // 26 is the far end, giving the top level on the right only.
        QTest::newRow("26") << 26 << quint32(0xFDE80000);
    }
    void balanceSlider()
    {
        QFETCH(int, balance);
        QFETCH(quint32, word);
        Rig rig;
        rig.volume.setPosition(20); // whatever the main slider shows
        rig.volume.setBalance(balance);
        QCOMPARE(rig.output.levelWord(), word);
        QCOMPARE(rig.volume.balance(), balance);
    }

    // A failed write shows a fixed message, but only after the running operation returns, so the
    // first check finds no prompt and QTRY_COMPARE then runs the event loop until it appears.
    void failureShowsTheMessage()
    {
        Rig rig;
        rig.output.fail = true;
        rig.volume.setPosition(130);
        // Shown once the running operation has returned (it may be the start tick).
        QVERIFY(rig.prompts.shown.empty());
        QTRY_COMPARE(rig.prompts.shown.size(), size_t(1));
        QCOMPARE(rig.prompts.shown[0].caption, QStringLiteral("提示信息"));
        QCOMPARE(rig.prompts.shown[0].text, QStringLiteral("您执行了非法操作,程序出现异常错误!"));
        // The failure does not undo the stored position.
        QCOMPARE(rig.settings.mainVolume, 130); // the handler goes on

        rig.output.fail = false;
        rig.volume.setVolumeBoth(14); // 70000 does not fit a channel
        QTRY_COMPARE(rig.prompts.shown.size(), size_t(2));
        // The level is refused before anything is written, though the message still comes.
        QVERIFY(rig.output.words.isEmpty());
    }

    // Playback is built over the same settings, prompts and output, so its volume control starts
    // from the stored position.
    void sliderFollowsAndFacadeReapplies()
    {
        Rig rig;
        Database db;
        SongLists songLists(db);
        test::FakeMp3Engine mp3;
        test::FakeMediaDevice device;
        test::FakeUrlPlayer url;
        Playback playback(rig.dir.path(), songLists, rig.settings, rig.prompts, mp3, device, url,
                          rig.output);
        QSignalSpy moved(&playback.volume(), &VolumeControl::positionChanged);
        // With nothing stored, the slider starts at 85.
        QCOMPARE(playback.volume().position(), 85);
        playback.setVolumePosition(40);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(rig.output.words.size(), 1); // the level is written once
        // Zeroing the stored value shows that setVolumePosition writes the word and the setting
        // again even when the slider does not move.
        rig.settings.mainVolume = 0;
        playback.setVolumePosition(40);
        // Same position: no positionChanged signal.
        QCOMPARE(moved.count(), 1);
        QCOMPARE(rig.output.words.size(), 2); // applied again, though the slider stays
        QCOMPARE(rig.settings.mainVolume, 40);
        // The word for position 40.
        QCOMPARE(rig.output.levelWord(), quint32(0x3A983A98));
    }
};

QTEST_GUILESS_MAIN(TestVolume)
#include "tst_volume.moc"
