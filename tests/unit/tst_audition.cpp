// "试听" from the editors: a programme's first item heard for a few seconds at its volume on a
// device of its own, refused with a reason when it cannot be heard or something else sounds,
// and ended by a programme's start; today's schedule is not touched.
#include "FakePorts.h"
#include "TestDb.h"

#include "common/VolumeScale.h"
#include "playback/ProgrammeAudition.h"
#include "playback/VolumeControl.h"
#include "store/Programme.h"
#include "store/Settings.h"
#include "store/TodaySchedule.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace belvox;
using namespace belvox::test;

namespace {

// Makes the parent directories, then writes three bytes so the file exists and is not empty. If
// the open fails, nothing is written and no error is raised, so a later test fails where it
// expects the file.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("ID3");
}

// Sets up one program folder whose days all use timetable T1, holding a single programme from 8:00
// to 8:00:30 at volume 40. The fake clock starts at 7:00, so nothing is on air until a test moves
// the clock and ticks the scheduler.
struct Rig
{
    Rig() : fakes(QDateTime(QDate(2026, 12, 14), QTime(7, 0)))
    {
        folder.setAllDays("T1");
        touch(folder.filePath("bells/ring.mp3"));
        touch(folder.filePath("march/only.wav"));
        // A non-sound file beside only.wav, so the folder case must pick the sound file and not
        // just the first entry.
        touch(folder.filePath("march/notes.txt"));
        folder.addProgramme("T1", "上课铃", QTime(8, 0), QTime(8, 0, 30), "1",
                            folder.filePath("bells/ring.mp3"), 40);
    }
    // The settings file is written before ProgramAssembly is built, so it is already there when
    // the program starts.
    void start()
    {
        QFile ini(Settings::iniPath(folder.path()));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[judge]\nstrrqr=2026-12-13\n");
        ini.close();
        program = std::make_unique<ProgramAssembly>(folder.path(), fakes.ports());
        QVERIFY(startProgram(*program));
        // A 200 ms audition ends well inside the QTRY timeout, so tests can wait for finished.
        program->audition().setLengthMs(200);
    }
    // The device the audition plays on: made by the program after playback's own.
    FakeMediaDevice *auditionDevice() const
    {
        // Relies on the order in which devices are made: the first is playback's and any later one
        // is the audition's. It returns nullptr when no audition device was ever made, as can
        // happen on a refusal.
        return fakes.devices.size() > 1 ? fakes.devices.last() : nullptr;
    }
    // Converts a percent through the same VolumeScale and VolumeControl the program uses, so
    // comparisons are made in device level words rather than percents.
    quint32 levelFor(double percent)
    {
        return program->playback().volume().levelWordFor(VolumeScale::positionForPercent(percent));
    }
    QStringList notices() const
    {
        QStringList texts;
        for (const auto &s : fakes.prompts.shown)
            texts << s.text;
        return texts;
    }

    TestFolder folder;
    FakePorts fakes;
    std::unique_ptr<ProgramAssembly> program;
};

// The programme starts at 9:00, clear of the 8:00 programme in Rig, so no overlap with the
// schedule comes into play.
Programme programme(SourceKind kind, const QString &source, double volume)
{
    Programme p;
    p.name = QStringLiteral("试听的节目");
    p.kind = kind;
    p.source = source;
    p.volume = volume;
    p.start = QTime(9, 0);
    p.end = QTime(9, 1);
    return p;
}

} // namespace

class TestAudition : public QObject
{
    Q_OBJECT
private slots:
    void playsTheFirstItemAtItsVolumeAndPutsTheLevelBack_data();
    void playsTheFirstItemAtItsVolumeAndPutsTheLevelBack();
    void refusesWhatCannotBeHeard_data();
    void refusesWhatCannotBeHeard();
    void refusedWhileAProgrammeIsOnAir();
    void aProgrammeStartEndsItAndKeepsItsLevel();
};

// A leading '@' means the source is made absolute under the test folder; without it the path is
// passed on as written. "heard" is always relative to the folder.
void TestAudition::playsTheFirstItemAtItsVolumeAndPutsTheLevelBack_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("source"); // relative to the program folder
    QTest::addColumn<QString>("heard");
    QTest::addColumn<double>("volume");
    QTest::newRow("file, absolute") << int(SourceKind::File) << "@bells/ring.mp3"
                                    << "bells/ring.mp3" << 60.0;
    QTest::newRow("file, relative to the folder") << int(SourceKind::File) << "bells/ring.mp3"
                                                  << "bells/ring.mp3" << 25.0;
    QTest::newRow("folder: its sound file") << int(SourceKind::Folder) << "@march"
                                            << "march/only.wav" << 100.0;
    QTest::newRow("volume above 100 of an old row is heard at 100")
        << int(SourceKind::File) << "@bells/ring.mp3"
        << "bells/ring.mp3" << 500.0;
}

