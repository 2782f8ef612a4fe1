// The manual player window offscreen, on fake devices: the list, play/pause, next and
// previous, the seek bar, the volume, mute, the play modes, and recording through the prompt.
#include "FakeMedia.h"
#include "FakePrompts.h"
#include "UiFixture.h"

#include "ManualPlayerWindow.h"
#include "RecordingPrompt.h"
#include "common/VolumeScale.h"
#include "manual_player/ManualPlayer.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;
using State = ManualPlayer::State;

namespace {

// Three paths with three extensions. The list shows only the file names, and other tests index
// these by position.
const QStringList kThree = {QStringLiteral("/music/a.mp3"), QStringLiteral("/music/b.wma"),
                            QStringLiteral("/music/c.mid")};

struct WindowRig
{
    FakeOutputVolume output;
    FakePrompts prompts;
    std::vector<FakeMediaDevice *> devices; // the player, then the recorder
    QList<int> applied;                     // volume positions applied
    QStringList toChoose;                   // what the file dialog answers
    std::function<QStringList()> places;    // unset: the default places
    QStringList logged;                     // "file|detail" of every recording failure logged
    std::unique_ptr<ManualPlayerWindow> window;

    // Every time the window asks for a media device, the rig creates a fake with a 200000 length
    // and keeps a pointer to it. The window owns the device, so the pointers stay valid only while
    // the window lives.
    explicit WindowRig(int volumePosition = 85)
    {
        ManualPlayerWindow::Deps deps{
            [this] {
                auto device = std::make_unique<FakeMediaDevice>();
                device->defaultLength = 200000;
                devices.push_back(device.get());
                return std::unique_ptr<MediaDevice>(std::move(device));
            },
            output,
            prompts,
            volumePosition,
            [this](int position) {
                // Each applied position is recorded and turned into a level, which goes into both
                // halves of the output's level word. A single position therefore always gives a
                // word with two equal halves, as in 0xC350C350 for 130.
                applied << position;
                const int level = VolumeScale::stepOf(position) * VolumeScale::LevelPerStep;
                output.setLevelWord(VolumeControl::levelWord(level, level));
            },
            [this] { return toChoose; },
            [this] { return places ? places() : RecordingPrompt::defaultPlaces(); }};
        deps.logRecordingFailure = [this](const QString &file, const QString &detail) {
            logged << file + QLatin1Char('|') + detail;
        };
        window = std::make_unique<ManualPlayerWindow>(std::move(deps));
        window->show();
    }

    // Both use at(), so reaching a device that was never created throws. The recorder exists from
    // construction, since tests reach it before any recording starts.
    FakeMediaDevice &player() { return *devices.at(0); }
    FakeMediaDevice &recorder() { return *devices.at(1); }
    ManualPlayer &component() { return window->player(); }
    // The default type is QToolButton, so click() and plain find() look for tool buttons by object
    // name.
    template <typename T = QToolButton> T *find(const char *name)
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    QAction *action(const char *name) { return find<QAction>(name); }
    void click(const char *name) { QTest::mouseClick(find(name), Qt::LeftButton); }
    QStringList lines()
    {
        QStringList out;
        auto *list = find<QListWidget>("List");
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    // Counts the "open" entries in the player's call record; resuming or seeking adds none.
    int opens() { return int(player().calls.count(QStringLiteral("open"))); }
    QStringList messages() const
    {
        QStringList out;
        for (const auto &m : prompts.shown)
            out << m.text;
        return out;
    }
    void mouse(QWidget *w, QEvent::Type type, int x)
    {
        // The event sits at x, 3 in the widget's own coordinates. The left button is held on press
        // and move and released on release, and sendEvent delivers it at once, so each call's
        // effect is visible on the next line.
        QMouseEvent event(type, QPointF(x, 3), w->mapToGlobal(QPointF(x, 3)), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    }
};

} // namespace

class TestManualPlayerWindow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        // Recording places come from the home folder: never the real user's.
        QVERIFY(m_home.isValid());
        // QDir::homePath follows HOME, so the default recording places and the Music folder point
        // into this temporary folder.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
    }

