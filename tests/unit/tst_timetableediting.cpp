// The timetables as the editors write them (copying a timetable, saving a programme, both in
// one transaction) on both engines, the rules of the programme dialog, and the length of a
// folder source.
#include "FakeLengthProbe.h"
#include "TestDb.h"
#include "TimetableRows.h"

#include "editors/FolderLengths.h"
#include "editors/ProgrammeRules.h"
#include "editors/TimetableCheck.h"
#include "store/Database.h"
#include "store/Holidays.h"
#include "store/SongLists.h"
#include "store/Timetables.h"
#include "store/WeeklyPlan.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

// Two timetables: "A" with a played folder programme at an odd volume and a stream, "B" with
// two programmes of its own.
struct Store
{
    // Every row is written through the TestFolder before the Database is opened. Each test
    // therefore starts from the same two timetables: A holds "second" at 07:00 and "first" at
    // 08:00, and B holds "old one" at 09:00 and "first" at 10:00.
    explicit Store(Engine engine) : folder(engine)
    {
        // The volume of 55.6 shows how a copy treats a fractional volume: kCopiesOfA stores 56
        // where the original in kA keeps 55.6.
        folder.addProgramme("A", "first", QTime(8, 0), QTime(8, 10), "3", "/m/folder", 55.6,
                            "随机播放");
        // No volume or play mode is given here, so the row takes the helper's defaults, which
        // appear in kA as 100 and 顺序播放.
        folder.addProgramme("A", "second", QTime(7, 0), QTime(7, 5), "4", "http://r/x");
        // This runs before B's rows are added, so it marks only A's "first" as played. B's row of
        // the same name keeps the unplayed status that kB expects.
        folder.exec("update b_sjb set bfzt='已播放' where jmmc='first'");
        folder.addProgramme("B", "old one", QTime(9, 0), QTime(9, 1));
        folder.addProgramme("B", "first", QTime(10, 0), QTime(10, 1));
        // The result of opening is kept rather than checked here, so each test asserts it with
        // QVERIFY(store.opened) before using the stores.
        opened = folder.open(db).ok();
    }

    // A timetable's rows in start order: "name start end status kind volume mode source".
    QStringList rows(const QString &timetable) const
    {
        // The column list fixes the field order of each space-joined row string, so it must match
        // the order of the expected lists kA, kB and kCopiesOfA.
        return timetableRows(db.connection(), timetable,
                             "jmmc,kssj,jssj,bfzt,wjbz,yldx,bffs,wjpath", ' ');
    }
    // The iids come back in ascending order, so two lists can be compared directly to show that a
    // target kept its rows or received new ones.
    QList<int> iids(const QString &timetable) const
    {
        QSqlQuery q(db.connection());
        q.prepare("select iid from b_sjb where sjmc=? order by iid");
        q.addBindValue(timetable);
        q.exec();
        QList<int> out;
        while (q.next())
            out << q.value(0).toInt();
        return out;
    }
    // Every insert into the timetables fails from now on.
    void refuseInserts() { folder.refuseInserts("b_sjb", "the disk is full"); }

    TestFolder folder;
    Database db;
    Timetables timetables{db};
    bool opened = false;
};

// A copy is written with the unplayed status and a volume rounded from 55.6 to 56, even though the
// source row is played. Kind, mode and source pass through unchanged.
const QStringList kCopiesOfA = {
    "second 07:00:00 07:05:00 未播放 4 100 顺序播放 http://r/x",
    "first 08:00:00 08:10:00 未播放 3 56 随机播放 /m/folder",
};
const QStringList kA = {
    "second 07:00:00 07:05:00 未播放 4 100 顺序播放 http://r/x",
    "first 08:00:00 08:10:00 已播放 3 55.6 随机播放 /m/folder",
};
// Both rows show the defaults of addProgramme when only a name and times are given: kind 1, volume
// 100, sequential mode and the source /nonexistent/a.mp3.
const QStringList kB = {
    "old one 09:00:00 09:01:00 未播放 1 100 顺序播放 /nonexistent/a.mp3",
    "first 10:00:00 10:01:00 未播放 1 100 顺序播放 /nonexistent/a.mp3",
};

