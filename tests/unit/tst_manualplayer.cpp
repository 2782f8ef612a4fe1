// The manual player on fake devices: its cursor list, the file choice, the play modes at the
// end of each track, pause and stop, the time texts, mute, and recording into a wave file.
#include "FakeMedia.h"
#include "manual_player/CursorList.h"
#include "manual_player/ManualPlayer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace belvox;
using State = ManualPlayer::State;
using Mode = ManualPlayer::PlayMode;

namespace {

// Bundles the component with two fake devices and a fake volume control. Members are built in
// declaration order, so the devices and the output exist before the component is built from them,
// and they outlive it when the rig is destroyed. A rig must stay where it was made, because the
// connection below captures its address.
struct Rig
{
    test::FakeMediaDevice playerDevice;
    test::FakeMediaDevice recorderDevice;
    // Aliases of the two devices, so tests write rig.player-> and rig.recorder-> to reach the
    // fakes' fields and call records.
    test::FakeMediaDevice *player = &playerDevice;
    test::FakeMediaDevice *recorder = &recorderDevice;
    test::FakeOutputVolume output;
    // Declared after the three objects it uses, so they are constructed before it and destroyed
    // after it.
    ManualPlayer component{playerDevice, recorderDevice, output};
    // Filled by the trackChanged connection in the constructor. Each entry is the current name
    // when the signal fires, so a resumed track that emits nothing adds nothing.
    QStringList started; // the name of every track started, in order

    Rig()
    {
        // Every track the fake opens is then 1000 long unless a test sets its own length. For
        // example, song.mp3 in timeTextOfAnMpg shows a length of "00:00:01".
        player->defaultLength = 1000;
        // The lambda reads currentName() inside the signal, so the entry records the track the
        // component has just moved to, not the one before it.
        QObject::connect(&component, &ManualPlayer::trackChanged,
                         [this] { started << component.currentName(); });
    }
    // The playing track reaches its end, and the tick sees it.
    void endTrack()
    {
        // Putting the fake's position exactly at its length and then running one tick is how every
        // test ends a track. Each call is one tick, and so one progress signal.
        player->position = player->lengthMs();
        component.tick();
    }
    QStringList names() const
    {
        // Entry names are file names without their folder: /music/a.mp3 is listed as a.mp3.
        QStringList out;
        for (const ManualPlayer::Entry &e : component.entries())
            out << e.name;
        return out;
    }
};

// Three paths in one folder whose file names start with a, b and c. The play-mode rows compare
// only those first letters.
const QStringList kThree = {QStringLiteral("/music/a.mp3"), QStringLiteral("/music/b.wma"),
                            QStringLiteral("/music/c.mid")};

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// content.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads size bytes at offset at as a little-endian number, walking from the highest byte down to
// the lowest. For example, 44 AC 00 00 gives 0xAC44 = 44100. The quint8 cast keeps a byte of 0x80
// or more from sign-extending and setting high bits.
quint32 le(const QByteArray &bytes, int at, int size)
{
    quint32 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | quint8(bytes.at(at + i));
    return v;
}

} // namespace

// A Qt Test class: each private slot is one test, and a slot ending in _data supplies the rows for
// the slot of the same name without that suffix.
class TestManualPlayer : public QObject
{
    Q_OBJECT

private slots:
    // Covers CursorList on its own: a list with a cursor that can sit off both ends, with lookup
    // by address rather than by value.
    void cursorWalksOffBothEnds()
    {
        CursorList<QString> list;
        // On an empty list every move yields null, and the index is -1.
        QCOMPARE(list.first(), nullptr);
        QCOMPARE(list.next(), nullptr);
        QCOMPARE(list.prev(), nullptr);
        QCOMPARE(list.currentIndex(), -1);
        // add() returns the new element's index and moves the cursor onto it.
        QCOMPARE(list.add(QStringLiteral("a")), 0);
        QCOMPARE(list.add(QStringLiteral("c")), 1);
        QCOMPARE(*list.current(), QStringLiteral("c")); // the new value is the cursor

        // Past the tail there is no cursor; next() then starts again at the head.
        QCOMPARE(list.next(), nullptr);
        // Off the tail the index is -1. The next call to next() wraps to the head, not to null
        // again.
        QCOMPARE(list.currentIndex(), -1);
        QCOMPARE(*list.next(), QStringLiteral("a"));
        // Before the head there is none either; prev() then comes back at the tail.
        QCOMPARE(list.prev(), nullptr);
        QCOMPARE(*list.prev(), QStringLiteral("c"));

        // item() reads without moving; insert() goes in front and becomes the cursor.
        QString *c = list.item(1);
        // With two elements, index 2 is one past the end, and both it and -1 give null rather than
        // failing.
        QCOMPARE(list.item(2), nullptr);
        QCOMPARE(list.item(-1), nullptr);
        // Inserting in front of c puts "b" at index 1, giving a b c, and the cursor moves onto
        // "b".
        QCOMPARE(list.insert(c, QStringLiteral("b")), 1);
        QCOMPARE(*list.current(), QStringLiteral("b"));
        // The pointer taken before the insert still finds c, now one place further on.
        QCOMPARE(list.indexOf(c), 2); // the same value, still at its address
        const QString stranger = QStringLiteral("c");
        QCOMPARE(list.indexOf(&stranger), -1); // equal text, another object
        // Inserting before an object that is not in the list fails with -1 and adds nothing, as
        // the count of 3 confirms.
        QCOMPARE(list.insert(&stranger, QStringLiteral("x")), -1);
        QCOMPARE(list.count(), 3);

        // clear() also drops the cursor, so current() and next() give null afterwards.
        list.clear();
        QCOMPARE(list.count(), 0);
        QCOMPARE(list.current(), nullptr);
        QCOMPARE(list.next(), nullptr);
    }