    void opensEmptyAtTheStoredVolume()
    {
        // Stored position 130 must be applied exactly once on opening, set the slider, and set the
        // output before anything plays.
        WindowRig rig(130);
        QCOMPARE(rig.window->windowTitle(), QStringLiteral("手工播放器"));
        QVERIFY(rig.lines().isEmpty());
        QCOMPARE(rig.component().state(), State::Closed);
        QCOMPARE(rig.find<QSlider>("TrackBar1")->value(), 130);
        QCOMPARE(rig.applied, QList<int>{130});
        QCOMPARE(rig.output.levelWord(), 0xC350C350u);
        QVERIFY(rig.player().calls.isEmpty());
        QVERIFY(rig.prompts.shown.empty()); // no "目录不存在" on opening
        QCOMPARE(rig.component().recordOption().filePath(), QDir::homePath());
        QCOMPARE(rig.find<QLabel>("LabTime")->text(), QStringLiteral("00:00"));
        QVERIFY(rig.find<QLabel>("ImgRecord")->isHidden());
        QStringList menus;
        for (QAction *a : rig.window->findChild<QMenuBar *>()->actions()) {
            if (a->isVisible())
                menus << a->text();
        }
        QCOMPARE(menus, QStringList({"文件", "播放", "录音"}));

        // Play on an empty list does nothing; the slider moves the volume, storing nothing.
        rig.click("BitBtn3");
        QVERIFY(rig.player().calls.isEmpty());
        // Setting the slider applies the volume at once; the level word again has equal halves.
        rig.find<QSlider>("TrackBar1")->setValue(13);
        QCOMPARE(rig.output.levelWord(), 0x13881388u);
    }

    void addThreePlayPauseResume()
    {
        WindowRig rig;
        rig.toChoose = kThree;
        rig.click("BitBtn7");
        QCOMPARE(rig.lines(), QStringList({"a.mp3", "b.wma", "c.mid"}));
        rig.click("BitBtn3");
        QCOMPARE(rig.component().state(), State::Playing);
        QCOMPARE(rig.player().fileName(), kThree.at(0));
        QCOMPARE(rig.window->windowTitle(), QStringLiteral("正在播放 a.mp3"));
        QCOMPARE(rig.find<QListWidget>("List")->currentRow(), 0);

        // The position is set before pausing. Resuming must report the same 65000 and must not
        // open the file a second time.
        rig.player().position = 65000;
        rig.click("BitBtn3");
        QCOMPARE(rig.component().state(), State::Paused);
        QCOMPARE(rig.player().mode(), MediaDevice::Mode::Paused);
        rig.click("BitBtn3");
        QCOMPARE(rig.component().state(), State::Playing);
        QCOMPARE(rig.player().mode(), MediaDevice::Mode::Playing);
        QCOMPARE(rig.component().position(), 65000u);
        QCOMPARE(rig.opens(), 1); // resumed, not started again

        // Adding more while it plays: the track plays on and stays selected.
        rig.toChoose = {QStringLiteral("/more/d.mp3")};
        // The first context action of the list is the add action. It reads the new toChoose, and
        // the playing track and its selection stay unchanged.
        rig.find<QListWidget>("List")->actions().first()->trigger(); // "添加"
        QCOMPARE(rig.lines().size(), 4);
        QCOMPARE(rig.component().state(), State::Playing);
        QCOMPARE(rig.find<QListWidget>("List")->currentRow(), 0);

        rig.click("BitBtn2");
        QCOMPARE(rig.component().state(), State::Stopped);
        QCOMPARE(rig.player().mode(), MediaDevice::Mode::Stopped);
    }