// The parent folders are created first so that nested paths such as "sub/c.mp3" can be written.
// The file gets one byte. Because QVERIFY returns from this void helper on failure, the calling
// test can still go on after a failed write.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

} // namespace

// Each test slot below has a companion with the `_data` suffix that builds its table of rows, and
// QtTest pairs them by name. Most tables are built with newRowOnEachEngine, so each case runs once
// per database engine, and BELVOX_REQUIRE_ENGINE decides whether that engine can be used in this
// run.
class TestTimetableEditing : public QObject
{
    Q_OBJECT
private slots:
    void copyTimetable_data();
    void copyTimetable();
    void saveProgramme_data();
    void saveProgramme();
    void sourceKind_data();
    void sourceKind();
    void proposedEnd_data();
    void proposedEnd();
    void folderLength_data();
    void folderLength();
    void undoAfterRestart_data();
    void undoAfterRestart();
    void undoOfSeveralIsOneStep_data();
    void undoOfSeveralIsOneStep();
    void batchIsAllOrNothing_data();
    void batchIsAllOrNothing();
    void oldRowsLoadAndAreListed_data();
    void oldRowsLoadAndAreListed();
};

namespace {

// Every table the editors change, whole, iids included.
QString everything(const QSqlDatabase &db)
{
    // Every column of every row is dumped, one line per row with fields joined by '|', and "--"
    // closes each table. Comparing two dumps as strings therefore also catches changed iids and
    // rows moved between tables. Three of the four tables are read in iid order; x_sjbsz is read
    // without an ORDER BY.
    QString out;
    for (const char *sql :
         {"select * from b_sjb order by iid", "select * from b_gqlbmxbak order by iid",
          "select * from x_jrb order by iid", "select * from x_sjbsz"}) {
        QSqlQuery q(db);
        q.exec(QString::fromLatin1(sql));
        while (q.next()) {
            QStringList values;
            for (int i = 0; i < q.record().count(); ++i)
                values << q.value(i).toString();
            out += values.join('|') + '\n';
        }
        out += "--\n";
    }
    return out;
}

// The stores of one run of the program over a database.
struct Stores
{
    // All four stores share one Database, like one run of the program. undoAfterRestart builds one
    // set, lets it act, and then builds a second set over a reopened connection.
    explicit Stores(Database &db) : timetables(db), songLists(db), plan(db), holidays(db) {}
    Timetables timetables;
    SongLists songLists;
    WeeklyPlan plan;
    Holidays holidays;
};

// Each bell belongs to B, has a fixed 30-second window starting at `start`, and uses a file
// source. For example, bell("x", 12:00) ends at 12:00:30.
Programme bell(const QString &name, const QTime &start)
{
    Programme p;
    p.timetable = "B";
    p.name = name;
    p.start = start;
    p.end = start.addSecs(30);
    p.source = "/bells/bell.wav";
    p.duration = "00:00:26";
    p.volume = 90;
    p.playMode = PlayMode::Sequential;
    p.kind = SourceKind::File;
    return p;
}

// Two song lists are added ("/l/one.qv" with two songs, "/l/two.qv" with one), plus two holidays
// and a weekly plan. With these rows, the song-list and weekly-plan actions have something to
// delete or overwrite.
void addSongLists(TestFolder &folder)
{
    folder.exec("insert into b_gqlbmxbak(wjpath,wjmc,lbmc,zsc) "
                "values('/m/a.mp3','a.mp3','/l/one.qv','00:07:00')");
    folder.exec("insert into b_gqlbmxbak(wjpath,wjmc,lbmc,zsc) "
                "values('/m/b.mp3','b.mp3','/l/one.qv','00:07:00')");
    folder.exec("insert into b_gqlbmxbak(wjpath,wjmc,lbmc,zsc) "
                "values('/m/c.mp3','c.mp3','/l/two.qv','00:03:00')");
    folder.exec("insert into x_jrb(rq) values('2025-10-01 00:00:00')");
    folder.exec("insert into x_jrb(rq) values('2025-10-02 00:00:00')");
    folder.exec("update x_sjbsz set xq1='B',xq2='B',xq3='A'");
}

using Action = std::function<Result<void>(Stores &)>;

} // namespace