    // Three entries, the track ends again and again: what plays, and what state follows.
    void playModesAtTheEndOfATrack_data()
    {
        // One row per play mode: how many times a track ends, the first letters of all tracks
        // started, and the state afterwards.
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<int>("ends");
        QTest::addColumn<QString>("played");
        QTest::addColumn<State>("state");
        // Order: a starts, then two ends give b and c, and the third end stops the player. That is
        // 3 starts for 3 ends.
        QTest::newRow("order stops after the last")
            << Mode::Order << 3 << "a b c" << State::Stopped;
        // Loop wraps after c. With 4 ends: a, b, c, back to a, then b, which makes 5 starts.
        QTest::newRow("loop starts again") << Mode::Loop << 4 << "a b c a b" << State::Playing;
        // SingleLoop restarts the same entry each time and emits trackChanged each time, so 3 ends
        // give four "a".
        QTest::newRow("single loop repeats")
            << Mode::SingleLoop << 3 << "a a a a" << State::Playing;
    }
    // Plays kThree under each mode and checks, after the given number of ends, the started tracks,
    // the state, the tick and the signal counts.
    void playModesAtTheEndOfATrack()
    {
        QFETCH(Mode, mode);
        QFETCH(int, ends);
        QFETCH(QString, played);
        QFETCH(State, state);
        Rig rig;
        rig.component.setPlayMode(mode);
        rig.component.addFiles(kThree);
        // The spies are made after addFiles, so they count only what happens from play() on.
        QSignalSpy stopped(&rig.component, &ManualPlayer::stopped);
        QSignalSpy progress(&rig.component, &ManualPlayer::progress);
        QVERIFY(rig.component.play());
        for (int i = 0; i < ends; ++i)
            rig.endTrack();
        QStringList letters;
        for (const QString &name : rig.started)
            letters << name.left(1);
        QCOMPARE(letters.join(QLatin1Char(' ')), played);
        QCOMPARE(rig.component.state(), state);
        // The tick runs exactly while the state is Playing, so a stop at the end of the list also
        // turns it off.
        QCOMPARE(rig.component.tickRunning(), state == State::Playing);
        // One progress signal per tick, and endTrack makes one tick, so the count equals the
        // number of ends.
        QCOMPARE(progress.size(), ends);
        QCOMPARE(stopped.size(), state == State::Stopped ? 1 : 0);

        // Only the Order row reaches Stopped. From there, play() starts from the first entry
        // rather than staying at the last.
        if (state == State::Stopped) {
            // Play starts from the first entry again; next on the last entry does nothing.
            QVERIFY(rig.component.play());
            QCOMPARE(rig.started.last(), QStringLiteral("a.mp3"));
            rig.component.playIndex(2);
            const int before = rig.started.size();
            QVERIFY(rig.component.atLast());
            // next() on the last entry returns true but starts nothing, and the current track
            // stays c.mid.
            QVERIFY(rig.component.next());
            QCOMPARE(rig.started.size(), before);
            QCOMPARE(rig.component.currentName(), QStringLiteral("c.mid"));
        }
    }

    // Random mode, seeded so the run repeats: 40 ends give 41 starts (the first play plus one per
    // end). Every start is one of the three names, and each of them comes up. Random never reaches
    // Stopped.
    void randomModePlaysEveryEntryInRange()
    {
        Rig rig;
        // The seed is set before the mode and the list, so the same sequence comes out on every
        // run.
        rig.component.seedRandom(7);
        rig.component.setPlayMode(Mode::Random);
        rig.component.addFiles(kThree);
        QVERIFY(rig.component.play());
        for (int i = 0; i < 40; ++i)
            rig.endTrack();
        QCOMPARE(rig.started.size(), 41);
        QCOMPARE(QSet<QString>(rig.started.begin(), rig.started.end()),
                 QSet<QString>(
                     {QStringLiteral("a.mp3"), QStringLiteral("b.wma"), QStringLiteral("c.mid")}));
        QCOMPARE(rig.component.state(), State::Playing);
    }