    void nextAndPreviousAtTheEnds()
    {
        WindowRig rig;
        rig.toChoose = kThree;
        rig.click("BitBtn7");
        rig.click("BitBtn3");
        rig.click("BitBtn4"); // previous on the first: nothing
        QCOMPARE(rig.opens(), 1);
        // At 100000 of 200000 the bar is filled to 246 pixels, half of 491 rounded to even. After
        // next it starts again at 0, with b's length of 3:20 already shown.
        rig.player().position = 100000;
        rig.component().tick();
        QCOMPARE(rig.find<QFrame>("SeekBar2")->width(), 246);
        rig.click("BitBtn5"); // the next track shows its start at once
        QCOMPARE(rig.find<QFrame>("SeekBar2")->width(), 0);
        QCOMPARE(rig.find<QLabel>("LabTime")->text(), QStringLiteral("00:00:00/00:03:20"));
        rig.action("menuNext")->trigger();
        QCOMPARE(rig.window->windowTitle(), QStringLiteral("正在播放 c.mid"));
        QCOMPARE(rig.opens(), 3);
        // In order mode there is nothing after c, so the number of opens stays at 3 and c stays
        // current.
        rig.click("BitBtn5"); // next on the last in order: nothing
        QCOMPARE(rig.opens(), 3);
        QCOMPARE(rig.component().currentName(), QStringLiteral("c.mid"));
        QCOMPARE(rig.find<QListWidget>("List")->currentRow(), 2);
        rig.action("menuPrevious")->trigger();
        QCOMPARE(rig.component().currentName(), QStringLiteral("b.wma"));

        // Looping: the mode's check mark follows, and after the last comes the first.
        QAction *loop = rig.action("menuLoopAll");
        loop->trigger();
        QVERIFY(loop->isChecked() && !rig.action("menuOrder")->isChecked());
        QCOMPARE(rig.component().playMode(), ManualPlayer::PlayMode::Loop);
        // From b, next goes to c. Ending c by a tick at its full length then wraps to a because of
        // the loop mode.
        rig.click("BitBtn5");
        rig.player().position = 200000;
        rig.component().tick();
        QCOMPARE(rig.window->windowTitle(), QStringLiteral("正在播放 a.mp3"));
    }

    // Two files of one name from two folders are two lines, and each plays its own file.
    void doubleClickPlaysThatLine()
    {
        WindowRig rig;
        rig.toChoose = {QStringLiteral("/one/x.mp3"), QStringLiteral("/two/x.mp3")};
        rig.click("BitBtn7");
        auto *list = rig.find<QListWidget>("List");
        const QRect second = list->visualItemRect(list->item(1));
        // The first click selects the second line and the double click plays it. The full path
        // shows that the line maps to /two/x.mp3, not to the first x.mp3.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(rig.player().fileName(), QStringLiteral("/two/x.mp3"));
        QCOMPARE(list->currentRow(), 1);
    }

    void muteThenUnmute_data()
    {
        // Whatever the level before, muting gives 0 and unmuting gives the fixed
        // kUnmutedLevelWord; the earlier word is not brought back.
        QTest::addColumn<quint32>("before");
        QTest::newRow("loud") << 0xFDE8FDE8u;
        QTest::newRow("silent") << 0u;
        QTest::newRow("left only") << 0x0000C350u;
    }
    void muteThenUnmute()
    {
        QFETCH(quint32, before);
        WindowRig rig;
        rig.output.setLevelWord(before);
        rig.click("BtnVolume");
        QVERIFY(rig.component().muted());
        QCOMPARE(rig.output.levelWord(), 0u);
        rig.click("BtnVolume");
        QVERIFY(!rig.component().muted());
        QCOMPARE(rig.output.levelWord(), ManualPlayerWindow::kUnmutedLevelWord);
    }

    // After each play/pause press, an output below level 0x0A00 is raised to it.
    void playPressRaisesAVeryLowOutput_data()
    {
        QTest::addColumn<quint32>("before");
        QTest::addColumn<quint32>("after");
        // The low half is shown as the left channel and the high half as the right. A word with a
        // loud right half and a silent left half is left alone, as is 0x75307530; only the all-low
        // words are raised.
        QTest::newRow("silent") << 0u << 0x0A000A00u;
        QTest::newRow("level 0x0100") << 0x01000100u << 0x0A000A00u;
        QTest::newRow("step 6 stays") << 0x75307530u << 0x75307530u;
        QTest::newRow("right channel loud") << 0xC3500000u << 0xC3500000u;
    }
    void playPressRaisesAVeryLowOutput()
    {
        QFETCH(quint32, before);
        QFETCH(quint32, after);
        WindowRig rig;
        rig.toChoose = kThree;
        rig.click("BitBtn7");
        rig.output.setLevelWord(before);
        rig.click("BitBtn3");
        QCOMPARE(rig.output.levelWord(), after);
    }