// The metatype declaration lets a std::function be stored in a QTest data column and read back
// with QFETCH.
Q_DECLARE_METATYPE(Action)

void TestTimetableEditing::undoAfterRestart_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("page");

    // The undo pages are stored in the table as ints and converted back to UndoLog::Page when the
    // test reads them.
    const int timetables = int(UndoLog::Page::Timetables);
    const int songs = int(UndoLog::Page::SongLists);
    const int week = int(UndoLog::Page::WeeklyPlan);
    // The helper reads the Result and takes its first element without checking either. It relies
    // on timetable B being readable and holding at least one programme.
    const auto firstOf = [](Stores &s, const QString &t) {
        return s.timetables.programmesOf(t)->first().iid;
    };
    newRowOnEachEngine("delete one", Action([=](Stores &s) {
                           return s.timetables.deleteProgramme(firstOf(s, "B"), "删除一条");
                       }),
                       timetables);
    newRowOnEachEngine("delete all", Action([](Stores &s) {
                           return s.timetables.deleteTimetable("B", "删除全部");
                       }),
                       timetables);
    // copyTimetable returns the number of rows copied, so its result is turned into a Result<void>
    // that carries the same error.
    newRowOnEachEngine("import over", Action([](Stores &s) -> Result<void> {
                           const Result<int> n = s.timetables.copyTimetable("A", "B", "导入");
                           return n ? Result<void>() : Failure{n.error()};
                       }),
                       timetables);
    newRowOnEachEngine("replace by name", Action([](Stores &s) {
                           return s.timetables.saveProgramme(bell("first", QTime(12, 0)),
                                                             Timetables::Replacing::SameName, 0,
                                                             "替换");
                       }),
                       timetables);
    newRowOnEachEngine("change", Action([=](Stores &s) {
                           return s.timetables.saveProgramme(bell("other", QTime(12, 0)),
                                                             Timetables::Replacing::Row,
                                                             firstOf(s, "B"), "修改");
                       }),
                       timetables);
    newRowOnEachEngine("batch add", Action([](Stores &s) {
                           return s.timetables.saveProgrammes(
                               {bell("first", QTime(13, 0)), bell("new", QTime(14, 0))},
                               "批量添加");
                       }),
                       timetables);
    newRowOnEachEngine("song list delete", Action([](Stores &s) {
                           return s.songLists.deleteList("/l/one.qv", "删除歌曲列表");
                       }),
                       songs);
    newRowOnEachEngine("song lists cleared",
                       Action([](Stores &s) { return s.songLists.deleteAllLists("清除全部"); }),
                       songs);
    newRowOnEachEngine("holiday delete", Action([](Stores &s) {
                           return s.holidays.remove(s.holidays.list()->first().iid, "删除节假日");
                       }),
                       week);
    // The plan is given seven timetable names, one per entry. This is the only row that should
    // report weekPlanChanged after the undo.
    newRowOnEachEngine("weekly plan save", Action([](Stores &s) {
                           return s.plan.save({"A", "A", "A", "A", "A", "无", "无"}, "保存");
                       }),
                       week);
}