    void addFilesSkipsKnownPaths_data()
    {
        // Two addFiles calls in a row, and the names the list holds afterwards.
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QStringList>("names");
        // A path that is already listed is not added a second time.
        QTest::newRow("already listed") << kThree << QStringList{QStringLiteral("/music/b.wma")}
                                        << QStringList{"a.mp3", "b.wma", "c.mid"};
        // The same path twice in one call is added once. The same file name from another folder is
        // a different path and is kept, so x.mp3 is listed twice.
        QTest::newRow("twice in one choice") << QStringList{"/m/x.mp3", "/m/x.mp3", "/n/x.mp3"}
                                             << QStringList{} << QStringList{"x.mp3", "x.mp3"};
        // Paths are compared with letter case, so /m/X.MP3 is added beside /m/x.mp3.
        QTest::newRow("other letter case is another file")
            << QStringList{"/m/x.mp3"} << QStringList{"/m/X.MP3"} << QStringList{"x.mp3", "X.MP3"};
        // Blanks around each path are trimmed before comparing. That makes the first entry a known
        // path, and the lone blank is dropped.
        QTest::newRow("blanks trimmed")
            << QStringList{"/m/x.mp3"} << QStringList{"  /m/x.mp3 ", " ", "/m/y.mp3\t"}
            << QStringList{"x.mp3", "y.mp3"};
    }
    // Whatever is added, nothing starts: the state is ListLoaded, and atLast() is false in every
    // row.
    void addFilesSkipsKnownPaths()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QStringList, names);
        Rig rig;
        rig.component.addFiles(first);
        rig.component.addFiles(second);
        QCOMPARE(rig.names(), names);
        QCOMPARE(rig.component.state(), State::ListLoaded);
        QVERIFY(!rig.component.atLast());
    }

    // Stop before anything has started. The state becomes Stopped, but no stopped signal is sent
    // and the device is not told to stop.
    void stopOnAFreshListDoesNothingButStop()
    {
        Rig rig;
        QCOMPARE(rig.component.state(), State::Closed);
        // In the Closed state there is nothing to play, and play() still returns true.
        QVERIFY(rig.component.play()); // closed: nothing to play
        rig.component.addFiles(kThree);
        QSignalSpy stopped(&rig.component, &ManualPlayer::stopped);
        rig.component.stop();
        QCOMPARE(rig.component.state(), State::Stopped);
        QCOMPARE(stopped.size(), 0);
        QVERIFY(!rig.player->calls.contains(QStringLiteral("stop")));
        // With no track open, pause and seek fail, and the error text is the component's not-open
        // message.
        QVERIFY(!rig.component.pause()); // nothing open
        QCOMPARE(rig.component.errorString(), ManualPlayer::notOpenMessage());
        QVERIFY(!rig.component.setPosition(500));
    }

    // Pause and resume keep the device's position and do not restart the track.
    void pauseAndResumeKeepThePlace()
    {
        Rig rig;
        rig.component.addFiles(kThree);
        QVERIFY(rig.component.play());
        // Sets the fake's position directly, as if 400 had passed, so the resume can be seen to
        // keep it.
        rig.player->position = 400;
        QVERIFY(rig.component.pause());
        QCOMPARE(rig.component.state(), State::Paused);
        QVERIFY(!rig.component.tickRunning());
        QCOMPARE(rig.player->mode(), MediaDevice::Mode::Paused);
        // A second pause leaves the track paused, not playing unseen with the tick off.
        QVERIFY(rig.component.pause());
        QCOMPARE(rig.player->mode(), MediaDevice::Mode::Paused);
        // Resume sets the device and the tick running again, and sends no trackChanged, so the
        // started list keeps only a.mp3.
        QVERIFY(rig.component.play());
        QCOMPARE(rig.component.state(), State::Playing);
        QVERIFY(rig.component.tickRunning());
        QCOMPARE(rig.player->mode(), MediaDevice::Mode::Playing);
        QCOMPARE(rig.component.position(), 400u);
        QCOMPARE(rig.started, QStringList{QStringLiteral("a.mp3")}); // resumed, not restarted
    }

    // Four entries, two of which match "B.wma" when letter case is ignored. The first in list
    // order, /music/b.wma, is the one played.
    void playByNameIgnoresLetterCase()
    {
        Rig rig;
        rig.component.addFiles(kThree + QStringList{QStringLiteral("/other/B.WMA")});
        QVERIFY(rig.component.playByName(QStringLiteral("B.wma")));
        QCOMPARE(rig.started, QStringList{QStringLiteral("b.wma")});
        QCOMPARE(rig.player->fileName(), QStringLiteral("/music/b.wma"));
        // b.wma is entry 1 of 0–3, so it is neither first nor last.
        QVERIFY(!rig.component.atFirst() && !rig.component.atLast());

        // An unknown name still returns true. Nothing new starts and the state stays Playing.
        QVERIFY(rig.component.playByName(QStringLiteral("nothing.mp3")));
        QCOMPARE(rig.started.size(), 1);
        QCOMPARE(rig.component.state(), State::Playing); // b.wma plays on
        // At its end the list goes on from /music/b.wma to c.mid, not to the later /other/B.WMA.
        rig.endTrack();                                  // and the list goes on after it
        QCOMPARE(rig.started.last(), QStringLiteral("c.mid"));
    }

    // Adding files while a track plays: it plays on, and the list goes on after it.
    void addingWhilePlayingContinuesTheList()
    {
        // Starts with a and b only, so after one end b is the last entry.
        Rig rig;
        rig.component.addFiles(kThree.mid(0, 2));
        QVERIFY(rig.component.play());
        rig.endTrack(); // b plays, the last entry
        QVERIFY(rig.component.atLast());
        // Adding c while b plays does not interrupt b. It only makes b no longer the last entry,
        // so the next end goes on to c.
        rig.component.addFiles({kThree.at(2)});
        QCOMPARE(rig.component.state(), State::Playing);
        QCOMPARE(rig.component.currentName(), QStringLiteral("b.wma"));
        QVERIFY(!rig.component.atLast());
        rig.endTrack();
        QCOMPARE(rig.started, QStringList({"a.mp3", "b.wma", "c.mid"}));
    }

    // open() stops the player first, whether or not it is given any paths.
    void openReplacesTheListAndStops()
    {
        Rig rig;
        rig.component.addFiles(kThree);
        QVERIFY(rig.component.play());
        QSignalSpy stopped(&rig.component, &ManualPlayer::stopped);
        // An empty list is taken as a cancelled choice: the old three entries stay, but playback
        // is still stopped, with one stopped signal and a device stop.
        rig.component.open({}); // cancelled: the list stays
        QCOMPARE(rig.names().size(), 3);
        QCOMPARE(rig.component.state(), State::Stopped);
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(rig.player->mode(), MediaDevice::Mode::Stopped);

        // A non-empty choice replaces the list. The state stays Stopped until play() is called,
        // which starts from the new first entry.
        rig.component.open({QStringLiteral("/new/x.mp3"), QStringLiteral("/new/y.mp3")});
        QCOMPARE(rig.names(), QStringList({"x.mp3", "y.mp3"}));
        QCOMPARE(rig.component.state(), State::Stopped);
        QVERIFY(rig.component.play());
        QCOMPARE(rig.started.last(), QStringLiteral("x.mp3"));
    }

    // The fake fails to open a and c, so a start fails at once, and an end that moves to c fails
    // too.
    void entriesThatCannotStart()
    {
        Rig rig;
        rig.player->failingOpen << kThree.at(0) << kThree.at(2);
        rig.component.addFiles(kThree);
        // play() fails on a. The error starts with the same text the "missing mp3" row expects for
        // a file that does not exist, and names a's path. The player stops rather than moving on.
        QVERIFY(!rig.component.play());
        QVERIFY(rig.component.errorString().startsWith(QStringLiteral("无法播放文件：文件不存在")));
        QVERIFY(rig.component.errorString().contains(kThree.at(0)));
        QCOMPARE(rig.component.state(), State::Stopped);
        QVERIFY(!rig.component.tickRunning());

        // From the tick: reported once, and the player stops instead of retrying every second.
        QVERIFY(rig.component.playIndex(1));
        QSignalSpy failed(&rig.component, &ManualPlayer::failed);
        rig.endTrack();
        // The failure from the tick comes out once, through the failed signal with c's path, and
        // the tick is off so it is not tried again.
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.first().first().toString().contains(kThree.at(2)));
        QCOMPARE(rig.component.state(), State::Stopped);
        QVERIFY(!rig.component.tickRunning());
    }

    // A file that does not start says why in the operator's words; the message about video
    // files is for a video file other than ".mpg" alone.
    void whyAFileCannotStart_data()
    {
        // A file name to create in a fresh folder, what to put in it, and the text expected in the
        // error.
        QTest::addColumn<QString>("name");
        // "missing" and "unreadable" are markers handled by the test body, not contents to write.
        QTest::addColumn<QByteArray>("content"); // "missing": no file; "unreadable": mode 000
        QTest::addColumn<QString>("message");
        QTest::newRow("missing mp3")
            << "gone.mp3" << QByteArray("missing") << "无法播放文件：文件不存在";
        QTest::newRow("mp3 that is no audio") << "text.mp3" << QByteArray("just some text")
                                              << "无法播放文件：文件格式无法识别，或文件已损坏";
        QTest::newRow("empty wma") << "empty.wma" << QByteArray() << "无法播放文件：文件是空的";
        QTest::newRow("unreadable wav")
            << "locked.wav" << QByteArray("unreadable") << "无法播放文件：没有读取这个文件的权限";
        // An mpg that fails gets the same text as any broken audio file, not the video text.
        QTest::newRow("broken mpg") << "clip.mpg" << QByteArray("not mpeg")
                                    << "无法播放文件：文件格式无法识别，或文件已损坏";
        // Video files other than mpg get the video text; the MP4 row shows the extension is
        // matched in any letter case.
        QTest::newRow("avi video")
            << "clip.avi" << QByteArray("RIFF....AVI ") << "目前视频文件只能播放mpg";
        QTest::newRow("MP4 video")
            << "CLIP.MP4" << QByteArray("....ftyp") << "目前视频文件只能播放mpg";
    }
    // Builds each file as its row says, makes the fake fail to open it, and checks the component's
    // own explanation. The message is followed by a newline and the path with native separators.
    void whyAFileCannotStart()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // For "missing" no file is created. For "unreadable" an empty file is created and then
        // given no permissions.
        if (content != "missing") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (content != "unreadable")
                f.write(content);
            f.close();
            if (content == "unreadable") {
                QVERIFY(f.setPermissions({}));
                // Where the account can still read a file with mode 000, the unreadable case
                // cannot be set up and is skipped.
                if (QFileInfo(path).isReadable())
                    QSKIP("this user reads every file");
            }
        }
        Rig rig;
        rig.player->failingOpen << path;
        rig.component.addFiles({path});
        QVERIFY(!rig.component.play());
        QCOMPARE(rig.component.errorString(),
                 message + QLatin1Char('\n') + QDir::toNativeSeparators(path));
    }

    void formatTime_data()
    {
        // A time value, the file it belongs to, and the expected text.
        QTest::addColumn<quint32>("value");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        // For an mp3 the value is milliseconds: 3725000 ms = 3725 s = 1 h 2 min 5 s, with
        // two-digit hours, giving 01:02:05.
        QTest::newRow("mp3, milliseconds") << 3725000u << "/m/x.mp3"
                                           << "01:02:05";
        // For an mpg the value is seconds, and the hours are not padded: 3725 gives 1:02:05.
        QTest::newRow("mpg, seconds") << 3725u << "/m/x.mpg"
                                      << "1:02:05";
        // The mpg check ignores letter case.
        QTest::newRow("MPG in capitals") << 3725u << "/m/X.MPG"
                                         << "1:02:05";
        QTest::newRow("zero") << 0u << "/m/x.wma"
                              << "00:00:00";
        // 360000000 ms = 100 hours. The hour field widens to three digits rather than wrapping.
        QTest::newRow("hundred hours") << 360000000u << "/m/x.wav"
                                       << "100:00:00";
        // 59999 ms gives 59 s: partial seconds are dropped. An empty file name uses the
        // millisecond form.
        QTest::newRow("no file") << 59999u << ""
                                 << "00:00:59";
    }
    void formatTime()
    {
        QFETCH(quint32, value);
        QFETCH(QString, file);
        QFETCH(QString, text);
        QCOMPARE(ManualPlayer::formatTime(value, file), text);
    }

    // The device counts milliseconds for every file, so an mpg shows its real time.
    void timeTextOfAnMpg()
    {
        // The mpg is 3725000 ms long on the fake, and the component converts the device's
        // milliseconds into the mpg form.
        Rig rig;
        rig.player->lengths.insert(QStringLiteral("/v/film.mpg"), 3725000);
        rig.component.addFiles({QStringLiteral("/v/film.mpg"), QStringLiteral("/m/song.mp3")});
        QVERIFY(rig.component.play());
        rig.player->position = 65000;
        // Position 65000 ms = 65 s, shown as 0:01:05, and the length as 1:02:05, both unpadded as
        // for an mpg.
        QCOMPARE(rig.component.timeText(), QStringLiteral("0:01:05/1:02:05"));
        QVERIFY(rig.component.playIndex(1));
        // The mp3 uses the fake's default length of 1000 ms, shown as 00:00:01 in the padded form.
        QCOMPARE(rig.component.timeText(), QStringLiteral("00:00:00/00:00:01"));
    }

    void muteSilencesAndUnmuteLeavesTheLevel()
    {
        Rig rig;
        // setVolume takes one 32-bit word and passes it to the output; the fake keeps every word
        // written in order.
        QVERIFY(rig.component.setVolume(0x75307530));
        rig.component.setMute(true);
        QVERIFY(rig.component.muted());
        QCOMPARE(rig.component.volume(), 0u);
        rig.component.setMute(false);
        QVERIFY(!rig.component.muted());
        // Unmuting writes nothing to the output, and the level stays 0 rather than going back to
        // the earlier word. The output saw exactly two writes: the word that was set, then 0.
        QCOMPARE(rig.component.volume(), 0u);
        QCOMPARE(rig.output.words, QList<quint32>({0x75307530, 0}));
    }

    void recordingPath_data()
    {
        // The folder and name given to RecordOption, and the expected path relative to a temporary
        // root.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        // With no extension, .wav is appended.
        QTest::newRow("wav added") << "/rec"
                                   << "rec"
                                   << "/rec/rec.wav";
        // .WAV in capitals counts as the extension, and a trailing slash on the folder adds no
        // second slash.
        QTest::newRow("WAV kept") << "/rec/"
                                  << "rec.WAV"
                                  << "/rec/rec.WAV";
        // Blanks are trimmed from both the folder and the name; the blank inside "take 1" stays.
        QTest::newRow("blanks trimmed") << " /rec "
                                        << " take 1.wav "
                                        << "/rec/take 1.wav";
        // Any extension other than .wav is kept, and .wav is appended after it.
        QTest::newRow("other extension") << "/rec"
                                         << "x.mp3"
                                         << "/rec/x.mp3.wav";
    }
    // Each "/rec" in the row's folder is moved under a temporary root so that the folder really
    // exists, since setFilePath rejects folders that do not exist.
    void recordingPath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QTemporaryDir root;
        const QString base = root.path();
        QVERIFY(QDir().mkpath(base + QStringLiteral("/rec")));
        RecordOption option;
        // A fresh RecordOption points at the home folder with the name test.wav.
        QCOMPARE(option.filePath(), QDir::homePath());
        QCOMPARE(option.fileName(), QStringLiteral("test.wav"));
        folder.replace(QStringLiteral("/rec"), base + QStringLiteral("/rec"));
        QVERIFY(option.setFilePath(folder));
        option.setFileName(name);
        QCOMPARE(option.recordingPath(), base + path);

        // A folder that does not exist and an empty path are both refused. The stored folder is
        // still the value last accepted, kept as given, including any blanks or trailing slash.
        QVERIFY(!option.setFilePath(base + QStringLiteral("/missing")));
        QVERIFY(!option.setFilePath(QString()));
        QCOMPARE(option.filePath(), folder);
        QCOMPARE(RecordOption::missingFolderMessage(), QStringLiteral("目录不存在"));
    }

    void waveHeaderBytes_data()
    {
        // The header fields to use and the data length in bytes.
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("rate");
        QTest::addColumn<quint32>("data");
        QTest::newRow("mono 16 bit 11025, empty") << 1 << 16 << 11025 << 0u;
        // 2 channels × 22050 Hz × 1 byte = 44100 bytes a second, so 88200 bytes is 2 seconds.
        QTest::newRow("stereo 8 bit 22050, 2 s") << 2 << 8 << 22050 << 88200u;
    }
    // Checks each field of the 44-byte header at its fixed offset, read little-endian with le().
    void waveHeaderBytes()
    {
        QFETCH(int, channels);
        QFETCH(int, bits);
        QFETCH(int, rate);
        QFETCH(quint32, data);
        const QByteArray h = waveHeader(channels, rate, bits, data);
        QCOMPARE(h.size(), 44);
        QCOMPARE(h.left(4), QByteArray("RIFF"));
        // The RIFF size counts everything after its own field: 36 bytes of header plus the data.
        QCOMPARE(le(h, 4, 4), 36 + data);
        QCOMPARE(h.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(le(h, 16, 4), 16u);
        // Format tag 1, which is plain PCM in the wave format.
        QCOMPARE(le(h, 20, 2), 1u);
        QCOMPARE(le(h, 22, 2), quint32(channels));
        QCOMPARE(le(h, 24, 4), quint32(rate));
        // Bytes per second. For the stereo 8-bit row: 2 × 22050 × 8 / 8 = 44100.
        QCOMPARE(le(h, 28, 4), quint32(channels * rate * bits / 8));
        // Bytes per frame: 2 for both mono 16-bit and stereo 8-bit.
        QCOMPARE(le(h, 32, 2), quint32(channels * bits / 8));
        QCOMPARE(le(h, 34, 2), quint32(bits));
        QCOMPARE(h.mid(36, 4), QByteArray("data"));
        QCOMPARE(le(h, 40, 4), data);
    }

    // The sound goes into a file of its own beside the target, which takes the name only
    // once the recording has ended with sound: the older file of the name stays until then.
    void recordingOnTheRecorder()
    {
        // An older music1.wav is already there, to show that it stays until the new recording
        // replaces it.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("music1.wav"));
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("an older recording") > 0);
        old.close();
        Rig rig;
        RecordOption &option = rig.component.recordOption();
        QVERIFY(option.setFilePath(dir.path()));
        // Given without an extension, the name becomes music1.wav, which is what recordingPath()
        // is compared against.
        option.setFileName(QStringLiteral("music1"));
        // The Bits16 choice gives 16 bits per sample; the rate and channel count checked below,
        // 11025 Hz mono, are not part of that choice.
        option.setResolution(RecordOption::Resolution::Bits16);

        QVERIFY(rig.component.startRecording());
        QVERIFY(rig.component.recording());
        QCOMPARE(rig.component.recordingPath(), file);
        // The recorder writes to a different file in the same folder as the target, so the final
        // step is a rename within one folder.
        const QString temp = rig.recorder->fileName();
        QVERIFY(temp != file);
        QCOMPARE(QFileInfo(temp).absolutePath(), QFileInfo(file).absolutePath());
        QCOMPARE(rig.recorder->recordFormat.sampleRate, 11025);
        QCOMPARE(rig.recorder->recordFormat.channels, 1);
        QCOMPARE(rig.recorder->recordFormat.bitsPerSample, 16);
        // The header of the new one is there from the start; the older file is untouched.
        QCOMPARE(bytesOf(temp), waveHeader(1, 11025, 16));
        QCOMPARE(bytesOf(file), QByteArray("an older recording"));
        QVERIFY(rig.player->calls.isEmpty()); // the player is not involved

        // Stopping saves the recorder's file. The fake then holds 22050 bytes of 0x11, which is 1
        // s of 16-bit mono at 11025 Hz, and the target gets a header for exactly that.
        QVERIFY(rig.component.stopRecording());
        QVERIFY(!rig.component.recording());
        QVERIFY(rig.recorder->calls.contains(QStringLiteral("save ") + temp));
        // The new recording, complete, under the name; nothing else is left in the folder.
        QCOMPARE(bytesOf(file), waveHeader(1, 11025, 16, 22050) + QByteArray(22050, '\x11'));
        // The temporary file is gone, renamed onto the name rather than left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"music1.wav"});
        // Readable by others as the file it replaced was (a temporary file is the owner's alone).
        QVERIFY(QFileInfo(file).permissions().testFlag(QFileDevice::ReadOther));
        // A second stop fails and sets the not-recording message.
        QVERIFY(!rig.component.stopRecording()); // nothing left to stop
        QCOMPARE(rig.component.errorString(), ManualPlayer::notRecordingMessage());
    }

    // Whatever goes wrong, the earlier file of the name is kept as it was, what was recorded
    // is kept as a complete wave file beside it, no other file is left behind, and the
    // operator reads in Chinese what happened; the device's own words go to the log alone.
    void recordingFailures_data()
    {
        // How the fake recorder goes wrong, whether an older music1.wav exists, the message
        // expected, the files left in the folder in name order, and the data length of the kept
        // recording.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("earlierFile");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("keptBytes"); // of the recording kept; -1: none
        // The name under which a recording is kept when the target name is taken by an earlier
        // file.
        const QString fragment = QStringLiteral("music1（未录完）.wav");
        // When the recorder cannot start, nothing is written, and the earlier file alone remains.
        QTest::newRow("cannot start") << "start" << true << "没有可用的录音设备，录音没有开始"
                                      << QStringList{"music1.wav"} << -1;
        // Breaks off after 44100 bytes. At 2 bytes a sample and 11025 samples a second, that is 2
        // s. The earlier file is kept, and the sound goes beside it under the fragment name.
        QTest::newRow("breaks off after 2 s")
            << "break 44100" << true
            << "录音中断：录音设备出错或被拔出。已录下的 2 秒保存在：%1/" + fragment +
                   "；原来的 %1/music1.wav 没有改动。"
            << QStringList{"music1.wav", fragment} << 44100;
        // With no earlier file, the 2 s are saved under the name itself.
        QTest::newRow("breaks off after 2 s, no earlier file")
            << "break 44100" << false
            << "录音中断：录音设备出错或被拔出。已录下的 2 秒保存在：%1/music1.wav。"
            << QStringList{"music1.wav"} << 44100;
        // Breaking off with 0 bytes leaves no recording file, only the earlier one.
        QTest::newRow("breaks off before any sound")
            << "break 0" << true
            << "录音失败：没有可用的录音设备。没有保存录音文件；原来的 %1/music1.wav 没有改动。"
            << QStringList{"music1.wav"} << -1;
        // The save fails after the fake's 22050 bytes, which is 1 s. Those bytes are still kept as
        // a complete file under the fragment name.
        QTest::newRow("cannot be completed")
            << "save" << true
            << "录音失败：录音没有正常结束。已录下的 1 秒保存在：%1/" + fragment +
                   "；原来的 %1/music1.wav 没有改动。"
            << QStringList{"music1.wav", fragment} << 22050;
        // No sound and no earlier file: the folder ends up empty.
        QTest::newRow("no sound came")
            << "silent" << false << "录音失败：没有录到声音。没有保存录音文件。" << QStringList{}
            << -1;
    }
    // Runs the failure named by the row, then checks the one recordingFailed signal, the files
    // left, and the header and length of any recording kept.
    void recordingFailures()
    {
        QFETCH(QString, how);
        QFETCH(bool, earlierFile);
        QFETCH(QString, message);
        QFETCH(QStringList, files);
        QFETCH(int, keptBytes);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("music1.wav"));
        if (earlierFile) {
            QFile old(file);
            // The file is closed when old leaves this block, before the recorder starts.
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("an older recording") > 0);
        }
        Rig rig;
        RecordOption &option = rig.component.recordOption();
        QVERIFY(option.setFilePath(dir.path()));
        option.setFileName(QStringLiteral("music1.wav"));
        option.setResolution(RecordOption::Resolution::Bits16);
        QSignalSpy failed(&rig.component, &ManualPlayer::recordingFailed);
        // Device text that must reach only the log detail, the signal's second argument, never the
        // message shown.
        const QString deviceWords = QStringLiteral("Could not open device. (../gstopenalsrc.c)");
        rig.recorder->failRecording = how == QLatin1String("start");
        rig.recorder->failSave = how == QLatin1String("save");
        if (how == QLatin1String("silent"))
            rig.recorder->recordedBytes = 0;
        const bool started = rig.component.startRecording();
        QCOMPARE(started, how != QLatin1String("start"));
        // "break N" passes N, the text after the six characters "break ", as the number of bytes
        // recorded before the break.
        if (how.startsWith(QLatin1String("break"))) {
            rig.recorder->breakOffRecording(how.mid(6).toInt(), deviceWords);
            QVERIFY(!rig.component.recording());
            // After a break off the component is no longer recording, so a stop fails with the
            // not-recording message.
            QVERIFY(!rig.component.stopRecording());
            QCOMPARE(rig.component.errorString(), ManualPlayer::notRecordingMessage());
        } else if (started) {
            // The save and silent rows fail at the stop.
            QVERIFY(!rig.component.stopRecording());
        }

        QCOMPARE(failed.size(), 1);
        // Fills the folder, with native separators, into each %1 of the expected message.
        const QString expected = message.contains(QLatin1String("%1"))
                                     ? message.arg(QDir::toNativeSeparators(dir.path()))
                                     : message;
        QCOMPARE(failed.first().at(0).toString(), expected);
        const QString logDetail = failed.first().at(1).toString();
        // In every row the log detail begins with the same failure prefix. Only the break rows
        // have to carry the device's own words.
        QVERIFY2(logDetail.startsWith(QStringLiteral("录音失败：")), qPrintable(logDetail));
        if (how.startsWith(QLatin1String("break")))
            QVERIFY2(logDetail.contains(deviceWords), qPrintable(logDetail));
        if (earlierFile)
            QCOMPARE(bytesOf(file), QByteArray("an older recording"));
        // Sorted by name, files.last() is the recording kept in each row that keeps one: the
        // fragment file when there is an earlier file, and music1.wav otherwise.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
        if (keptBytes >= 0) {
            const QString kept = dir.filePath(files.last());
            // Whatever was recorded is kept as a complete wave file, its header matching its
            // keptBytes of data.
            QCOMPARE(bytesOf(kept),
                     waveHeader(1, 11025, 16, quint32(keptBytes)) + QByteArray(keptBytes, '\x11'));
        }
    }

    // A recording's name is one file of the chosen folder: a name that would reach outside it
    // is refused in Chinese before anything is written, in the folder or above it.
    void recordingNamesStayInTheFolder_data()
    {
        // Each name here is one that fileNameProblem reports a problem for, and that
        // startRecording refuses.
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../escape";
        QTest::newRow("deeper parent") << "x/../../escape";
        // The sub folder does exist (it is created below), and the name is still refused.
        QTest::newRow("sub folder") << "sub/take";
        QTest::newRow("absolute") << "/tmp/escape";
        QTest::newRow("backslash") << "..\\escape";
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << "   ";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("dot dot, blanks") << " .. ";
    }
    // Sets a name that is refused, and checks that startRecording reports the problem and touches
    // no file anywhere under the root.
    void recordingNamesStayInTheFolder()
    {
        QFETCH(QString, name);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("rec"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        QVERIFY(!RecordOption::fileNameProblem(name).isEmpty());
        Rig rig;
        RecordOption &option = rig.component.recordOption();
        QVERIFY(option.setFilePath(folder));
        option.setFileName(name);
        QSignalSpy failed(&rig.component, &ManualPlayer::recordingFailed);
        // The refusal comes before the recorder is asked to record.
        QVERIFY(!rig.component.startRecording());
        QVERIFY(!rig.recorder->calls.contains(QStringLiteral("record")));
        QCOMPARE(failed.size(), 1);
        const QString shown = failed.first().at(0).toString();
        QVERIFY2(shown.startsWith(QStringLiteral("录音没有开始：")), qPrintable(shown));
        // The message shown is the fixed prefix followed by fileNameProblem's own text for the
        // name.
        QCOMPARE(shown, QStringLiteral("录音没有开始：") + RecordOption::fileNameProblem(name));
        // Nothing written anywhere.
        QCOMPARE(
            QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"rec"});
        // Only the prepared rec and sub folders exist, and sub is still empty.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"sub"});
        QVERIFY(QDir(folder + QStringLiteral("/sub")).isEmpty());
    }

    void recordingNamesThatAreOneFile_data()
    {
        QTest::addColumn<QString>("name");
        // Names fileNameProblem accepts: non-ASCII letters with a space, ".." inside a name, and
        // leading dots that do not make up "." or "..".
        QTest::newRow("Chinese") << "早读 第1段";
        QTest::newRow("dots inside") << "take..1";
        QTest::newRow("leading dots") << "...wav";
    }
    void recordingNamesThatAreOneFile()
    {
        QFETCH(QString, name);
        QCOMPARE(RecordOption::fileNameProblem(name), QString());
    }

    // A link standing under the recording's name is replaced by the recording, never written
    // through: the file it points at (or the place where nothing is yet) stays as it was.
    void aLinkAtTheTargetIsNotFollowed_data()
    {
        // Whether the link's target exists.
        QTest::addColumn<bool>("dangling");
        QTest::newRow("dangling link") << true;
        QTest::newRow("link to a file") << false;
    }
    // A symbolic link named take.wav points into another temporary folder. After recording, it has
    // become a regular file holding wave data, and the target behind it is unchanged or still
    // absent.
    void aLinkAtTheTargetIsNotFollowed()
    {
        QFETCH(bool, dangling);
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.txt"));
        if (!dangling) {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("keep me") == 7);
        }
        const QString file = dir.filePath(QStringLiteral("take.wav"));
        // Creates take.wav as a symbolic link to victim.txt, whether or not victim.txt exists.
        QVERIFY(QFile::link(victim, file));
        Rig rig;
        QVERIFY(rig.component.recordOption().setFilePath(dir.path()));
        rig.component.recordOption().setFileName(QStringLiteral("take"));
        rig.component.recordOption().setResolution(RecordOption::Resolution::Bits16);
        QVERIFY(rig.component.startRecording());
        rig.component.stopRecording();
        QCOMPARE(QFile::exists(victim), !dangling);
        if (!dangling)
            QCOMPARE(bytesOf(victim), QByteArray("keep me"));
        // The link itself was replaced by the recording; nothing was written through it.
        QVERIFY(!QFileInfo(file).isSymLink());
        QVERIFY(QFileInfo(file).isFile());
        QVERIFY(bytesOf(file).startsWith("RIFF"));
    }

    // A recording cut short by a full disk: the encoder's last header tells of more sound than
    // reached the file; the kept file's header tells of what it holds.
    void aRecordingCutShortKeepsAHeaderThatMatches()
    {
        // The header the test writes plays the part of the encoder's last header, which claims
        // 1000000 bytes.
        QTemporaryDir dir;
        Rig rig;
        QVERIFY(rig.component.recordOption().setFilePath(dir.path()));
        rig.component.recordOption().setFileName(QStringLiteral("take"));
        rig.component.recordOption().setResolution(RecordOption::Resolution::Bits16);
        QVERIFY(rig.component.startRecording());
        const QString temp = rig.recorder->fileName();
        {
            QFile f(temp);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Overwrites the first 44 bytes of the recorder's file while the recording is still
            // going on.
            QCOMPARE(f.write(waveHeader(1, 11025, 16, 1000000)), 44);
        }
        // The break off reports 30001 bytes, an odd count, so the last byte is half of a 16-bit
        // mono sample.
        rig.recorder->breakOffRecording(30001, QStringLiteral("No space left on device"));
        const QString kept = dir.filePath(QStringLiteral("take.wav"));
        // The kept file holds 30000 bytes of data with a header that says 30000, not the 1000000
        // written above. The half sample is dropped, as in completingAWaveFile's row with the torn
        // frame.
        QCOMPARE(bytesOf(kept), waveHeader(1, 11025, 16, 30000) + QByteArray(30000, '\x11'));
    }

    void recordingIntoAFolderThatWentAway()
    {
        QTemporaryDir dir;
        Rig rig;
        QVERIFY(rig.component.recordOption().setFilePath(dir.path()));
        // The folder is accepted while it exists and removed afterwards, so the check has to
        // happen again at start.
        QVERIFY(dir.remove());
        QSignalSpy failed(&rig.component, &ManualPlayer::recordingFailed);
        // The start fails before any record call, sends one failure signal, and sets an error with
        // the "not started" prefix.
        QVERIFY(!rig.component.startRecording());
        QVERIFY(!rig.recorder->calls.contains(QStringLiteral("record")));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(rig.component.errorString().startsWith(QStringLiteral("录音没有开始：")),
                 qPrintable(rig.component.errorString()));
    }

    // A recording that broke off without the device saying so is noticed when asked.
    void aSilentBreakOffIsNoticed()
    {
        QTemporaryDir dir;
        Rig rig;
        QVERIFY(rig.component.recordOption().setFilePath(dir.path()));
        QSignalSpy failed(&rig.component, &ManualPlayer::recordingFailed);
        QVERIFY(rig.component.startRecording());
        // Closes the fake behind the component's back, with no break-off report.
        rig.recorder->close();
        rig.component.checkRecording();
        // A second check after the first finds nothing new, so there is only one failure signal.
        rig.component.checkRecording();
        QCOMPARE(failed.size(), 1);
        // Nothing is left in the folder, not even the recorder's temporary file.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void completingAWaveFile_data()
    {
        // The bytes of a file, what completeWaveFile returns for it, and the bytes afterwards.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<QByteArray>("after");
        // A header from the three-argument waveHeader call, with size fields that the first row
        // shows to be 0.
        const QByteArray h = waveHeader(2, 8000, 16);
        // 403 data bytes, with 4-byte frames for stereo 16-bit: 400 bytes are kept, the 3 of a
        // partial frame are dropped, and the sizes are written for 400. It returns 400.
        QTest::newRow("sizes left at 0, a torn frame at the end")
            << h + QByteArray(403, 'x') << qint64(400)
            << waveHeader(2, 8000, 16, 400) + QByteArray(400, 'x');
        // A file whose sizes already match is left as it is, and 8 is returned.
        QTest::newRow("complete already")
            << waveHeader(2, 8000, 16, 8) + QByteArray(8, 'y') << qint64(8)
            << waveHeader(2, 8000, 16, 8) + QByteArray(8, 'y');
        // A header with no data returns 0 and stays unchanged.
        QTest::newRow("header alone") << h << qint64(0) << h;
        // A file that is not wave data, or is empty, returns -1 and is left untouched.
        QTest::newRow("not a wave file")
            << QByteArray("an older recording") << qint64(-1) << QByteArray("an older recording");
        QTest::newRow("empty") << QByteArray() << qint64(-1) << QByteArray();
    }
    // Writes the row's content to a file, completes it in place, and compares the return value and
    // the bytes that result.
    void completingAWaveFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, samples);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("x.wav"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QCOMPARE(completeWaveFile(path), samples);
        QCOMPARE(bytesOf(path), after);
    }

    // Closing the player while it records keeps the recording; a track playing is stopped.
    void destructionFinishesARecording()
    {
        QTemporaryDir dir;
        test::FakeMediaDevice player, recorder;
        test::FakeOutputVolume output;
        auto component = std::make_unique<ManualPlayer>(player, recorder, output);
        QVERIFY(component->recordOption().setFilePath(dir.path()));
        component->addFiles(kThree);
        QVERIFY(component->play());
        QVERIFY(component->startRecording());
        // Clears the call logs so that only what the destructor does is compared.
        recorder.calls.clear();
        player.calls.clear();
        component.reset();
        const QString file = dir.filePath(QStringLiteral("test.wav"));
        // Destroying the component while it records stops, saves and closes the recorder, in that
        // order.
        QCOMPARE(recorder.calls, QStringList({"stop", "save " + recorder.fileName(), "close"}));
        QCOMPARE(recorder.mode(), MediaDevice::Mode::NotOpen);
        // The player that was playing is stopped and closed.
        QCOMPARE(player.calls, QStringList({"stop", "close"}));
        // The default name test.wav is used, with 8-bit samples, since no resolution was set.
        // 22050 bytes at 1 byte a sample is 2 s at 11025 Hz.
        QCOMPARE(bytesOf(file).left(44), waveHeader(1, 11025, 8, 22050));
    }
};

// Builds main() with a QCoreApplication rather than a GUI application, which is enough since these
// tests use no widgets.
QTEST_GUILESS_MAIN(TestManualPlayer)
#include "tst_manualplayer.moc"
