// Sources checked before air: what a check finds on disk and on the network, and when the
// checks run (every programme to come at the build of the day, each again ten minutes before
// its start), off the window's thread, logged as "check" lines.
#include "FakeClock.h"
#include "TestDb.h"
#include "TodayStores.h"

#include "FakeMedia.h"
#include "FakePrompts.h"
#include "events/EventHub.h"
#include "onair/PreAirCheck.h"
#include "onair/ProgrammeStates.h"
#include "onair/SourceCheck.h"
#include "playback/PlayList.h"
#include "playback/SourceLoader.h"
#include "ports/StreamProbe.h"
#include "scheduler/AsRunLog.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <QtTest>

#include <atomic>

using namespace belvox;
using namespace belvox::test;

namespace {

const QDate kMonday(2026, 12, 14);

// Ten frames of MPEG-1 Layer III, 128 kbit/s: enough for the length reader.
QByteArray mp3Bytes()
{
    QByteArray frame("\xFF\xFB\x90\x00", 4);
    frame += QByteArray(417 - 4, '\x55');
    return frame.repeated(10);
}

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Answers for every address as told, and notes on which thread it was asked.
class FakeStreamProbe final : public StreamProbe
{
public:
    Result<void> probe(const QString &url, int timeoutMs) override
    {
        QMutexLocker lock(&mutex);
        asked << url;
        timeouts << timeoutMs;
        onWindowThread = onWindowThread || QThread::currentThread() == qApp->thread();
        if (dead.contains(url))
            return Failure{QStringLiteral("Connection refused")};
        if (url.endsWith(QStringLiteral("/silent")))
            return Failure{noAnswer()};
        return {};
    }
    QMutex mutex;
    QStringList asked;
    QList<int> timeouts;
    QStringList dead;
    bool onWindowThread = false;
};

struct Folder
{
    Folder()
    {
        write(path("good.mp3"), mp3Bytes());
        write(path("good.wav"),
              QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + QByteArray(40, '\0'));
        write(path("good.mid"), QByteArray("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60", 14));
        write(path("empty.mp3"), {});
        write(path("text.mp3"), QByteArray("no audio here\n").repeated(100));
        write(path("text.wav"), QByteArray("no audio here\n").repeated(100));
        write(path("photo.jpg"), QByteArray("\xFF\xD8\xFF\xE0", 4));
        write(path("music/deep/tune.MID"), QByteArray("MThd\x00\x00\x00\x06", 8));
        write(path("notes/readme.txt"), "text");
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

class TestPreAirCheck : public QObject
{
    Q_OBJECT
private slots:
    void sources_data();
    void sources();
    void checksOnBuildAndTenMinutesBefore();
};

void TestPreAirCheck::sources_data()
{
    QTest::addColumn<SourceKind>("kind");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("songs");
    QTest::addColumn<QString>("problem"); // the start of it; empty: passes
    QTest::newRow("mp3") << SourceKind::File << "good.mp3" << QStringList() << "";
    QTest::newRow("wav") << SourceKind::File << "good.wav" << QStringList() << "";
    QTest::newRow("midi") << SourceKind::File << "good.mid" << QStringList() << "";
    QTest::newRow("missing file") << SourceKind::File << "gone.mp3" << QStringList()
                                  << "文件不存在";
    QTest::newRow("empty file") << SourceKind::File << "empty.mp3" << QStringList() << "文件是空的";
    QTest::newRow("text named mp3")
        << SourceKind::File << "text.mp3" << QStringList() << "文件内容不是 MP3 音频";
    QTest::newRow("text named wav")
        << SourceKind::File << "text.wav" << QStringList() << "文件内容不是 WAV 音频";
    QTest::newRow("picture") << SourceKind::File << "photo.jpg" << QStringList()
                             << "文件类型无法播放";
    QTest::newRow("a folder given as a file")
        << SourceKind::File << "music" << QStringList() << "不是一个文件";
    QTest::newRow("folder, audio deep down")
        << SourceKind::Folder << "music" << QStringList() << "";
    QTest::newRow("folder without audio")
        << SourceKind::Folder << "notes" << QStringList() << "文件夹中没有可播放的文件";
    QTest::newRow("missing folder")
        << SourceKind::Folder << "nowhere" << QStringList() << "文件夹不存在";
    QTest::newRow("song list") << SourceKind::SongList << "早操"
                               << QStringList{"good.mp3", "good.mid"} << "";
    QTest::newRow("song list with a song gone")
        << SourceKind::SongList << "早操" << QStringList{"good.mp3", "gone.mp3", "gone.wav"}
        << "歌曲列表「早操」中有 2 首歌曲不存在";
    QTest::newRow("empty song list")
        << SourceKind::SongList << "早操" << QStringList() << "歌曲列表「早操」是空的";
    QTest::newRow("stream that answers")
        << SourceKind::Broadcast << "http://127.0.0.1:9/ok" << QStringList() << "";
    QTest::newRow("dead stream") << SourceKind::Broadcast << "http://127.0.0.1:9/dead"
                                 << QStringList() << "网络广播不能播放：Connection refused";
    QTest::newRow("silent stream") << SourceKind::Broadcast << "http://127.0.0.1:9/silent"
                                   << QStringList() << "网络广播在 5 秒内没有应答";
}

void TestPreAirCheck::sources()
{
    QFETCH(SourceKind, kind);
    QFETCH(QString, source);
    QFETCH(QStringList, songs);
    QFETCH(QString, problem);
    Folder folder;
    FakeStreamProbe probe;
    probe.dead << QStringLiteral("http://127.0.0.1:9/dead");
    SourceToCheck s{
        kind, source, kind == SourceKind::Broadcast ? source : folder.path(source), {}, {}};
    for (const QString &song : songs)
        s.songs << folder.path(song);
    const Result<void> outcome = checkSource(s, &probe);
    if (problem.isEmpty())
        QVERIFY2(outcome.ok(), qPrintable(outcome.error()));
    else
        QVERIFY2(!outcome && outcome.error().startsWith(problem), qPrintable(outcome.error()));
    if (kind == SourceKind::Broadcast)
        QCOMPARE(probe.timeouts, QList<int>{5000});
}

// The day is built at 07:00: every programme still to come is checked at once (a song list's
// songs read from the database here, the files and the stream looked at on worker threads);
// each one is checked again ten minutes before it starts, and the log says what was found.
void TestPreAirCheck::checksOnBuildAndTenMinutesBefore()
{
    struct Rig : TodayStores
    {
        TestFolder folder;
        FakeClock clock{QDateTime(kMonday, QTime(7, 0))};
        FakePrompts prompts;
        FakeUrlPlayer url;
        PlayList list{PlayList::defaultFilePath(folder.path())};
        SourceLoader loader{folder.path(), list, songLists, url, prompts};
        EventHub events{clock};
        AsRunLog log{folder.path(), clock};
        FakeStreamProbe probe;
    } rig;
    rig.log.follow(rig.events);
    QVERIFY(rig.db.open(rig.folder.path()));
    write(rig.folder.filePath("bells/ring.mp3"), mp3Bytes());
    write(rig.folder.filePath("bells/later.mp3"), mp3Bytes());
    rig.folder.exec(
        "insert into b_gqlbmxbak(wjpath,wjmc,lbmc,zsc) values('bells/ring.mp3',"
        "'ring.mp3','早操','00:00:10'),('bells/gone.mp3','gone.mp3','早操','00:00:10')");
    const QString t = QStringLiteral("作息");
    rig.folder.setAllDays(t);
    rig.folder.addProgramme(t, "passed", QTime(6, 0), QTime(6, 10), "1", "bells/none.mp3");
    rig.folder.addProgramme(t, "bell", QTime(7, 5), QTime(7, 6), "1", "bells/ring.mp3");
    rig.folder.addProgramme(t, "morning", QTime(8, 0), QTime(8, 20), "2", "早操");
    rig.folder.addProgramme(t, "news", QTime(9, 0), QTime(9, 30), "4", "http://x/dead");
    rig.folder.addProgramme(t, "later", QTime(10, 0), QTime(10, 5), "1", "bells/later.mp3");
    rig.probe.dead << QStringLiteral("http://x/dead");

    PreAirCheck check({rig.clock, rig.today, rig.songLists, rig.loader, &rig.probe, rig.events});
    QSignalSpy checked(&check, &PreAirCheck::checked);
    QVERIFY(rig.today.rebuild(kMonday, rig.clock.timeOfDay()));
    QTRY_VERIFY(!check.isBusy());
    QCOMPARE(checked.count(), 1);
    auto checkLines = [&] {
        QStringList out;
        for (const AsRunEntry &e : rig.log.readDay(kMonday)) {
            if (e.event == QLatin1String("check"))
                out << e.programme + QLatin1Char(' ') +
                           e.detail.section(QStringLiteral("："), 0, 1);
        }
        return out;
    };
    // The passed programme is not checked; the ones that pass leave no line. The checks run
    // side by side: their lines come in the order they finish.
    QStringList first = checkLines();
    first.sort();
    QCOMPARE(first, (QStringList{"morning 未通过：歌曲列表「早操」中有 1 首歌曲不存在，如",
                                 "news 未通过：网络广播不能播放"}));
    QVERIFY(!rig.probe.onWindowThread);
    QCOMPARE(rig.probe.asked, QStringList{"http://x/dead"});
    QVERIFY(check.problemOf(rig.today.rows().at(1)).isEmpty());

    // 08:49:59: nothing is due for its check before air; 08:50: the stream is, and still dead.
    rig.clock.setTime(QTime(8, 49, 59));
    check.checkDue();
    QTRY_VERIFY(!check.isBusy());
    QCOMPARE(checkLines().size(), 2);
    rig.clock.setTime(QTime(8, 50));
    check.checkDue();
    QTRY_VERIFY(!check.isBusy());
    QCOMPARE(checkLines().size(), 3);
    QCOMPARE(checkLines().last(), QStringLiteral("news 未通过：网络广播不能播放"));
    // A file that goes away after the build is found ten minutes before its programme.
    QVERIFY(QFile::remove(rig.folder.filePath("bells/later.mp3")));
    rig.clock.setTime(QTime(9, 50));
    check.checkDue();
    QTRY_VERIFY(!check.isBusy());
    QCOMPARE(checkLines().size(), 4);
    QCOMPARE(checkLines().last(), QStringLiteral("later 未通过：文件不存在"));
    // Checked once before air: no more.
    check.checkDue();
    QTRY_VERIFY(!check.isBusy());
    QCOMPARE(checkLines().size(), 4);

    // Mended, and the day built again: the line that says it passes.
    write(rig.folder.filePath("bells/later.mp3"), mp3Bytes());
    QVERIFY(rig.today.rebuild(kMonday, rig.clock.timeOfDay()));
    QTRY_VERIFY(!check.isBusy());
    QCOMPARE(checkLines().last(), QStringLiteral("later ") + checkPassedText());
}

QTEST_GUILESS_MAIN(TestPreAirCheck)
#include "tst_preaircheck.moc"