// Each destructive action is recorded with it, survives a restart of the program, and its undo
// brings back every row as it was (iids too), in one step.
void TestTimetableEditing::undoAfterRestart()
{
    QFETCH(Engine, engine);
    QFETCH(Action, action);
    QFETCH(int, page);
    BELVOX_REQUIRE_ENGINE(engine);

    Store store(engine);
    QVERIFY(store.opened);
    addSongLists(store.folder);
    const QString before = everything(store.db.connection());
    {
        Stores run(store.db);
        const Result<void> done = action(run);
        QVERIFY2(done.ok(), qPrintable(done.error()));
    }
    // This check proves the action really changed a table. Without it, the final comparison
    // against `before` would pass even if nothing had been done.
    QVERIFY(everything(store.db.connection()) != before);
    store.db.close();

    // A fresh Database and a fresh set of stores see only what was saved on disk. Finding the
    // entry here shows that the undo log is stored, not held in memory.
    Database again;
    QVERIFY(store.folder.open(again).ok());
    Stores restarted(again);
    UndoLog &log = restarted.timetables.undoLog();
    const Result<QList<UndoLog::Entry>> entries = log.entries(UndoLog::Page(page));
    QVERIFY(entries.ok());
    QCOMPARE(entries->size(), 1);
    QVERIFY(!entries->first().description.isEmpty());
    const Result<UndoLog::Undone> undone =
        log.undoThrough(UndoLog::Page(page), entries->first().iid);
    QVERIFY2(undone.ok(), qPrintable(undone.error()));
    // Data tags carry the engine as a prefix ("sqlite: " or "postgresql: "), so the weekly-plan
    // row is matched by its full tag on each engine.
    QCOMPARE(undone->weekPlanChanged,
             QTest::currentDataTag() == QByteArray("sqlite: weekly plan save") ||
                 QTest::currentDataTag() == QByteArray("postgresql: weekly plan save"));
    QCOMPARE(everything(again.connection()), before);
    // An entry that has been undone is removed from its page, which leaves the page empty.
    QVERIFY(log.entries(UndoLog::Page(page))->isEmpty());
}

void TestTimetableEditing::undoOfSeveralIsOneStep_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<bool>("restoreFails");
    newRowOnEachEngine("three actions undone", false);
    newRowOnEachEngine("a refused restore undoes none", true);
}

// Undoing an older entry undoes every newer one of its page too, in one transaction: all of
// them, or (when the database refuses one) none, and the entries stay.
void TestTimetableEditing::undoOfSeveralIsOneStep()
{
    QFETCH(Engine, engine);
    QFETCH(bool, restoreFails);
    BELVOX_REQUIRE_ENGINE(engine);

    Store store(engine);
    QVERIFY(store.opened);
    const QString before = everything(store.db.connection());
    // The lowest iid in B belongs to "old one", so the first action deletes that row.
    QVERIFY(store.timetables.deleteProgramme(store.iids("B").first(), "one").ok());
    QVERIFY(store.timetables.copyTimetable("A", "B", "two").ok());
    QVERIFY(store.timetables.deleteTimetable("A", "three").ok());
    const QString after = everything(store.db.connection());
    UndoLog &log = store.timetables.undoLog();
    const QList<UndoLog::Entry> entries = *log.entries(UndoLog::Page::Timetables);
    // Entries come back newest first, so the last one is the oldest action, "one". Undoing through
    // it must also undo "two" and "three".
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.last().description, QString("one"));
    // Undoing a delete has to insert the deleted rows again. Refusing every insert at this point
    // makes the restore fail partway through.
    if (restoreFails)
        store.refuseInserts();
    const Result<UndoLog::Undone> undone =
        log.undoThrough(UndoLog::Page::Timetables, entries.last().iid);
    QCOMPARE(undone.ok(), !restoreFails);
    if (restoreFails) {
        // After the failure, the tables still match the state reached by the three actions, and
        // all three entries remain in the log. This shows that no part of the undo was kept.
        QCOMPARE(everything(store.db.connection()), after);
        QCOMPARE(log.entries(UndoLog::Page::Timetables)->size(), 3);
    } else {
        // The undone descriptions are reported newest first, in the order the three actions were
        // reversed.
        QCOMPARE(undone->descriptions, QStringList({"three", "two", "one"}));
        QCOMPARE(everything(store.db.connection()), before);
    }
}

void TestTimetableEditing::batchIsAllOrNothing_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<bool>("seventhRefused");
    newRowOnEachEngine("twelve written", false);
    newRowOnEachEngine("a failure in the middle writes nothing", true);
}