void TestAudition::playsTheFirstItemAtItsVolumeAndPutsTheLevelBack()
{
    QFETCH(int, kind);
    QFETCH(QString, source);
    QFETCH(QString, heard);
    QFETCH(double, volume);
    Rig rig;
    rig.start();
    if (source.startsWith('@'))
        source = rig.folder.filePath(source.mid(1));
    // Taken after start(), so this is the level the program set for itself, which the audition
    // must put back when it ends.
    const quint32 before = rig.fakes.volume.levelWord();
    const int rowsBefore = int(rig.program->today().rows().size());
    ProgrammeAudition &audition = rig.program->audition();
    QSignalSpy finished(&audition, &ProgrammeAudition::finished);

    QVERIFY(audition.play(programme(SourceKind(kind), source, volume)));
    QTRY_VERIFY(audition.playing()); // a folder is searched first
    FakeMediaDevice *device = rig.auditionDevice();
    QVERIFY(device);
    QVERIFY(device != rig.fakes.device); // never playback's own device
    QCOMPARE(QDir::cleanPath(device->openedFile), rig.folder.filePath(heard));
    QCOMPARE(device->mode(), MediaDevice::Mode::Playing);
    // Expects the programme's volume clipped to 100: the 500 row expects the level for 100.
    QCOMPARE(rig.fakes.volume.levelWord(), rig.levelFor(qMin(volume, 100.0)));
    QVERIFY(rig.notices().isEmpty());

    // The 200 ms length runs out, finished fires once, and the level goes back to the value saved
    // before the audition.
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!audition.playing());
    QVERIFY(device->mode() != MediaDevice::Mode::Playing);
    QCOMPARE(rig.fakes.volume.levelWord(), before);
    // Today's schedule and the play list are as they were.
    QCOMPARE(int(rig.program->today().rows().size()), rowsBefore);
    QVERIFY(rig.program->today().rows().first().stillToPlay());
    // Playback's own device never received a call naming the auditioned file.
    QVERIFY(rig.fakes.device->calls.filter(QStringLiteral("ring.mp3")).isEmpty());
}

void TestAudition::refusesWhatCannotBeHeard_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("told");
    QTest::newRow("missing file") << int(SourceKind::File) << "@bells/gone.mp3"
                                  << "没有可以播放的文件";
    QTest::newRow("folder without sound") << int(SourceKind::Folder) << "@bells/none"
                                          << "没有可以播放的文件";
    QTest::newRow("no source yet") << int(SourceKind::File) << ""
                                   << "还没有音源";
    QTest::newRow("stream") << int(SourceKind::Broadcast) << "http://127.0.0.1:1/live"
                            << "网络广播不能在这里试听";
}

void TestAudition::refusesWhatCannotBeHeard()
{
    QFETCH(int, kind);
    QFETCH(QString, source);
    QFETCH(QString, told);
    Rig rig;
    rig.start();
    // An empty folder, so the "folder without sound" row finds nothing to play.
    QDir().mkpath(rig.folder.filePath("bells/none"));
    if (source.startsWith('@'))
        source = rig.folder.filePath(source.mid(1));
    const quint32 before = rig.fakes.volume.levelWord();
    ProgrammeAudition &audition = rig.program->audition();

    // The return value is not checked here, because a folder is refused only after its search, not
    // by play() itself.
    audition.play(programme(SourceKind(kind), source, 50));
    QTRY_COMPARE(rig.notices().size(), 1); // a folder tells once its search is done
    QVERIFY2(rig.notices().first().contains(told), qPrintable(rig.notices().first()));
    QVERIFY(!audition.playing());
    QCOMPARE(rig.fakes.volume.levelWord(), before);
    // A refusal may come before any device is made; if one was made, it must never have been told
    // to play.
    if (FakeMediaDevice *device = rig.auditionDevice())
        QVERIFY(!device->calls.contains(QStringLiteral("play")));
}

void TestAudition::refusedWhileAProgrammeIsOnAir()
{
    Rig rig;
    rig.start();
    // One second after the 8:00 programme starts; the tick puts it on air.
    rig.fakes.clock.setTime(QTime(8, 0, 1));
    rig.program->scheduler().startTick();
    QVERIFY(rig.program->scheduler().running());

    // Refused at once, with a notice naming the programme that is on air.
    QVERIFY(!rig.program->audition().play(
        programme(SourceKind::File, rig.folder.filePath("bells/ring.mp3"), 50)));
    QCOMPARE(rig.notices().size(), 1);
    QVERIFY2(rig.notices().first().contains(QStringLiteral("上课铃")),
             qPrintable(rig.notices().first()));
    QVERIFY(!rig.program->audition().playing());
}

void TestAudition::aProgrammeStartEndsItAndKeepsItsLevel()
{
    Rig rig;
    rig.start();
    ProgrammeAudition &audition = rig.program->audition();
    // Sixty seconds keeps the audition playing when the programme starts, so it is the start that
    // ends it, not its own length.
    audition.setLengthMs(60000);
    QVERIFY(audition.play(programme(SourceKind::File, rig.folder.filePath("march/only.wav"), 90)));
    QVERIFY(audition.playing());
    FakeMediaDevice *device = rig.auditionDevice();
    QVERIFY(device);

    rig.fakes.clock.setTime(QTime(8, 0, 1));
    rig.program->scheduler().startTick();
    QVERIFY(rig.program->scheduler().running());
    QVERIFY(!audition.playing());
    QVERIFY(device->mode() != MediaDevice::Mode::Playing);
    // The bell's own volume (40), not the audition's nor the one from before.
    QCOMPARE(rig.fakes.volume.levelWord(), rig.levelFor(40));
}

QTEST_GUILESS_MAIN(TestAudition)
#include "tst_audition.moc"