    void progressPlacesTheSlider_data()
    {
        QTest::addColumn<quint32>("position");
        QTest::addColumn<quint32>("length");
        QTest::addColumn<int>("x");
        QTest::addColumn<QString>("time");
        QTest::newRow("start") << 0u << 200000u << 0 << "00:00:00/00:03:20";
        // x is the filled width of a 491-pixel track: position / length × 491, rounded half to
        // even. 100000/200000 × 491 = 245.5 gives 246, and 3/982 × 491 = 1.5 gives 2. A zero
        // length gives 0, and times are in milliseconds, so 5000 shows as 00:00:05.
        QTest::newRow("half: 245.5 to even") << 100000u << 200000u << 246 << "00:01:40/00:03:20";
        QTest::newRow("1.5 to even") << 3u << 982u << 2 << "00:00:00/00:00:00";
        QTest::newRow("end") << 200000u << 200000u << 491 << "00:03:20/00:03:20";
        QTest::newRow("unknown length") << 5000u << 0u << 0 << "00:00:05/00:00:00";
    }
    void progressPlacesTheSlider()
    {
        QFETCH(quint32, position);
        QFETCH(quint32, length);
        QFETCH(int, x);
        QFETCH(QString, time);
        WindowRig rig;
        rig.toChoose = kThree;
        rig.click("BitBtn7");
        rig.click("BitBtn3");
        rig.player().defaultLength = length;
        rig.player().position = position;
        // The progress signal is emitted directly, so the slider, the bar and the time label are
        // checked against this one call.
        emit rig.component().progress(position, length);
        auto *slider = rig.find<QFrame>("SeekBarSlider");
        auto *track = rig.find<QFrame>("SeekBar1");
        QCOMPARE(slider->x(), track->x() + x);
        QCOMPARE(rig.find<QFrame>("SeekBar2")->width(), x);
        QCOMPARE(rig.find<QLabel>("LabTime")->text(), time);
    }

    void draggingTheSliderSeeks()
    {
        WindowRig rig;
        auto *slider = rig.find<QFrame>("SeekBarSlider");
        auto *track = rig.find<QFrame>("SeekBar1");
        // Nothing open yet: the device's error, and no seek.
        rig.mouse(slider, QEvent::MouseButtonPress, 3);
        rig.mouse(slider, QEvent::MouseButtonRelease, 3);
        QCOMPARE(rig.messages(), QStringList{ManualPlayer::notOpenMessage()});

        rig.toChoose = kThree;
        rig.click("BitBtn7");
        rig.click("BitBtn3");
        rig.mouse(slider, QEvent::MouseButtonPress, 3);
        rig.mouse(slider, QEvent::MouseMove, 103); // 100 pixels to the right
        QCOMPARE(slider->x(), track->x() + 100);
        // The progress does not move the slider while it is held.
        rig.component().tick();
        QCOMPARE(slider->x(), track->x() + 100);
        rig.mouse(slider, QEvent::MouseButtonRelease, 3);
        // 100 of 491 pixels on a 200000 length: 200000 / 491 × 100 ≈ 40733.1, which gives the
        // 40733 that is sent. After the seek the track keeps playing.
        QCOMPARE(rig.player().calls.filter(QStringLiteral("seek")),
                 QStringList{QStringLiteral("seek 40733")}); // 200000 / 491 * 100
        QCOMPARE(rig.component().state(), State::Playing);
        QCOMPARE(rig.player().mode(), MediaDevice::Mode::Playing);

        // Held beyond the end of the track it stays on the track.
        rig.mouse(slider, QEvent::MouseButtonPress, 3);
        // Moving far past the end stops the slider at the track's right edge, and releasing it
        // there seeks to the full length, 200000.
        rig.mouse(slider, QEvent::MouseMove, 900);
        QCOMPARE(slider->x(), track->x() + track->width());
        rig.mouse(slider, QEvent::MouseButtonRelease, 3);
        QCOMPARE(rig.player().calls.filter(QStringLiteral("seek")).last(),
                 QStringLiteral("seek 200000"));
    }