void TestTimetableEditing::batchIsAllOrNothing()
{
    QFETCH(Engine, engine);
    QFETCH(bool, seventhRefused);
    BELVOX_REQUIRE_ENGINE(engine);

    Store store(engine);
    QVERIFY(store.opened);
    if (seventhRefused) {
        // A trigger refuses only the row named 上课铃7, which is the seventh of the twelve bells. The
        // rows before it are inserted first, so the test can see whether they are rolled back.
        // SQLite does this with raise(abort); PostgreSQL needs a plpgsql function and a row
        // trigger.
        if (engine == Engine::SQLite) {
            store.folder.exec("create trigger refuse_seventh before insert on b_sjb when "
                              "new.jmmc = '上课铃7' begin select raise(abort, 'refused'); end");
        } else {
            store.folder.exec("create function refuse_seventh() returns trigger language plpgsql "
                              "as $$ begin if new.jmmc = '上课铃7' then raise exception 'refused'; "
                              "end if; return new; end $$");
            store.folder.exec("create trigger refuse_seventh before insert on b_sjb for each row "
                              "execute function refuse_seventh()");
        }
    }
    const QString before = everything(store.db.connection());
    QList<Programme> batch;
    // The bells start at 07:50 and then 08:50 and so on, one hour apart up to 18:50, so no two of
    // them share a start time.
    for (int i = 0; i < 12; ++i)
        batch << bell(QString("上课铃%1").arg(i + 1), QTime(7 + i, 50));
    const Result<void> written = store.timetables.saveProgrammes(batch, "批量添加");
    QCOMPARE(written.ok(), !seventhRefused);
    if (seventhRefused) {
        QCOMPARE(everything(store.db.connection()), before);
        // A refused batch also leaves no undo entry, so nothing can be undone for a write that
        // never happened.
        QVERIFY(store.timetables.undoLog().entries(UndoLog::Page::Timetables)->isEmpty());
    } else {
        // The batch adds rows to B and keeps its two existing programmes, giving 2 + 12 = 14 rows.
        QCOMPARE(store.rows("B").size(), kB.size() + 12);
    }
}

void TestTimetableEditing::oldRowsLoadAndAreListed_data()
{
    QTest::addColumn<Engine>("engine");
    newRowOnEachEngine("rows stored before the checks");
}

// Rows written before the dialog's checks (an end before the start, a volume of 500, a song
// list never saved) load as they are and "检查时间表" names each problem.
void TestTimetableEditing::oldRowsLoadAndAreListed()
{
    QFETCH(Engine, engine);
    BELVOX_REQUIRE_ENGINE(engine);

    Store store(engine);
    // The end 00:01:04 falls before the start 09:07. Because no source is given, the row gets the
    // default /nonexistent/a.mp3, which leads to the "file missing" problem below.
    store.folder.addProgramme("Old", "inverted", QTime(9, 7), QTime(0, 1, 4));
    store.folder.addProgramme("Old", "loud", QTime(10, 0), QTime(10, 5), "1", "/m/a.mp3", 500);
    store.folder.addProgramme("Old", "silent", QTime(10, 3), QTime(10, 8), "2", "/l/none.qv", 0);
    // The rows are read through a newly opened Database, so the loader meets them only as stored
    // data and not through the writer that added them.
    store.db.close();
    Database db;
    QVERIFY(store.folder.open(db).ok());
    Timetables timetables(db);
    const Result<QList<Programme>> rows = timetables.programmesOf("Old");
    QVERIFY(rows.ok());
    QCOMPARE(rows->size(), 3);
    QCOMPARE(rows->at(0).end, QTime(0, 1, 4));
    QCOMPARE(rows->at(1).volume, 500.0);

    TimetableCheckDeps deps;
    // Only /m/a.mp3 counts as an existing file and no path counts as a folder. So "inverted" gets
    // a missing-file problem, "loud" does not, and the song list of "silent" is checked as a song
    // list.
    deps.isFile = [](const QString &path) { return path == "/m/a.mp3"; };
    deps.isFolder = [](const QString &) { return false; };
    QStringList found;
    for (const TimetableProblem &p : checkTimetable(*rows, deps))
        found << p.programme + ": " + p.text;
    // loud runs from 10:00 to 10:05 and silent from 10:03 to 10:08, so each reports an overlap
    // naming the other. The expected list also fixes the order of the problems.
    QCOMPARE(found, QStringList({
                        "inverted: 结束时间00:01:04不在开始时间09:07:00之后，这个节目不会播放",
                        "inverted: 文件不存在：/nonexistent/a.mp3",
                        "loud: 与「silent」(10:03:00-10:08:00)时间重叠",
                        "loud: 音量500不在0到100之间",
                        "silent: 与「loud」(10:00:00-10:05:00)时间重叠",
                        "silent: 歌曲列表不存在(没有保存过)：/l/none.qv",
                        "silent: 音量为0，播放时没有声音",
                    }));
}

