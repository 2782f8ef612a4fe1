/*
 * Tests TrackPlayer, the PlayList and PlayOrder it walks, and the time-text helpers, with fake MP3
 * and media-device engines that log their calls. Each test builds a Rig, starts play through the
 * player's public slots, and drives the clock by calling tickSecond by hand, so no real timer or
 * event loop is needed. The checks read back the engines' call logs and current files, the list's
 * current index and saved file, and the player's state flags. They cover when a track ends, which
 * engine is chosen, hand-over between engines, pause, stop, failures and the signals the engines
 * emit.
 */
#include "FakeMedia.h"
#include "playback/PlayList.h"
#include "playback/PlayOrder.h"
#include "playback/TimeText.h"
#include "playback/TrackPlayer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace belvox;

namespace {

// A player over fake engines. Paths name no real files: the engines only record them.
// Lengths: MP3/WAV in seconds on the MP3 engine, WMA/MID in milliseconds on the device.
struct Rig
{
    // Declared before the list so that the list's file path is built from a directory that already
    // exists; members are built in declaration order.
    QTemporaryDir dir;
    PlayList list{PlayList::defaultFilePath(dir.path())};
    PlayOrder order;
    test::FakeMp3Engine mp3;
    test::FakeMediaDevice device;
    // Built last because it takes the list, order and both engines by reference, and those must
    // already be constructed.
    TrackPlayer player{list, order, mp3, device};

    // Lengths are set after the player is built but before any play starts, so every track without
    // its own entry in a fake's lengths table lasts three seconds on either engine. The fixed seed
    // makes random order repeat from run to run.
    explicit Rig(const QStringList &items = {}, int current = 0)
    {
        list.append(items);
        list.setCurrentIndex(current);
        mp3.defaultLength = 3;
        device.defaultLength = 3000;
        player.seedRandom(7);
    }
    // Each call stands for one second of the play timer.
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            player.tickSecond();
    }
    // Ticks through the current track (n counting ticks and the one that ends it).
    void finishTrack() { ticks(player.totalSecs() - player.elapsedSecs() + 1); }
    // Idle means all four at once: no timer running, no current file, state Idle and the elapsed
    // count back at zero.
    bool idle() const
    {
        return !player.timerActive() && player.currentFileName().isEmpty() &&
               player.state() == TrackPlayer::State::Idle && player.elapsedSecs() == 0;
    }
};

} // namespace

// Runs the data-driven slots once per row of their _data function; every other slot runs once.
class TestTrackPlayer : public QObject
{
    Q_OBJECT

private slots:
    // Frames run at 25 per second, so each row gives its seconds times 25.
    void timeText_data()
    {
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00:00.00";
        // 3725 s is 1 h, 2 min and 5 s.
        QTest::newRow("3725 s") << qint64(3725 * 25) << "01:02:05.00";
        // 59 seconds plus 24 frames; the two digits after the dot count frames, not hundredths.
        QTest::newRow("frames") << qint64(25 * 59 + 24) << "00:00:59.24";
        // 90000 frames is one hour, so the hour field grows past two digits instead of wrapping.
        QTest::newRow("100 hours") << qint64(100) * 90000 << "100:00:00.00";
    }
    void timeText()
    {
        QFETCH(qint64, frames);
        QFETCH(QString, text);
        QCOMPARE(FramesToText(frames), text);
        // secondsToText gives the same text without its three-character ".ff" part; frames / 25
        // drops the frames, which is why every row keeps them apart from the seconds.
        QCOMPARE(secondsToText(frames / 25), text.left(text.size() - 3));
    }

