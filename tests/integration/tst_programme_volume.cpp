// A programme's volume from its percentage to the samples that come out: the play list, the
// track player and the volume rules over the real GStreamer engines, measured per channel.
#include "FakePrompts.h"
#include "TestDb.h"
#include "gst_fixtures.h"

#include "GstMediaDevice.h"
#include "GstMp3Engine.h"
#include "GstOutputVolume.h"
#include "GstUrlPlayer.h"
#include "common/VolumeScale.h"
#include "playback/Playback.h"
#include "playback/VolumeControl.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "store/SongLists.h"

#include <QtTest>

using namespace belvox;
using namespace belvox::test;

// Plays a tone file through the real GStreamer engines and checks that a programme's volume
// percentage and balance come out as the volume table's level on each channel. Each data row gives
// a percentage, a balance and the expected left and right levels on a 0–65535 scale. A fresh
// capture, output chain, database and Playback are built per row; the balance is set first, then
// the volume position, then the tone is imported and played to its end. The captured stream's RMS
// per channel, divided by the shared full-scale reference from initTestCase, is compared with the
// expected gain.
class TestProgrammeVolume : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void levelsFollowTheVolumeTable_data();
    void levelsFollowTheVolumeTable();

private:
    TestFolder m_folder;
    double m_reference = 0; // RMS of the tone at full scale
};

void TestProgrammeVolume::initTestCase()
{
    gst::ensureInitialized();
    QVERIFY(makeWav(m_folder.filePath("tone.wav"), 1.0));
    // The tone is a half-amplitude sine.
    m_reference = 0.5 * 32767 / std::sqrt(2.0);
}

void TestProgrammeVolume::levelsFollowTheVolumeTable_data()
{
    QTest::addColumn<double>("yldx");
    QTest::addColumn<int>("balance");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    // The rows pin the edge of the table: 7 % is still silent while 8 % is step 1, and at the
    // centre balance 13 both channels get the same level.
    QTest::newRow("7 %: silence") << 7.0 << 13 << 0 << 0;
    QTest::newRow("8 %: step 1") << 8.0 << 13 << 5000 << 5000;
    QTest::newRow("50 %: step 6") << 50.0 << 13 << 30000 << 30000;
    QTest::newRow("100 %: step 13") << 100.0 << 13 << 65000 << 65000;
    // 77 % puts the slider at 130: step 10; the balance picks the channel.
    QTest::newRow("77 %, balance left") << 77.0 << 10 << 50000 << 0;
    QTest::newRow("77 %, balance right") << 77.0 << 16 << 0 << 50000;
}

void TestProgrammeVolume::levelsFollowTheVolumeTable()
{
    QFETCH(double, yldx);
    QFETCH(int, balance);
    QFETCH(int, left);
    QFETCH(int, right);

    SinkCapture capture(false);
    GstOutputVolume output;
    GstMp3Engine mp3(&output, {});
    GstMediaDevice device(&output);
    GstUrlPlayer url(&output, [](const QString &, const QString &) {});
    Database db;
    QVERIFY(db.open(m_folder.path()));
    SongLists songLists(db);
    Settings settings(Settings::iniPath(m_folder.path()));
    FakePrompts prompts;
    Playback playback(m_folder.path(), songLists, settings, prompts, mp3, device, url, output);

    // Only off-centre rows change the balance; in the data, 10 sends the whole level to the left
    // channel and 16 to the right.
    if (balance != 13)
        playback.volume().setBalance(balance);
    playback.setVolumePosition(VolumeScale::positionForPercent(yldx));
    QVERIFY(playback.importProgramme(SourceKind::File, QStringLiteral("tone.wav")));
    QVERIFY(playback.play());
    QVERIFY(QTest::qWaitFor([&] { return mp3.reachedEnd(); }, 10000));
    QCOMPARE(capture.count(), 1);
    const auto stream = capture.last();
    // The stream must hold more than 40000 frames before its RMS is measured.
    QVERIFY(stream->frames() > 40000);

    const double gotLeft = stream->rms(0) / m_reference;
    const double gotRight = stream->rms(1) / m_reference;
    // Levels are fractions of 65535: step 6's 30000 wants a gain of about 0.458, a left RMS of
    // about 0.458 × 11585 ≈ 5304 against the reference.
    const double wantLeft = left / 65535.0;
    const double wantRight = right / 65535.0;
    QString why;
    QVERIFY2(gainsMatch(gotLeft, gotRight, wantLeft, wantRight, &why, 0.003, 0.02),
             qPrintable(why));
    // Setting the volume position also stores that position as the settings' main volume.
    QCOMPARE(settings.mainVolume, VolumeScale::positionForPercent(yldx));
}

QTEST_GUILESS_MAIN(TestProgrammeVolume)
#include "tst_programme_volume.moc"
