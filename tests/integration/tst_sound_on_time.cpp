// Sound on its second, on GStreamer: a track made ready ahead (a cue) sounds from its moment
// and stops at its stop moment to the sample, at the level it was given; one whose moment has
// passed plays at once; a programme's start takes its cue; and a play list's tracks follow
// each other in one stream, sample for sample, in every play order.
// Counted in samples at the sink, never in milliseconds: the benchmark bench_sound_onset
// measures how close to its second the sound comes.
#include "FakeMedia.h"
#include "FakePrompts.h"
#include "GstMediaDevice.h"
#include "GstMp3Engine.h"
#include "GstOutputVolume.h"
#include "GstUrlPlayer.h"
#include "gst_fixtures.h"

#include "playback/PlayList.h"
#include "playback/PlayOrder.h"
#include "playback/Playback.h"
#include "playback/TrackPlayer.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "store/SongLists.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

constexpr int kRate = 44100;

// A moment a little ahead on the wall clock, on a whole millisecond.
QDateTime inMs(qint64 ms)
{
    return QDateTime::currentDateTime().addMSecs(ms);
}

qint64 framesOf(double seconds)
{
    return qRound64(seconds * kRate);
}

} // namespace

class TestSoundOnTime : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The tracks of the lists: lengths that are not whole seconds, each its own frequency.
    const QList<double> m_trackSecs{1.2, 1.5, 1.05};

private slots:
    void initTestCase()
    {
        gst::ensureInitialized();
        QVERIFY(m_dir.isValid());
        QVERIFY(makeToneWav(path("long.wav"), 3.0, 440));
        QVERIFY(makeToneWav(path("short.wav"), 0.5, 660));
        for (int i = 0; i < m_trackSecs.size(); ++i) {
            const QString wav = path(QStringLiteral("track%1.wav").arg(i));
            QVERIFY(makeToneWav(wav, m_trackSecs[i], 330 + 110 * i));
            QVERIFY(makeLameMp3(wav, path(QStringLiteral("track%1.mp3").arg(i))));
        }
    }
    void cleanup() { gst::setSinkDescription({}); }

    void listPlaysWithoutGaps_data();
    void listPlaysWithoutGaps();
    void cueSoundsFromItsMomentUntilItsStop();
    void cueWhoseMomentPassedPlaysAtOnce();
    void cueOnTheMediaDevice();
    void programmeStartTakesItsCue();
    void cuedFolderPlaysWithoutGaps();
};

void TestSoundOnTime::listPlaysWithoutGaps_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("order");
    for (const char *format : {"wav", "mp3"}) {
        for (const char *order : {"in order once", "in order repeating", "random"}) {
            QTest::addRow("%s, %s", format, order)
                << QString::fromLatin1(format) << QString::fromLatin1(order);
        }
    }
}

// One stream for the whole list, whose samples add up to the tracks' (those of an MP3 with a
// LAME tag too, its encoder's delay and padding trimmed): nothing lost or added between them.
// The repeating and random orders are made to end after a few tracks by switching the order.
void TestSoundOnTime::listPlaysWithoutGaps()
{
    QFETCH(QString, format);
    QFETCH(QString, order);
    SinkCapture capture(true);
    GstOutputVolume volume;
    GstMp3Engine mp3(&volume, {});
    FakeMediaDevice device;
    PlayList list(path("zorev.dll"));
    PlayOrder playOrder;
    TrackPlayer tracks(list, playOrder, mp3, device);
    QHash<QString, double> seconds;
    for (int i = 0; i < m_trackSecs.size(); ++i) {
        const QString track = path(QStringLiteral("track%1.%2").arg(i).arg(format));
        list.append(track);
        seconds.insert(track, m_trackSecs[i]);
    }
    list.setCurrentIndex(0);
    playOrder.setLoopPlay(order == "in order repeating");
    playOrder.setRandomPlay(order == "random");
    QStringList played{list.at(0)};
    connect(&mp3, &Mp3Engine::nextStarted, this, [&](const QString &next) {
        played << next;
        // A few tracks are enough: from here the list plays on to its end and stops.
        if (played.size() == 4) {
            playOrder.setLoopPlay(false);
            playOrder.setRandomPlay(false);
        }
    });
    QVERIFY(tracks.playOrResume());
    QTRY_VERIFY_WITH_TIMEOUT(tracks.state() == TrackPlayer::State::Idle, 30000);
    QCOMPARE(capture.count(), 1);
    if (order != "in order once")
        QVERIFY2(played.size() >= 4, qPrintable(played.join(' ')));
    qint64 expected = 0;
    for (const QString &track : played)
        expected += framesOf(seconds.value(track));
    const qint64 frames = capture.last()->frames();
    QVERIFY2(std::abs(frames - expected) <= 1, qPrintable(QStringLiteral("%1 frames for %2 (%3)")
                                                              .arg(frames)
                                                              .arg(expected)
                                                              .arg(played.join(' '))));
}