void TestTimetableEditing::copyTimetable_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("insertsFail");
    QTest::addColumn<int>("copied"); // -1: the copy fails
    QTest::addColumn<QStringList>("targetAfter");
    QTest::addColumn<QStringList>("sourceAfter");

    const QString a = "A", b = "B", c = "C";
    // The source is read before the target is emptied.
    newRowOnEachEngine("into itself", a, a, false, 2, kCopiesOfA, kCopiesOfA);
    newRowOnEachEngine("over another", a, b, false, 2, kCopiesOfA, kA);
    newRowOnEachEngine("names ignore letter case", QString("a"), b, false, 2, kCopiesOfA, kA);
    newRowOnEachEngine("into a new timetable", a, c, false, 2, kCopiesOfA, kA);
    newRowOnEachEngine("into itself in another letter case", a, QString("a"), false, 2, kCopiesOfA,
                       kCopiesOfA);
    // When the source has no programmes, 0 rows are copied and B is left as it was, with no rows
    // removed. The empty list shows that C never comes into existence.
    newRowOnEachEngine("from a timetable without programmes", c, b, false, 0, kB, QStringList());
    // A failing insert leaves B as it was, so the target's rows are not lost.
    newRowOnEachEngine("an insert fails", a, b, true, -1, kB, kA);
}

void TestTimetableEditing::copyTimetable()
{
    QFETCH(Engine, engine);
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, insertsFail);
    QFETCH(int, copied);
    QFETCH(QStringList, targetAfter);
    QFETCH(QStringList, sourceAfter);
    BELVOX_REQUIRE_ENGINE(engine);

    Store store(engine);
    QVERIFY(store.opened);
    if (insertsFail)
        store.refuseInserts();
    const QList<int> before = store.iids(target);
    const Result<int> result = store.timetables.copyTimetable(source, target);
    QCOMPARE(result.ok(), copied >= 0);
    if (copied >= 0)
        QCOMPARE(*result, copied);
    else
        QVERIFY(result.error().contains("the disk is full"));
    QCOMPARE(store.rows(target), targetAfter);
    // When the source and target are the same timetable (ignoring case), the source's rows were
    // already checked as the target's.
    if (source.compare(target, Qt::CaseInsensitive) != 0)
        QCOMPARE(store.rows(source), sourceAfter);
    // Copies are new rows; a target left alone keeps its own.
    const QList<int> after = store.iids(target);
    // After a real copy, every iid in the target is new. When nothing was copied or the copy
    // failed, the target keeps exactly its old iids, which shows that the failure was rolled back.
    if (copied > 0) {
        for (int iid : after)
            QVERIFY(!before.contains(iid));
    } else {
        QCOMPARE(after, before);
    }
}

void TestTimetableEditing::saveProgramme_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("byRow");
    QTest::addColumn<bool>("insertsFail");
    QTest::addColumn<QStringList>("bAfter");

    // The template shows the saved fields as the row helper prints them: kind 2 for a song list,
    // volume 80, the loop mode and the song-list source.
    const QString saved = "%1 11:00:00 11:30:00 未播放 2 80 顺序循环 /lists/x.qv";
    const QString first = "first";
    // A new programme takes the place of one of the same name in its timetable only.
    newRowOnEachEngine("new name", QString("new"), false, false,
                       kB + QStringList{saved.arg("new")});
    // B's existing "first" at 10:00 is replaced and "old one" remains. The rows are in start
    // order, so the new "first" at 11:00 comes second.
    newRowOnEachEngine("same name replaced", first, false, false,
                       QStringList{kB[0], saved.arg(first)});
    // A changed programme replaces its own row, whatever its name becomes.
    newRowOnEachEngine("changed row", first, true, false, QStringList{kB[1], saved.arg(first)});
    // The replaced row stays in place when the insert of its replacement fails.
    newRowOnEachEngine("the insert fails", first, true, true, kB);
}