    // A track of n seconds shows elapsed 1 to n on the first n ticks and ends on tick n + 1, which
    // at once starts the next item with its own length.
    void threeSecondTrack()
    {
        Rig rig({"/m/a.mp3", "/m/b.mp3"});
        rig.mp3.lengths["/m/b.mp3"] = 5;
        QVERIFY(rig.player.playOrResume());
        // The engine is prepared, started and only then asked for the length, which sets
        // totalSecs.
        QCOMPARE(rig.mp3.calls, (QStringList{"prepare", "start /m/a.mp3", "length /m/a.mp3"}));
        QVERIFY(rig.player.timerActive());
        QVERIFY(rig.player.onMp3Engine());
        QVERIFY(rig.player.playing());
        QCOMPARE(rig.player.state(), TrackPlayer::State::Playing);
        QVERIFY(rig.player.playButtonDown());
        QCOMPARE(rig.player.totalSecs(), 3);

        for (int s = 1; s <= 3; ++s) {
            rig.player.tickSecond();
            QCOMPARE(rig.player.elapsedSecs(), s);
            QCOMPARE(rig.list.currentIndex(), 0);
        }
        rig.player.tickSecond();
        // Fourth tick: the three-second track is over and the list has moved to b.
        QCOMPARE(rig.list.currentIndex(), 1);
        QCOMPARE(rig.mp3.current, QStringLiteral("/m/b.mp3"));
        QCOMPARE(rig.player.currentFileName(), QStringLiteral("/m/b.mp3"));
        QCOMPARE(rig.player.totalSecs(), 5);
        QCOMPARE(rig.player.elapsedSecs(), 0);
        QVERIFY(rig.player.timerActive());
    }

    // Play starts on the last item, so its end decides between stopping and going back to the top.
    void endOfList_data()
    {
        QTest::addColumn<bool>("loop");
        QTest::newRow("in order once") << false;
        QTest::newRow("in order repeating") << true;
    }
    void endOfList()
    {
        QFETCH(bool, loop);
        // Only index 2 is played, so the .mid item never reaches the device in either row.
        Rig rig({"/m/a.mp3", "/m/b.mid", "/m/c.mp3"}, 2);
        rig.order.setLoopPlay(loop);
        QVERIFY(rig.player.playOrResume());
        rig.finishTrack();
        if (loop) {
            QCOMPARE(rig.list.currentIndex(), 0);
            QCOMPARE(rig.mp3.current, QStringLiteral("/m/a.mp3"));
            QVERIFY(rig.player.timerActive());
        } else {
            QVERIFY(rig.idle());
            // At the natural end the MP3 engine is stopped, and the current index stays on the
            // item that ended.
            QCOMPARE(rig.mp3.calls.last(), QStringLiteral("stop"));
            QCOMPARE(rig.list.currentIndex(), 2);
            QVERIFY(rig.player.playing()); // the natural end leaves the flag
            rig.player.pause();            // nothing to pause
            QVERIFY(!rig.player.pauseButtonDown());
        }
    }