// Made ready two seconds ahead, held at the level the programme will set (half) while the
// output stands at full, it sounds from its moment and stops at its stop moment: exactly the
// window's samples reach the sink, from one pipeline, the cue's. Taken, it follows the output
// level like any track.
void TestSoundOnTime::cueSoundsFromItsMomentUntilItsStop()
{
    SinkCapture capture(true);
    GstOutputVolume volume(0xFFFFFFFFu);
    GstMp3Engine mp3(&volume, {});
    const QDateTime start = inMs(2500);
    const SoundWindow window{start, start.addMSecs(2500)};
    const quint32 half = (30000u << 16) | 30000u;
    mp3.cue(path("long.wav"), QStringList(), window, half);
    QTRY_VERIFY2_WITH_TIMEOUT(mp3.cueWaitsForItsMoment(), "not ready before its moment", 2000);
    QVERIFY(QDateTime::currentDateTime() < start);
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTime() > start.addMSecs(200), 5000);
    QVERIFY(!mp3.startCued(path("short.wav"))); // not the cue's file: nothing changes
    QVERIFY(mp3.startCued(path("long.wav")));
    QVERIFY(mp3.isActive());
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTime() > window.end.addMSecs(500), 5000);
    QCOMPARE(capture.count(), 1);
    const auto stream = capture.last();
    QVERIFY2(std::abs(stream->frames() - framesOf(2.5)) <= 1,
             qPrintable(QString::number(stream->frames())));
    // At the programme's level until taken (within the first 100 ms), at the output's after
    // (what the pipeline had in hand when it was taken, up to a second, keeps its level).
    const double input = 0.5 * 32767 / std::sqrt(2.0);
    QString why;
    QVERIFY2(gainsMatch(stream->rms(0, 441, 4410) / input, stream->rms(1, 441, 4410) / input,
                        30000.0 / 65535, 30000.0 / 65535, &why),
             qPrintable(why));
    QVERIFY2(gainsMatch(stream->rms(0, framesOf(2.3), framesOf(2.5)) / input,
                        stream->rms(1, framesOf(2.3), framesOf(2.5)) / input, 1.0, 1.0, &why),
             qPrintable(why));
    mp3.stop();
}