void TestTimetableEditing::saveProgramme()
{
    QFETCH(Engine, engine);
    QFETCH(QString, name);
    QFETCH(bool, byRow);
    QFETCH(bool, insertsFail);
    QFETCH(QStringList, bAfter);
    BELVOX_REQUIRE_ENGINE(engine);

    Store store(engine);
    QVERIFY(store.opened);
    if (insertsFail)
        store.refuseInserts();
    Programme p;
    p.timetable = "B";
    p.name = name;
    p.start = QTime(11, 0);
    p.end = QTime(11, 30);
    p.source = "/lists/x.qv";
    p.duration = "00:12:00";
    p.volume = 80;
    p.playMode = PlayMode::Loop;
    p.status = PlayStatus::NotPlayed;
    p.kind = SourceKind::SongList;
    // Only the Row replacement uses this iid. The SameName branch finds its row by name within the
    // programme's timetable.
    const int oldOne = store.iids("B").first();
    const Result<void> result =
        byRow ? store.timetables.saveProgramme(p, Timetables::Replacing::Row, oldOne)
              : store.timetables.saveProgramme(p, Timetables::Replacing::SameName);
    QCOMPARE(result.ok(), !insertsFail);
    QCOMPARE(store.rows("B"), bAfter);
    // A has its own "first", and it is left alone. This shows that replacing by name only looks
    // inside the programme's own timetable.
    QCOMPARE(store.rows("A"), kA);
}

void TestTimetableEditing::sourceKind_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("folderSource");
    QTest::addColumn<SourceKind>("kind");

    QTest::newRow("file") << "/music/bell.mp3" << false << SourceKind::File;
    QTest::newRow("song list") << "/lists/morning.qv" << false << SourceKind::SongList;
    QTest::newRow("song list, mixed case") << "/lists/Morning.Qv" << false << SourceKind::SongList;
    // The extension is matched case-insensitively and only needs to contain "qv" (".Qv" and
    // ".aqvx" both count). A "qv" in a folder name does not make the source a song list.
    QTest::newRow("extension containing QV")
        << "/lists/morning.aqvx" << false << SourceKind::SongList;
    QTest::newRow("QV only in the folder name")
        << "/lists.qv/bell.mp3" << false << SourceKind::File;
    QTest::newRow("folder") << "/music/week.qv" << true << SourceKind::Folder;
    QTest::newRow("typed address") << "http://radio.example/live" << false << SourceKind::Broadcast;
    // A source with a scheme is a broadcast even when the folder flag is set. Without the scheme,
    // the same kind of address is treated as a file.
    QTest::newRow("address over a folder") << "mms://radio/x.qv" << true << SourceKind::Broadcast;
    QTest::newRow("address without its scheme")
        << "radio.example/live" << false << SourceKind::File;
}

void TestTimetableEditing::sourceKind()
{
    QFETCH(QString, source);
    QFETCH(bool, folderSource);
    QFETCH(SourceKind, kind);
    QCOMPARE(ProgrammeRules::sourceKindOf(source, folderSource), kind);
}

void TestTimetableEditing::proposedEnd_data()
{
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QTime>("end"); // invalid: no proposal

    // The end adds the duration to the start plus 4 seconds: 08:00 plus 12 minutes plus 4 seconds
    // gives 08:12:04. The same sum wraps past midnight, so 23:59 gives 00:01:04. A duration of a
    // day or more, or text that is not a time, gives no proposal.
    QTest::newRow("plain") << QTime(8, 0) << "00:12:00" << QTime(8, 12, 4);
    QTest::newRow("across midnight") << QTime(23, 59) << "00:02:00" << QTime(0, 1, 4);
    QTest::newRow("long time format") << QTime(12, 0) << "0:30:00" << QTime(12, 30, 4);
    QTest::newRow("nothing measured") << QTime(9, 0) << "0:00:00" << QTime(9, 0, 4);
    QTest::newRow("a day or more") << QTime(9, 0) << "25:00:00" << QTime();
    QTest::newRow("not a time") << QTime(9, 0) << "abc" << QTime();
    QTest::newRow("empty") << QTime(9, 0) << "" << QTime();
}