    // With one item the next pick can only be that item again; with three, a new pick always
    // differs from the one that ended.
    void randomOrder_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one item") << 1;
        QTest::newRow("three items") << 3;
    }
    void randomOrder()
    {
        QFETCH(int, count);
        QStringList items;
        for (int i = 0; i < count; ++i)
            items << QStringLiteral("/m/%1.mp3").arg(i);
        Rig rig(items, 0);
        rig.order.setRandomPlay(true);
        QVERIFY(rig.player.playOrResume());
        QList<int> seen(count, 0);
        // 200 rounds with seed 7 give the same sequence each run, so the checks below are
        // repeatable.
        for (int round = 0; round < 200; ++round) {
            const int ended = rig.list.currentIndex();
            rig.finishTrack();
            const int next = rig.list.currentIndex();
            QVERIFY(next >= 0 && next < count);
            // A repeat is allowed only when there is nothing else to pick.
            if (count > 1)
                QVERIFY(next != ended);
            QCOMPARE(rig.mp3.current, items.at(next));
            QVERIFY(rig.player.timerActive());
            ++seen[next];
        }
        for (int i = 0; i < count; ++i)
            QVERIFY2(seen[i] > 0, "every item comes up, the first one too");
    }

    // The middle item reports length 0 when started: it is dropped from the list, the file is
    // rewritten, and playOrResume still reports success.
    void zeroLengthTrackIsRemoved()
    {
        Rig rig({"/m/a.mp3", "/m/z.mp3", "/m/c.mp3"}, 1);
        rig.mp3.lengths["/m/z.mp3"] = 0;
        QVERIFY(rig.player.playOrResume());
        QCOMPARE(rig.list.items(), (QStringList{"/m/a.mp3", "/m/c.mp3"}));
        // The removed item was current, so nothing is current afterwards.
        QCOMPARE(rig.list.currentIndex(), -1);
        QFile file(rig.list.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The saved list holds one path per line, each ended by CRLF.
        QCOMPARE(file.readAll(), QByteArray("/m/a.mp3\r\n/m/c.mp3\r\n"));
        // Tick 1 exceeds the zero length; with nothing current, play goes on at index 0.
        rig.player.tickSecond(); // ends it; play goes on with the first item
        QCOMPARE(rig.list.currentIndex(), 0);
        QCOMPARE(rig.mp3.current, QStringLiteral("/m/a.mp3"));
    }

    // The engine is picked from the path text, in any letter case.
    void engineChoice_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("engine");
        QTest::newRow("Song.Mp3") << "/Music/Song.Mp3"
                                  << "mp3";
        QTest::newRow("a.wav") << "/m/a.wav"
                               << "mp3";
        QTest::newRow("x.MID") << "/m/x.MID"
                               << "device";
        QTest::newRow("y.wma") << "/m/y.wma"
                               << "device";
        // The file name has no extension, yet the path holds ".mp3", and that is enough for the
        // MP3 engine.
        QTest::newRow("extension inside the path") << "/m/a.mp3.d/track"
                                                   << "mp3";
        // A path no engine takes leaves both engines untouched and the player not playing.
        QTest::newRow("z.ogg") << "/m/z.ogg"
                               << "none";
    }
    void engineChoice()
    {
        QFETCH(QString, path);
        QFETCH(QString, engine);
        Rig rig({path});
        // With one item and that item current, next plays it again.
        rig.player.playNext(); // the last item starts again
        QCOMPARE(rig.mp3.current, engine == "mp3" ? path : QString());
        QCOMPARE(rig.device.openedFile, engine == "device" ? path : QString());
        QCOMPARE(rig.device.mode() == MediaDevice::Mode::Playing, engine == "device");
        QCOMPARE(rig.player.timerActive(), engine != "none");
        QCOMPARE(rig.player.playing(), engine != "none");
        QCOMPARE(rig.player.currentFileName(), engine == "none" ? QString() : path);
        if (engine == "none")
            QVERIFY(rig.mp3.calls.isEmpty() && rig.device.calls.isEmpty());
        else
            QCOMPARE(rig.player.totalSecs(), 3);
    }

    // Walks MP3 to device to MP3, checking that each engine is shut before the other starts.
    void engineHandOver()
    {
        Rig rig({"/m/a.mp3", "/m/b.mid", "/m/c.wav"});
        QVERIFY(rig.player.playOrResume());
        rig.finishTrack();
        QCOMPARE(rig.mp3.calls.last(), QStringLiteral("stop")); // before the device starts
        QCOMPARE(rig.device.openedFile, QStringLiteral("/m/b.mid"));
        rig.device.calls.clear();
        rig.finishTrack();
        // The device ends a track with stop followed by close; only then is the MP3 engine given
        // the WAV.
        QCOMPARE(rig.device.calls, (QStringList{"stop", "close"}));
        QCOMPARE(rig.mp3.current, QStringLiteral("/m/c.wav"));
    }

    // The MP3 engine has its own pause and resume; the device pauses by stopping and resumes by
    // playing.
    void pauseAndResume_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("pauseCalls");
        QTest::addColumn<QStringList>("resumeCalls");
        QTest::newRow("mp3") << "/m/a.mp3" << QStringList{"pause"} << QStringList{"resume"};
        QTest::newRow("mid") << "/m/a.mid" << QStringList{"stop"} << QStringList{"play"};
    }
    void pauseAndResume()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, pauseCalls);
        QFETCH(QStringList, resumeCalls);
        Rig rig({path});
        QVERIFY(rig.player.playOrResume());
        rig.ticks(2);
        // Only the engine that owns the path is checked, so its log is cleared to hold just the
        // calls made from here on.
        QStringList &calls = path.endsWith(".mp3") ? rig.mp3.calls : rig.device.calls;
        calls.clear();

        rig.player.pause();
        QCOMPARE(calls, pauseCalls);
        QVERIFY(rig.player.pauseButtonDown());
        QCOMPARE(rig.player.state(), TrackPlayer::State::Paused);
        QVERIFY(!rig.player.timerActive());
        QVERIFY(rig.player.pauseButtonDown());
        QVERIFY(!rig.player.playButtonDown());
        calls.clear();

        QVERIFY(rig.player.playOrResume());
        QCOMPARE(calls, resumeCalls);
        QVERIFY(!rig.player.pauseButtonDown());
        QVERIFY(rig.player.playButtonDown());
        QVERIFY(rig.player.timerActive());
        // Elapsed time is kept across the pause and goes on counting from 2.
        QCOMPARE(rig.player.elapsedSecs(), 2);
        rig.player.tickSecond();
        QCOMPARE(rig.player.elapsedSecs(), 3);
    }

    void stopButton_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("stopCalls");
        // Stopping a paused track: the MP3 engine gets stop, while the device, already stopped by
        // its pause, only gets close.
        QTest::newRow("mp3") << "/m/a.mp3" << QStringList{"stop"};
        QTest::newRow("wma") << "/m/a.wma" << QStringList{"close"};
    }
    void stopButton()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, stopCalls);
        Rig rig({path});
        // With nothing playing, neither stop nor pause reaches an engine or sets the pause button.
        rig.player.stop(); // idle: nothing happens
        rig.player.pause();
        QVERIFY(rig.mp3.calls.isEmpty() && rig.device.calls.isEmpty());
        QVERIFY(!rig.player.pauseButtonDown());

        QVERIFY(rig.player.playOrResume());
        rig.ticks(1);
        rig.player.pause();
        QStringList &calls = path.endsWith(".mp3") ? rig.mp3.calls : rig.device.calls;
        calls.clear();
        // Stop works from the paused state and clears both buttons and the playing flag.
        rig.player.stop();
        QCOMPARE(calls, stopCalls);
        QVERIFY(rig.idle());
        QVERIFY(!rig.player.playing());
        QVERIFY(!rig.player.playButtonDown());
        QVERIFY(!rig.player.pauseButtonDown());
    }

    // Rows give the current index, the direction and the index that should end up played.
    void previousAndNext_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("next");
        QTest::addColumn<int>("played");
        // Next at the end does not wrap: the last item starts again.
        QTest::newRow("next at the last item") << 2 << true << 2;
        QTest::newRow("next in the middle") << 1 << true << 2;
        // With nothing current, next begins at the first item and previous at the last.
        QTest::newRow("next, nothing current") << -1 << true << 0;
        // Previous at the top stays on the first item.
        QTest::newRow("previous at the first item") << 0 << false << 0;
        QTest::newRow("previous in the middle") << 1 << false << 0;
        QTest::newRow("previous, nothing current") << -1 << false << 2;
    }
    void previousAndNext()
    {
        QFETCH(int, current);
        QFETCH(bool, next);
        QFETCH(int, played);
        Rig rig({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}, current);
        next ? rig.player.playNext() : rig.player.playPrevious();
        QCOMPARE(rig.list.currentIndex(), played);
        QCOMPARE(rig.mp3.current, rig.list.at(played));
        QVERIFY(rig.player.timerActive());
        QVERIFY(rig.player.playing());

        // An empty list gives next and previous nothing to play.
        Rig empty;
        empty.player.playNext();
        empty.player.playPrevious();
        QVERIFY(empty.mp3.calls.isEmpty());
    }

    void startFailure_data()
    {
        QTest::addColumn<QString>("path");
        // Both fakes are told to refuse the same path, but each row reaches only one engine.
        QTest::newRow("mp3 engine refuses") << "/m/bad.mp3";
        QTest::newRow("device cannot open") << "/m/bad.mid";
    }
    void startFailure()
    {
        QFETCH(QString, path);
        Rig rig({path, "/m/b.mp3"});
        rig.mp3.failing << path;
        rig.device.failingOpen << path;
        // A refused start makes playOrResume return false and leaves the player idle, not moved on
        // to b.
        QVERIFY(!rig.player.playOrResume());
        QVERIFY(rig.idle());
        QVERIFY(!rig.player.playing());
        if (path.endsWith(".mid"))
            QCOMPARE(rig.device.calls.last(), QStringLiteral("close"));
        else
            QCOMPARE(rig.player.totalSecs(), 0);
    }

    // At the end of a track, in order once: an item no engine takes is passed over at the
    // next tick; one the engine refuses stops the player. In random or loop order a failed
    // start leaves the player idle.
    void failedNextItem()
    {
        // a lasts one second, b has no engine, c plays normally and d is refused when started.
        Rig rig({"/m/a.mp3", "/m/b.ogg", "/m/c.mp3", "/m/d.mp3"});
        rig.mp3.lengths["/m/a.mp3"] = 1;
        rig.mp3.failing << "/m/d.mp3";
        QVERIFY(rig.player.playOrResume());
        // Tick 1 plays a's only second and tick 2 ends it, so b becomes current; b starts nothing
        // but the timer keeps running.
        rig.ticks(2);
        QCOMPARE(rig.list.currentIndex(), 1);
        QVERIFY(rig.player.timerActive());
        // The next tick passes over b to c.
        rig.ticks(1);
        QCOMPARE(rig.list.currentIndex(), 2);
        QCOMPARE(rig.mp3.current, QStringLiteral("/m/c.mp3"));
        // c ends and d is refused: the index stays on d and the player goes idle.
        rig.finishTrack();
        QCOMPARE(rig.list.currentIndex(), 3);
        QVERIFY(rig.idle());

        // In random order with two items the next pick must be b, whose start fails and stops the
        // timer.
        Rig looping({"/m/a.mp3", "/m/b.ogg"}, 0);
        looping.order.setRandomPlay(true);
        QVERIFY(looping.player.playOrResume());
        looping.finishTrack();
        QCOMPARE(looping.list.currentIndex(), 1);
        QVERIFY(!looping.player.timerActive());
    }

    // The engines say when a track has really ended or broken off: the next one starts at
    // once, a broken one is passed over, and a list of broken tracks does not go round.
    void enginesReportBack()
    {
        Rig rig({"/m/a.mp3", "/m/b.mid", "/m/c.mp3"});
        // Long lengths keep the tick count from ending any track, so only the signals move the
        // player.
        rig.mp3.defaultLength = 100;
        rig.device.defaultLength = 100000;
        QVERIFY(rig.player.playOrResume());
        rig.ticks(3);
        // finished moves on at once, after 3 of 100 seconds, and resets the elapsed count.
        emit rig.mp3.finished();
        QCOMPARE(rig.list.currentIndex(), 1);
        QCOMPARE(rig.device.openedFile, QStringLiteral("/m/b.mid"));
        QCOMPARE(rig.player.elapsedSecs(), 0);
        // Signals from an engine that is not playing the current track are ignored.
        emit rig.mp3.finished(); // not the engine that plays now
        emit rig.mp3.failed("late news");
        QCOMPARE(rig.list.currentIndex(), 1);
        // A device failure passes over b.mid to c.
        emit rig.device.failed("the device went away");
        QCOMPARE(rig.list.currentIndex(), 2);
        QCOMPARE(rig.mp3.current, QStringLiteral("/m/c.mp3"));
        QVERIFY(rig.player.timerActive());
        // A paused track's engine has nothing to report that moves the player.
        rig.player.pause();
        emit rig.mp3.finished();
        QCOMPARE(rig.list.currentIndex(), 2);

        // Loop order with two items that both fail: each is started once, and after the second
        // failure the player stops instead of going round again.
        Rig broken({"/m/a.mp3", "/m/b.mp3"});
        broken.order.setLoopPlay(true);
        broken.mp3.defaultLength = 100;
        QVERIFY(broken.player.playOrResume());
        emit broken.mp3.failed("not audio");
        QCOMPARE(broken.list.currentIndex(), 1);
        emit broken.mp3.failed("not audio");
        QVERIFY(broken.idle());
        QCOMPARE(broken.mp3.calls.filter("start ").size(), 2);
    }

    // Nothing current: play is refused with one error signal and no engine call.
    void playWithoutCurrentItem()
    {
        Rig rig({"/m/a.mp3"}, -1);
        QSignalSpy errors(&rig.player, &TrackPlayer::errorReported);
        QVERIFY(!rig.player.playOrResume());
        QCOMPARE(errors.count(), 1);
        QVERIFY(rig.mp3.calls.isEmpty());
        // An empty list has no current item either, so play is refused there too.
        Rig empty;
        QVERIFY(!empty.player.playOrResume());
    }

    // playCurrentItem plays the current item, here on the device, but does not press the play
    // button.
    void doubleClickPlaysTheCurrentItem()
    {
        Rig rig({"/m/a.mp3", "/m/b.wma"}, 1);
        rig.player.playCurrentItem();
        QCOMPARE(rig.device.openedFile, QStringLiteral("/m/b.wma"));
        QVERIFY(rig.player.timerActive());
        // The button stays up even though the track plays and the timer runs.
        QVERIFY(!rig.player.playButtonDown());
    }

    // An opened file is added to the list only when it plays with a length above zero.
    void openFile()
    {
        Rig rig({"/m/a.mp3", "/m/b.mp3"}, 0);
        rig.mp3.lengths["/o/empty.mp3"] = 0;
        // A zero-length file is played but not appended, and the list's current index stays where
        // it was.
        rig.player.openAndPlay(QStringLiteral("/o/empty.mp3"));
        QCOMPARE(rig.mp3.current, QStringLiteral("/o/empty.mp3"));
        // Not kept, and the list's own items stay.
        QCOMPARE(rig.list.items(), (QStringList{"/m/a.mp3", "/m/b.mp3"}));
        QCOMPARE(rig.list.currentIndex(), 0);
        // Its end moves play on from the list's current item, so b follows.
        rig.player.tickSecond();
        QCOMPARE(rig.mp3.current, QStringLiteral("/m/b.mp3"));

        // A WAV with length is appended at the end and becomes current.
        rig.player.openAndPlay(QStringLiteral("/o/new.wav"));
        QCOMPARE(rig.mp3.current, QStringLiteral("/o/new.wav"));
        QCOMPARE(rig.list.items(), (QStringList{"/m/a.mp3", "/m/b.mp3", "/o/new.wav"}));
        QCOMPARE(rig.list.currentIndex(), 2);
        QVERIFY(rig.player.playing());

        // A file no engine takes is neither played nor added.
        rig.player.openAndPlay(QStringLiteral("/o/text.txt"));
        QCOMPARE(rig.list.count(), 3);
        QVERIFY(rig.player.currentFileName().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTrackPlayer)
#include "tst_trackplayer.moc"