// A cue whose moment had passed when it was ready waits, and plays at once, from its first
// sample, when taken: a programme started late.
void TestSoundOnTime::cueWhoseMomentPassedPlaysAtOnce()
{
    SinkCapture capture(true);
    GstOutputVolume volume;
    GstMp3Engine mp3(&volume, {});
    QSignalSpy finished(&mp3, &Mp3Engine::finished);
    mp3.cue(path("short.wav"), QStringList(), {inMs(-1000), {}}, 0xFFFFFFFFu);
    QTRY_VERIFY_WITH_TIMEOUT(mp3.cueIsReady(), 5000);
    QVERIFY(!mp3.cueWaitsForItsMoment());
    QVERIFY(mp3.startCued(path("short.wav")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QCOMPARE(capture.count(), 1);
    QVERIFY(std::abs(capture.last()->frames() - framesOf(0.5)) <= 1);
    QVERIFY(capture.last()->rms(0, 0, 441) > 1000);
}

void TestSoundOnTime::cueOnTheMediaDevice()
{
    SinkCapture capture(true);
    GstOutputVolume volume;
    GstMediaDevice device(&volume);
    QSignalSpy finished(&device, &MediaDevice::finished);
    device.cue(path("short.wav"), QStringList(), {inMs(1500), {}}, 0xFFFFFFFFu);
    QTRY_VERIFY_WITH_TIMEOUT(!device.cuedPath().isEmpty(), 1000);
    QVERIFY(device.playCued(path("short.wav")));
    QCOMPARE(device.mode(), MediaDevice::Mode::Playing);
    QCOMPARE(device.fileName(), path("short.wav"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 6000);
    QCOMPARE(capture.count(), 1);
    QVERIFY(std::abs(capture.last()->frames() - framesOf(0.5)) <= 1);
}

// The programme player as the scheduler drives it: the cue made a few seconds ahead is what
// the start's import and "播放" play (no second pipeline), and the programme's end stops it.
void TestSoundOnTime::programmeStartTakesItsCue()
{
    SinkCapture capture(true);
    Database db;
    SongLists songLists(db);
    Settings settings(Settings::iniPath(m_dir.path()));
    FakePrompts prompts;
    GstOutputVolume volume;
    GstMp3Engine mp3(&volume, {});
    GstMediaDevice device(&volume);
    GstUrlPlayer url(&volume, {});
    Playback playback(m_dir.path(), songLists, settings, prompts, mp3, device, url, volume);
    const QDateTime start = inMs(2500);
    const ProgrammeCue cue{SourceKind::File, path("long.wav"), {start, start.addMSecs(1200)}, 169};
    playback.cueProgramme(cue);
    QVERIFY(playback.holdsCue());
    QTRY_VERIFY_WITH_TIMEOUT(mp3.cueWaitsForItsMoment(), 2000);
    playback.cueProgramme(cue); // asked again while it stays the next programme: kept
    QCOMPARE(capture.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTime() > start, 5000);
    playback.setSoundWindow(cue.window);
    QVERIFY(playback.importProgramme(SourceKind::File, path("long.wav")));
    QVERIFY(playback.play());
    QVERIFY(!playback.holdsCue());
    QCOMPARE(playback.trackPlayer().state(), TrackPlayer::State::Playing);
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTime() > cue.window.end.addMSecs(500), 5000);
    QCOMPARE(capture.count(), 1);
    QVERIFY2(std::abs(capture.last()->frames() - framesOf(1.2)) <= 1,
             qPrintable(QString::number(capture.last()->frames())));
    playback.stop();

    // Another programme's import drops a cue: it never sounds.
    playback.cueProgramme({SourceKind::File, path("long.wav"), {inMs(3000), {}}, 169});
    QTRY_VERIFY_WITH_TIMEOUT(mp3.cueWaitsForItsMoment(), 2000);
    QVERIFY(playback.importProgramme(SourceKind::File, path("short.wav")));
    QVERIFY(!playback.holdsCue());
    QVERIFY(mp3.cuedPath().isEmpty());
    QVERIFY(playback.play());
    QTRY_VERIFY_WITH_TIMEOUT(playback.trackPlayer().state() == TrackPlayer::State::Idle, 5000);
    QCOMPARE(capture.count(), 3);
    QVERIFY(capture.stream(1)->frames() <= 4410); // its preroll, at most
    QVERIFY(std::abs(capture.stream(2)->frames() - framesOf(0.5)) <= 1);
}

// A cue reads ahead from the moment it is made: the folder's second track is queued on it
// then, and the whole folder plays in one stream from the cue on.
void TestSoundOnTime::cuedFolderPlaysWithoutGaps()
{
    SinkCapture capture(true);
    const QString folder = path("folder");
    QVERIFY(QDir().mkpath(folder));
    qint64 expected = 0;
    for (int i = 0; i < m_trackSecs.size(); ++i) {
        QVERIFY(QFile::copy(path(QStringLiteral("track%1.wav").arg(i)),
                            folder + QStringLiteral("/%1.wav").arg(char('a' + i))));
        expected += framesOf(m_trackSecs[i]);
    }
    Database db;
    SongLists songLists(db);
    Settings settings(Settings::iniPath(m_dir.path()));
    FakePrompts prompts;
    GstOutputVolume volume;
    GstMp3Engine mp3(&volume, {});
    FakeMediaDevice device;
    GstUrlPlayer url(&volume, {});
    Playback playback(m_dir.path(), songLists, settings, prompts, mp3, device, url, volume);
    const QDateTime start = inMs(2000);
    const ProgrammeCue cue{
        SourceKind::Folder, folder, {start, start.addSecs(30)}, 169, false, false};
    playback.cueProgramme(cue);
    QTRY_VERIFY_WITH_TIMEOUT(mp3.cueWaitsForItsMoment(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTime() > start.addMSecs(100), 5000);
    playback.setSoundWindow(cue.window);
    QVERIFY(playback.importProgramme(SourceKind::Folder, folder));
    QVERIFY(playback.play());
    QCOMPARE(playback.trackPlayer().queuedIndex(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(playback.trackPlayer().state() == TrackPlayer::State::Idle, 15000);
    QCOMPARE(capture.count(), 1);
    QVERIFY2(std::abs(capture.last()->frames() - expected) <= 1,
             qPrintable(QStringLiteral("%1 of %2").arg(capture.last()->frames()).arg(expected)));
}

QTEST_GUILESS_MAIN(TestSoundOnTime)
#include "tst_sound_on_time.moc"