void TestTimetableEditing::proposedEnd()
{
    QFETCH(QTime, start);
    QFETCH(QString, duration);
    QFETCH(QTime, end);
    const std::optional<QTime> proposed = ProgrammeRules::proposedEnd(start, duration);
    QCOMPARE(proposed.has_value(), end.isValid());
    if (proposed)
        QCOMPARE(*proposed, end);
}

void TestTimetableEditing::folderLength_data()
{
    // Each entry is either a name and a length in milliseconds, or a name alone, which the fake
    // probe cannot read.
    QTest::addColumn<QStringList>("files"); // name=milliseconds, or a name alone: unreadable
    QTest::addColumn<QStringList>("measured");
    QTest::addColumn<qint64>("totalSeconds");
    QTest::addColumn<int>("unreadable");

    // 25 minutes of MP3 and 5 of WAV; a WMA is not counted, a MID that cannot be read counts
    // nothing, each file counts its whole seconds, and hidden folders are not entered.
    QTest::newRow("mixed") << QStringList{"b.mp3=600000",         "A.MP3=900000", "sub/c.mp3=500",
                                          "d.wav=300900",         "e.wma=999000", "f.mid",
                                          ".hidden/h.mp3=1000000"}
                           << QStringList{"A.MP3", "b.mp3", "sub/c.mp3", "d.wav", "f.mid"}
                           << qint64(1800) << 1;
    // A folder holding only WMA files measures no files, so the total and the unreadable count are
    // both 0.
    QTest::newRow("only wma") << QStringList{"a.wma=60000", "b.wma=60000"} << QStringList()
                              << qint64(0) << 0;
}

void TestTimetableEditing::folderLength()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, measured);
    QFETCH(qint64, totalSeconds);
    QFETCH(int, unreadable);

    QTemporaryDir dir;
    FakeLengths lengths;
    for (const QString &file : files) {
        // Lengths are registered by bare file name, so "sub/c.mp3" is known to the probe as
        // "c.mp3". An entry without '=' gets no length, so it stays unreadable.
        const QStringList parts = file.split('=');
        touch(dir.filePath(parts[0]));
        if (parts.size() == 2)
            lengths.setLength(QFileInfo(parts[0]).fileName(), parts[1].toLongLong());
    }
    FolderLengths folder(lengths);
    QSignalSpy finished(&folder, &FolderLengths::finished);
    // Measuring runs asynchronously. The test checks that it is running right after start and then
    // waits up to ten seconds for the finished signal.
    folder.start(dir.path());
    QVERIFY(folder.isRunning());
    QVERIFY(finished.wait(10000));
    QVERIFY(!folder.isRunning());
    QStringList found;
    // The measured paths are made relative to the temporary folder, so they can be compared with
    // the table regardless of where that folder was created.
    for (const QString &path : folder.files())
        found << QDir(dir.path()).relativeFilePath(path);
    QCOMPARE(found, measured);
    // The finished signal carries the total in seconds first and the count of unreadable files
    // second.
    QCOMPARE(finished.first().at(0).toLongLong(), totalSeconds);
    QCOMPARE(finished.first().at(1).toInt(), unreadable);
    // The text shows 1800 seconds as "0:30:00" and 0 as "0:00:00", with the hours not padded to
    // two digits.
    QCOMPARE(ProgrammeRules::folderDurationText(totalSeconds),
             totalSeconds ? QString("0:30:00") : QString("0:00:00"));
}

QTEST_GUILESS_MAIN(TestTimetableEditing)
#include "tst_timetableediting.moc"