    void recordWithThePromptsDefaults()
    {
        WindowRig rig;
        const QString music = QDir::homePath() + QStringLiteral("/Music");
        // Music is removed first. The prompt must still offer it as the second place and select
        // it, with music1.wav as the name.
        QDir(music).removeRecursively();
        QStringList offered;
        whileModal([&] { rig.action("menuRecordStart")->trigger(); },
                   [&](QWidget *prompt) {
                       auto *folders = prompt->findChild<QComboBox *>();
                       for (int i = 0; i < folders->count(); ++i)
                           offered << folders->itemText(i);
                       QCOMPARE(prompt->windowTitle(), QStringLiteral("录音保存文件提示"));
                       QCOMPARE(folders->currentIndex(), 1);
                       QCOMPARE(prompt->findChild<QLineEdit *>()->text(),
                                QStringLiteral("music1.wav"));
                       static_cast<QDialog *>(prompt)->accept();
                   });
        QCOMPARE(offered.mid(0, 2), QStringList({QDir::homePath(), music}));
        const QString file = music + QStringLiteral("/music1.wav");
        QVERIFY(rig.component().recording());
        QCOMPARE(rig.component().recordingPath(), file);
        QCOMPARE(QFileInfo(rig.recorder().fileName()).absolutePath(), music);
        // The recording format is fixed at 11025 Hz, one channel, 16 bits.
        QCOMPARE(rig.recorder().recordFormat.sampleRate, 11025);
        QCOMPARE(rig.recorder().recordFormat.channels, 1);
        QCOMPARE(rig.recorder().recordFormat.bitsPerSample, 16);
        auto *image = rig.find<QLabel>("ImgRecord");
        QVERIFY(!image->isHidden() && !rig.find<QLabel>("LabRecord")->isHidden());

        // The animation changes its picture on every tick of Timer1.
        rig.window->timer1Timer();
        // Three ticks give picture one, picture two, then picture one again, so the animation
        // alternates two pictures.
        const QImage first = image->pixmap().toImage();
        rig.window->timer1Timer();
        const QImage second = image->pixmap().toImage();
        rig.window->timer1Timer();
        QVERIFY(first != second);
        QCOMPARE(image->pixmap().toImage(), first);

        rig.action("menuRecordStop")->trigger();
        QVERIFY(!rig.component().recording());
        QVERIFY(image->isHidden());
        QCOMPARE(rig.messages(), QStringList{QStringLiteral("录音文件保存到：") + file});

        QVERIFY(QFileInfo(file).size() > 44);

        // Stop again: nothing is recording, and no second message about a file.
        rig.action("menuRecordStop")->trigger();
        // The first stop gave the saved-file message, so the second adds only the not-recording
        // message. Nothing reaches the failure log.
        QCOMPARE(rig.messages().last(), ManualPlayer::notRecordingMessage());
        QCOMPARE(rig.messages().size(), 2);
        QVERIFY(rig.logged.isEmpty());
    }

    // A recording that cannot start or breaks off says so in Chinese, once, with what was
    // kept; the as-run log gets "录音失败" with the device's own words; "停止" afterwards says
    // only that nothing records.
    void recordingThatFailsIsReported_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("message");
        // The "start" row makes the fake refuse to record. "break" breaks off after some sound,
        // and "close" closes the device without any report.
        QTest::newRow("no sound input") << "start"
                                        << "没有可用的录音设备，录音没有开始";
        QTest::newRow("input goes away after sound")
            << "break"
            << "录音中断：录音设备出错或被拔出。已录下的 1 秒保存在：";
        QTest::newRow("input ends without a word")
            << "close"
            << "录音失败：没有可用的录音设备。没有保存录音文件。";
    }
    void recordingThatFailsIsReported()
    {
        QFETCH(QString, how);
        QFETCH(QString, message);
        QTemporaryDir dir;
        WindowRig rig;
        // The temporary folder is the second place, which the prompt selects, so the kept or
        // intended file is music1.wav inside it.
        rig.places = [&] { return QStringList{QDir::homePath(), dir.path()}; };
        rig.recorder().failRecording = how == QLatin1String("start");
        whileModal([&] { rig.action("menuRecordStart")->trigger(); },
                   [](QWidget *prompt) { static_cast<QDialog *>(prompt)->accept(); });
        const QString words = QStringLiteral("Could not open device. (../gstopenalsrc.c(508))");
        if (how == QLatin1String("break")) {
            // Counted in bytes, 22050 at 11025 Hz with two bytes per mono sample is one second,
            // matching the "1 秒" in the message.
            rig.recorder().breakOffRecording(22050, words);
        } else if (how == QLatin1String("close")) {
            rig.recorder().close();
            rig.window->timer1Timer(); // the next tick of the animation notices
        }
        QVERIFY(!rig.component().recording());
        QVERIFY(rig.find<QLabel>("ImgRecord")->isHidden());
        QVERIFY(rig.find<QLabel>("LabRecord")->isHidden());
        QCOMPARE(rig.messages().size(), 1);
        QVERIFY2(rig.messages().first().startsWith(message), qPrintable(rig.messages().first()));
        // The device's own words go only to the log, never into the Chinese message. Each failure
        // is shown once and logged once.
        QVERIFY(!rig.messages().first().contains(QLatin1String("Could not")));
        QCOMPARE(rig.logged.size(), 1);
        const QString file = dir.filePath(QStringLiteral("music1.wav"));
        QVERIFY2(rig.logged.first().startsWith(file + QStringLiteral("|录音失败：")),
                 qPrintable(rig.logged.first()));
        if (how == QLatin1String("break"))
            QVERIFY(rig.logged.first().contains(words));

        // A further tick must not repeat the message. Stop then adds only the not-recording
        // message, and the log stays at one entry.
        rig.window->timer1Timer(); // said once
        rig.action("menuRecordStop")->trigger();
        QCOMPARE(rig.messages().size(), 2);
        QCOMPARE(rig.messages().last(), ManualPlayer::notRecordingMessage());
        QCOMPARE(rig.logged.size(), 1);
    }

    void recordingPromptAnswers_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("cancelled") << false << ""
                                   << "music1.wav"
                                   << "";
        // A blank name and a folder that does not exist are refused like a cancel, so no record
        // call is made. Only the missing folder shows a message.
        QTest::newRow("no file name") << true << ""
                                      << " "
                                      << "";
        QTest::newRow("missing folder") << true << "/no/such/folder"
                                        << "a.wav"
                                        << "目录不存在";
    }
    void recordingPromptAnswers()
    {
        QFETCH(bool, accept);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, message);
        WindowRig rig;
        rig.places = [] { return QStringList{QDir::homePath(), QDir::tempPath()}; };
        whileModal([&] { rig.action("menuRecordStart")->trigger(); },
                   [&](QWidget *prompt) {
                       if (!folder.isEmpty())
                           prompt->findChild<QComboBox *>()->setEditText(folder);
                       prompt->findChild<QLineEdit *>()->setText(name);
                       accept ? static_cast<QDialog *>(prompt)->accept()
                              : static_cast<QDialog *>(prompt)->reject();
                   });
        QVERIFY(!rig.component().recording());
        QVERIFY(!rig.recorder().calls.contains(QStringLiteral("record")));
        QCOMPARE(rig.messages(), message.isEmpty() ? QStringList() : QStringList{message});
        QVERIFY(rig.find<QLabel>("ImgRecord")->isHidden());
    }

    // Closing stops what plays, and a recording in progress is finished and kept.
    void closingStopsAndKeepsTheRecording()
    {
        QTemporaryDir dir;
        WindowRig rig;
        rig.places = [&] { return QStringList{QDir::homePath(), dir.path()}; };
        rig.toChoose = kThree;
        rig.click("BitBtn7");
        rig.click("BitBtn3");
        whileModal([&] { rig.action("menuRecordStart")->trigger(); },
                   [](QWidget *prompt) { static_cast<QDialog *>(prompt)->accept(); });
        QVERIFY(rig.component().recording());
        // Exit stops the player and makes the recorder save under its own file name. That gives
        // one saved-file message for the file in the chosen place.
        rig.action("menuExit")->trigger();
        QVERIFY(!rig.window->isVisible());
        QCOMPARE(rig.component().state(), State::Stopped);
        QCOMPARE(rig.player().mode(), MediaDevice::Mode::Stopped);
        const QString file = dir.filePath(QStringLiteral("music1.wav"));
        QVERIFY(rig.recorder().calls.contains(QStringLiteral("save ") + rig.recorder().fileName()));
        QCOMPARE(rig.messages(), QStringList{QStringLiteral("录音文件保存到：") + file});
        QVERIFY(QFileInfo(file).size() > 44);
    }

    void aTrackThatCannotStartIsReported()
    {
        WindowRig rig;
        rig.toChoose = kThree;
        rig.click("BitBtn7");
        // Opening b fails. The tick at a's full length ends a and tries b, which yields one
        // message with b's native path and leaves the player stopped.
        rig.player().failingOpen << kThree.at(1);
        rig.click("BitBtn3");
        rig.player().position = 200000;
        rig.component().tick(); // a ends, b cannot start
        QCOMPARE(rig.messages().size(), 1);
        QCOMPARE(rig.messages().first(), QStringLiteral("无法播放文件：文件不存在\n") +
                                             QDir::toNativeSeparators(kThree.at(1)));
        QCOMPARE(rig.component().state(), State::Stopped);
    }
};

QTEST_MAIN(TestManualPlayerWindow)
#include "tst_manualplayerwindow.moc"
