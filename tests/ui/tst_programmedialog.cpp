// The programme dialog "节目编辑" as the operator uses it: the checks of "保存" in their order,
// the sources and what each makes of the duration, the end time and the source kind, the
// folder measured off the window's thread, and the address picker.
#include "EditorRig.h"

#include "AddressPicker.h"
#include "ProgrammeDialog.h"
#include "store/Settings.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimeEdit>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

struct DialogRig : EditorRig
{
    DialogRig() : EditorRig(globalEngine()), dialog(dialogDeps()) {}

    void addTo(const QString &timetable)
    {
        dialog.form().beginAdding(timetable);
        dialog.show();
    }
    template <typename T> T *w(const char *name) { return child<T>(&dialog, name); }
    void click(const char *button) { w<QPushButton>(button)->click(); }
    void type(const char *edit, const QString &text)
    {
        w<QLineEdit>(edit)->clear();
        typeText(w<QLineEdit>(edit), text);
    }
    QString text(const char *edit) { return w<QLineEdit>(edit)->text(); }
    QTime time(const char *picker) { return w<QTimeEdit>(picker)->time(); }
    void setTime(const char *picker, const QTime &t) { w<QTimeEdit>(picker)->setTime(t); }
    QStringList modes()
    {
        QStringList items;
        auto *box = w<QComboBox>("ComboBox1");
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
    void chooseMode(const QString &mode)
    {
        auto *box = w<QComboBox>("ComboBox1");
        box->setCurrentIndex(box->findText(mode));
    }
    // Fills every field a save needs.
    void fill(const QString &name, const QString &source)
    {
        type("Edit1", name);
        type("Edit2", source);
        chooseMode(QStringLiteral("顺序播放"));
        setTime("dtp1", QTime(8, 0));
        setTime("dtp2", QTime(8, 5));
    }
    bool measured()
    {
        return QTest::qWaitFor([this] { return !dialog.form().isMeasuring(); }, 10000);
    }

    ProgrammeDialog dialog;
};

const QStringList kAllModes = {"随机播放", "顺序播放", "顺序循环"};
const QStringList kOrderedModes = {"顺序播放", "顺序循环"};

} // namespace

class TestProgrammeDialog : public QObject
{
    Q_OBJECT
private slots:
    // Every test on both engines.
    void initTestCase_data() { engineRows(); }
    void init()
    {
        QFETCH_GLOBAL(Engine, engine);
        BELVOX_REQUIRE_ENGINE(engine);
    }
    void saveChecksInOrder();
    void refusedBeforeWriting_data();
    void refusedBeforeWriting();
    void sources_data();
    void sources();
    void folderIsMeasuredOffTheWindowThread();
    void addressPicker();
    void continueAddingAfterAChange();
    void windowAndVolumeRefused_data();
    void windowAndVolumeRefused();
    void questionsBeforeSaving_data();
    void questionsBeforeSaving();
    void quickEntry();
    void choosersOpenWhereTheLastOneChose();
};

void TestProgrammeDialog::saveChecksInOrder()
{
    DialogRig rig;
    QVERIFY(rig.opened);
    rig.prompts.answers = {false};
    rig.addTo("作息");
    QCOMPARE(rig.dialog.windowTitle(), QStringLiteral("节目编辑"));
    QCOMPARE(rig.modes(), kAllModes);
    QCOMPARE(rig.w<QComboBox>("ComboBox1")->currentIndex(), -1);
    QVERIFY(rig.w<QLineEdit>("edit3")->isReadOnly());
    QVERIFY(rig.w<QLineEdit>("Edit5")->isHidden());
    QCOMPARE(rig.text("Edit5"), QStringLiteral("作息"));

    const std::function<void()> steps[] = {
        [&] { rig.type("Edit1", "早操"); },         [&] { rig.type("Edit2", rig.file("a.mp3")); },
        [&] { rig.chooseMode("顺序循环"); },        [&] { rig.setTime("dtp1", QTime(9, 0)); },
        [&] { rig.setTime("dtp2", QTime(9, 20)); },
    };
    for (const auto &step : steps) {
        rig.click("BitBtn3");
        QVERIFY(rig.dialog.isVisible());
        step();
    }
    QCOMPARE(rig.rowCount("select count(*) from b_sjb"), 0);
    rig.click("BitBtn3");
    QCOMPARE(rig.shownTexts(),
             QStringList({"节目名称不能为空！ ", "歌曲或文件夹不能为空！ ", "播放方式不能为空！ ",
                          "开始时间要选择好！", "结束时间要选择好！"}));
    QCOMPARE(rig.askedTexts(), QStringList{"保存成功，您是否要继续添加节目？"});
    QCOMPARE(rig.prompts.asked.front().caption, QStringLiteral("询问"));
    QVERIFY(!rig.dialog.isVisible());
    // An empty volume is full volume.
    QCOMPARE(rig.rows("作息"),
             QStringList{"早操|09:00:00|09:20:00|" + rig.folder.filePath("a.mp3") +
                         "||100|顺序循环|未播放|1"});
}

void TestProgrammeDialog::refusedBeforeWriting_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("sourceLength");
    QTest::addColumn<QString>("volume");
    QTest::addColumn<QString>("message");

    QTest::newRow("volume not a number") << "早操" << 10 << "abc"
                                         << "'abc' 不是有效的数值";
    QTest::newRow("name too long") << QString(201, QChar(0x94C3)) << 10 << "80"
                                   << "节目名称不能超过200个字符！";
    QTest::newRow("source too long") << "早操" << 256 << "80"
                                     << "歌曲或文件夹的路径不能超过255个字符！";
}

// The checks that come after the fields are complete: nothing is deleted or written, the
// programme being changed is kept, and the dialog stays open.
void TestProgrammeDialog::refusedBeforeWriting()
{
    QFETCH(QString, name);
    QFETCH(int, sourceLength);
    QFETCH(QString, volume);
    QFETCH(QString, message);

    DialogRig rig;
    QVERIFY(rig.opened);
    rig.folder.addProgramme("作息", "早操", QTime(8, 0), QTime(8, 5));
    const QStringList before = rig.rows("作息");
    rig.addTo("作息");
    rig.fill(name, "/m/" + QString(sourceLength - 3, 'x'));
    rig.type("Edit4", volume);
    rig.click("BitBtn3");
    QCOMPARE(rig.shownTexts(), QStringList{message});
    QVERIFY(rig.askedTexts().isEmpty());
    QVERIFY(rig.dialog.isVisible());
    QCOMPARE(rig.rows("作息"), before);
}

void TestProgrammeDialog::sources_data()
{
    QTest::addColumn<QString>("choice"); // song <file>, folder then cancelled song, typed <text>
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QTime>("end");
    QTest::addColumn<QStringList>("modes");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // how the one message shown begins

    // A song of 120.9 s starting at 23:59:00 ends 4 seconds after midnight and its length.
    QTest::newRow("song across midnight")
        << "song:two.mp3" << QTime(23, 59) << "00:02:00" << QTime(0, 1, 4) << kOrderedModes << "1"
        << "";
    // Three songs of 3, 4 and 5 minutes saved as a list carry its total in every row.
    QTest::newRow("song list, mixed-case extension")
        << "song:Morning.Qv" << QTime(8, 0) << "00:12:00" << QTime(8, 12, 4) << kAllModes << "2"
        << "";
    QTest::newRow("song-list file never saved")
        << "song:other.qv" << QTime(8, 0) << "" << QTime(8, 30) << kAllModes << "2"
        << "";
    QTest::newRow("song that cannot be read")
        << "song:broken.mp3" << QTime(8, 0) << "" << QTime(8, 30) << kAllModes << "1"
        << "无法打开文件，不能读出它的播放时长：";
    // The folder's path stays, but it is saved as a single file.
    QTest::newRow("folder, then song cancelled") << "folder-then-cancel" << QTime(8, 0) << "0:00:00"
                                                 << QTime(8, 0, 4) << kOrderedModes << "1"
                                                 << "";
    QTest::newRow("typed address") << "typed:http://radio.example/live" << QTime(8, 0) << ""
                                   << QTime(8, 30) << kAllModes << "4"
                                   << "";
}

void TestProgrammeDialog::sources()
{
    QFETCH(QString, choice);
    QFETCH(QTime, start);
    QFETCH(QString, duration);
    QFETCH(QTime, end);
    QFETCH(QStringList, modes);
    QFETCH(QString, kind);
    QFETCH(QString, message);

    DialogRig rig;
    QVERIFY(rig.opened);
    const QString list = rig.folder.filePath("Morning.Qv");
    for (const char *song : {"three.mp3", "four.mp3", "five.mp3"}) {
        rig.folder.exec(QStringLiteral("insert into b_gqlbmxbak(wjpath,wjmc,lbmc,zsc) "
                                       "values('/m/%1','%1','%2','00:12:00')")
                            .arg(QLatin1String(song), list));
    }
    rig.prompts.answers = {false};
    rig.addTo("作息");
    rig.type("Edit1", "节目");
    rig.setTime("dtp1", start);
    rig.setTime("dtp2", QTime(8, 30));

    QString source;
    if (choice.startsWith("song:")) {
        const QString name = choice.mid(5);
        source = name == "two.mp3" ? rig.file(name, 120900) : rig.folder.filePath(name);
        if (name == "broken.mp3")
            rig.file(name);
        rig.prompts.files = {source};
        rig.click("BitBtn1");
        QVERIFY(rig.measured());
    } else if (choice == "folder-then-cancel") {
        source = QFileInfo(rig.file("only/x.wma", 60000)).path();
        rig.prompts.folders = {source};
        rig.click("BitBtn2");
        QVERIFY(rig.measured());
        QVERIFY(rig.dialog.form().folderSource());
        rig.click("BitBtn1"); // no file chosen
        QVERIFY(!rig.dialog.form().folderSource());
    } else {
        source = choice.mid(6);
        rig.type("Edit2", source);
    }
    QCOMPARE(rig.text("Edit2"), source);
    QCOMPARE(rig.text("edit3"), duration);
    QCOMPARE(rig.time("dtp2"), end);
    QCOMPARE(rig.modes(), modes);
    const QStringList shown = rig.shownTexts();
    QCOMPARE(shown.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty())
        QVERIFY2(shown.first().startsWith(message) && shown.first().endsWith(source),
                 qPrintable(shown.first()));

    rig.prompts.shown.clear();
    rig.chooseMode(modes.last());
    // A window the save accepts whatever was proposed.
    rig.setTime("dtp1", QTime(8, 0));
    rig.setTime("dtp2", QTime(8, 30));
    rig.click("BitBtn3");
    QCOMPARE(rig.shownTexts(), QStringList());
    const QStringList rows = rig.rows("作息");
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().section('|', 3, 3), source);
    QCOMPARE(rows.first().section('|', 4, 4), duration);
    QCOMPARE(rows.first().section('|', 8, 8), kind);
}

void TestProgrammeDialog::folderIsMeasuredOffTheWindowThread()
{
    DialogRig rig;
    QVERIFY(rig.opened);
    // 25 minutes of MP3 in the folder and below it, 5 of WAV; a WMA is not counted.
    rig.file("music/a.mp3", 600000);
    rig.file("music/b.MP3", 300000);
    rig.file("music/sub/c.mp3", 600000);
    rig.file("music/d.wav", 300000);
    rig.file("music/e.wma", 900000);
    rig.prompts.folders = {rig.folder.filePath("music")};
    rig.prompts.answers = {false};
    rig.addTo("作息");
    rig.setTime("dtp1", QTime(12, 0));

    rig.lengths.hold();
    rig.click("BitBtn2");
    auto *pg1 = rig.w<QProgressBar>("pg1");
    QVERIFY(rig.dialog.form().isMeasuring());
    QCOMPARE(rig.text("Edit2"), rig.folder.filePath("music"));
    for (const char *button : {"BitBtn1", "BitBtn2", "BitBtn5", "BitBtn3"})
        QVERIFY2(!rig.w<QPushButton>(button)->isEnabled(), button);
    // The window goes on taking the operator's typing while the files are measured.
    QTRY_COMPARE(pg1->maximum(), 4);
    rig.type("Edit1", "午间音乐");
    QCOMPARE(rig.dialog.form().fields().name, QStringLiteral("午间音乐"));
    QCOMPARE(pg1->value(), 0);

    int highest = 0;
    QObject::connect(pg1, &QProgressBar::valueChanged,
                     [&highest](int value) { highest = qMax(highest, value); });
    rig.lengths.release();
    QVERIFY(rig.measured());
    QCOMPARE(highest, 4);
    QCOMPARE(pg1->value(), 0);
    QCOMPARE(rig.text("edit3"), QStringLiteral("0:30:00"));
    QCOMPARE(rig.time("dtp2"), QTime(12, 30, 4));
    QCOMPARE(rig.modes(), kAllModes);
    for (const char *button : {"BitBtn1", "BitBtn2", "BitBtn5", "BitBtn3"})
        QVERIFY2(rig.w<QPushButton>(button)->isEnabled(), button);

    rig.chooseMode("随机播放");
    rig.click("BitBtn3");
    QCOMPARE(rig.rows("作息"),
             QStringList{"午间音乐|12:00:00|12:30:04|" + rig.folder.filePath("music") +
                         "|0:30:00|100|随机播放|未播放|3"});

    // "返回" while measuring stops the measurement and closes without saving.
    rig.dialog.show();
    rig.lengths.hold();
    rig.prompts.folders = {rig.folder.filePath("music")};
    rig.click("BitBtn2");
    rig.click("BitBtn4");
    QVERIFY(!rig.dialog.isVisible());
    QVERIFY(!rig.dialog.form().isMeasuring());
    rig.lengths.release();
}

void TestProgrammeDialog::addressPicker()
{
    DialogRig rig;
    QVERIFY(rig.opened);
    rig.addTo("作息");
    rig.type("Edit2", "/m/a.mp3");

    // Picks in the picker; stays tells whether the picker should still be open after.
    const auto pick = [&rig](const QString &how, int row, bool stays = false) {
        whileModal([&rig] { rig.click("BitBtn5"); },
                   [how, row, stays](QWidget *modal) {
                       auto *picker = qobject_cast<AddressPicker *>(modal);
                       QVERIFY(picker);
                       QCOMPARE(picker->windowTitle(), QStringLiteral("广播网址查询"));
                       auto *grid = child<QTableView>(picker, "DBGrid1");
                       if (row >= 0)
                           grid->setCurrentIndex(grid->model()->index(row, 0));
                       if (how == "double click")
                           emit grid->doubleClicked(grid->model()->index(qMax(row, 0), 0));
                       else if (how == "enter")
                           QTest::keyClick(grid, Qt::Key_Return);
                       else if (how == "confirm")
                           child<QPushButton>(picker, "BitBtn1")->click();
                       else
                           child<QPushButton>(picker, "BitBtn2")->click();
                       QCOMPARE(picker->isVisible(), stays);
                   });
    };

    // An empty list: double click and Enter leave the picker open, the source as it was.
    pick("double click", -1, true);
    pick("enter", -1, true);
    QCOMPARE(rig.text("Edit2"), QStringLiteral("/m/a.mp3"));
    QCOMPARE(rig.modes(), kOrderedModes);

    QVERIFY(rig.addresses.add("b 新闻", "http://b/news").ok());
    QVERIFY(rig.addresses.add("a 音乐", "mms://a/music").ok());
    QVERIFY(rig.addresses.add("c 无协议", "c.example/x").ok());
    pick("double click", 1);
    QCOMPARE(rig.text("Edit2"), QStringLiteral("http://b/news"));
    pick("cancel", 0);
    QCOMPARE(rig.text("Edit2"), QStringLiteral("http://b/news"));
    pick("enter", 0);
    QCOMPARE(rig.text("Edit2"), QStringLiteral("mms://a/music"));
    pick("confirm", 2);
    QCOMPARE(rig.text("Edit2"), QStringLiteral("c.example/x"));
    QCOMPARE(rig.dialog.form().fields().duration, QString());
}

// "修改", saved with Yes: the next save adds a programme and replaces none but one of the same
// name. The stored end of the changed programme was shown as it was.
void TestProgrammeDialog::continueAddingAfterAChange()
{
    DialogRig rig;
    QVERIFY(rig.opened);
    rig.folder.addProgramme("作息", "午间音乐", QTime(12, 0), QTime(12, 30), "3", "/m/folder");
    rig.folder.addProgramme("作息", "眼保健操", QTime(10, 0), QTime(10, 5));
    const Result<QList<Programme>> stored = rig.timetables.editedProgrammes("作息");
    QVERIFY(stored.ok());
    const Programme lunch = stored->last();
    QCOMPARE(lunch.name, QStringLiteral("午间音乐"));

    rig.dialog.form().beginChanging("作息", lunch);
    rig.dialog.show();
    QVERIFY(!rig.dialog.form().addMode());
    QVERIFY(rig.dialog.form().folderSource());
    QCOMPARE(rig.text("edit3"), QStringLiteral("00:00:10"));
    QCOMPARE(rig.time("dtp2"), QTime(12, 30));
    QCOMPARE(rig.modes(), kAllModes);
    QCOMPARE(rig.w<QComboBox>("ComboBox1")->currentText(), QStringLiteral("顺序播放"));
    QCOMPARE(rig.text("Edit4"), QStringLiteral("100"));

    // Continue: Yes; replace the programme of the same name: Yes; continue: No.
    rig.prompts.answers = {true, true, false};
    rig.type("Edit1", "午间广播");
    rig.click("BitBtn3");
    QVERIFY(rig.dialog.isVisible());
    QVERIFY(rig.dialog.form().addMode());
    QCOMPARE(rig.text("Edit1"), QString());
    // The next programme starts where the one saved ends.
    QCOMPARE(rig.time("dtp1"), QTime(12, 30));
    QCOMPARE(rig.modes(), kAllModes);

    rig.fill("眼保健操", "/m/eyes.mp3");
    rig.click("BitBtn3");
    QVERIFY2(!rig.dialog.isVisible(), qPrintable((rig.shownTexts() + rig.askedTexts()).join("/")));
    QStringList names;
    for (const QString &row : rig.rows("作息"))
        names << row.section('|', 0, 2);
    QCOMPARE(names, QStringList({"眼保健操|08:00:00|08:05:00", "午间广播|12:00:00|12:30:00"}));
}

void TestProgrammeDialog::windowAndVolumeRefused_data()
{
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("end");
    QTest::addColumn<bool>("measuredSong"); // a song of 120.9 s chosen after the start
    QTest::addColumn<QString>("volume");
    QTest::addColumn<QString>("message");

    const QString inverted = "结束时间要在开始时间之后！";
    QTest::newRow("end before start") << QTime(9, 7) << QTime(0, 1, 4) << false << "80" << inverted;
    QTest::newRow("end equal to start") << QTime(9, 0) << QTime(9, 0) << false << "" << inverted;
    QTest::newRow("window across midnight")
        << QTime(23, 59) << QTime() << true << "80"
        << "节目不能跨过午夜：结束时间要在开始时间之后，最晚23:59:59！";
    QTest::newRow("volume above 100") << QTime(9, 0) << QTime(9, 5) << false << "500"
                                      << "音量要在0到100之间！";
    QTest::newRow("volume below 0") << QTime(9, 0) << QTime(9, 5) << false << "-1"
                                    << "音量要在0到100之间！";
}

// Each bad field is named in its own message, nothing is written and the dialog stays open.
void TestProgrammeDialog::windowAndVolumeRefused()
{
    QFETCH(QTime, start);
    QFETCH(QTime, end);
    QFETCH(bool, measuredSong);
    QFETCH(QString, volume);
    QFETCH(QString, message);

    DialogRig rig;
    QVERIFY(rig.opened);
    rig.addTo("作息");
    rig.fill("早操", rig.file("a.mp3"));
    rig.setTime("dtp1", start);
    if (measuredSong) {
        rig.prompts.files = {rig.file("two.mp3", 120900)};
        rig.click("BitBtn1");
        QVERIFY(rig.measured());
        rig.chooseMode("顺序播放");
    } else {
        rig.setTime("dtp2", end);
    }
    rig.type("Edit4", volume);
    rig.click("BitBtn3");
    QCOMPARE(rig.shownTexts(), QStringList{message});
    QVERIFY(rig.askedTexts().isEmpty());
    QVERIFY(rig.dialog.isVisible());
    QCOMPARE(rig.rowCount("select count(*) from b_sjb"), 0);
}

void TestProgrammeDialog::questionsBeforeSaving_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QString>("volume");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QStringList>("names"); // the timetable's programmes afterwards

    const QString silent = "音量为0：这个节目播放时没有声音。确定要保存一个无声的节目吗？";
    const QString replace =
        "时间表「作息」里已经有节目「早操」(08:00:00-08:05:00)。要用这个节目替换它吗？";
    const QString overlap =
        "时间重叠：\n「眼保健操」(08:03:00-08:08:00)与「早操」(08:00:00-08:05:00)";
    QTest::newRow("silent, No") << "上课铃" << QTime(9, 0) << "0" << false << silent
                                << QStringList{"早操"};
    QTest::newRow("silent, Yes") << "上课铃" << QTime(9, 0) << "0" << true << silent
                                 << QStringList{"早操", "上课铃"};
    QTest::newRow("same name, No keeps the dialog")
        << "早操" << QTime(9, 0) << "" << false << replace << QStringList{"早操"};
    QTest::newRow("same name, Yes replaces")
        << "早操" << QTime(9, 0) << "" << true << replace << QStringList{"早操"};
    QTest::newRow("overlap, No") << "眼保健操" << QTime(8, 3) << "" << false << overlap
                                 << QStringList{"早操"};
    QTest::newRow("overlap, Yes") << "眼保健操" << QTime(8, 3) << "" << true << overlap
                                  << QStringList{"早操", "眼保健操"};
}

// A silent volume, a name already taken and an overlapping window are each asked about; No
// writes nothing and keeps the dialog open.
void TestProgrammeDialog::questionsBeforeSaving()
{
    QFETCH(QString, name);
    QFETCH(QTime, start);
    QFETCH(QString, volume);
    QFETCH(bool, answer);
    QFETCH(QString, question);
    QFETCH(QStringList, names);

    DialogRig rig;
    QVERIFY(rig.opened);
    rig.folder.addProgramme("作息", "早操", QTime(8, 0), QTime(8, 5));
    rig.addTo("作息");
    rig.fill(name, rig.file("a.mp3"));
    rig.setTime("dtp1", start);
    rig.setTime("dtp2", start.addSecs(300));
    rig.type("Edit4", volume);
    rig.prompts.answers = {answer, false};
    rig.click("BitBtn3");
    QVERIFY2(rig.askedTexts().value(0).startsWith(question), qPrintable(rig.askedTexts().value(0)));
    QCOMPARE(rig.dialog.isVisible(), !answer);
    QStringList after;
    for (const QString &row : rig.rows("作息"))
        after << row.section('|', 0, 0);
    QCOMPARE(after, names);
    if (answer && name == "早操")
        QCOMPARE(rig.rows("作息").first().section('|', 1, 1), QString("09:00:00"));
}

// A week of bells is quick to enter: a new programme starts where the last one ended, an end
// proposed from the duration follows the start, "复制" makes a numbered twin after the
// original, a stored song list is chosen by name, and "批量添加" writes one programme per time.
void TestProgrammeDialog::quickEntry()
{
    DialogRig rig;
    QVERIFY(rig.opened);
    Programme last;
    last.name = "上课铃";
    last.start = QTime(7, 50);
    last.end = QTime(7, 50, 30);
    QCOMPARE(ProgrammeForm::startAfter(last), QTime(7, 51));
    last.end = QTime(7, 51);
    QCOMPARE(ProgrammeForm::startAfter(last), QTime(7, 51));

    rig.dialog.form().beginAdding("作息", last);
    rig.dialog.show();
    QCOMPARE(rig.time("dtp1"), QTime(7, 51));
    rig.prompts.files = {rig.file("bell.wav", 26000)};
    rig.click("BitBtn1");
    QVERIFY(rig.measured());
    QCOMPARE(rig.time("dtp2"), QTime(7, 51, 30));
    rig.setTime("dtp1", QTime(8, 40));
    QCOMPARE(rig.time("dtp2"), QTime(8, 40, 30));
    // Typed over the whole start as an operator types it: the start is the time typed (not
    // 08:07:00 or 09:40:07) and the proposed end moves with it, digit by digit.
    auto *start = rig.w<QTimeEdit>("dtp1");
    start->setFocus();
    QTest::keyClick(start, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(start, "09:07:00");
    QCOMPARE(rig.time("dtp1"), QTime(9, 7));
    QCOMPARE(rig.time("dtp2"), QTime(9, 7, 30));

    // A stored song list by name: its total is the duration.
    rig.folder.exec("insert into b_gqlbmxbak(wjpath,wjmc,lbmc,zsc) "
                    "values('/m/a.mp3','a.mp3','/l/早操.qv','00:12:00')");
    rig.prompts.items = {"/l/早操.qv"};
    rig.click("chooseSongList");
    QCOMPARE(rig.prompts.itemLists.back(), QStringList{"/l/早操.qv"});
    QCOMPARE(rig.text("Edit2"), QString("/l/早操.qv"));
    QCOMPARE(rig.text("edit3"), QString("00:12:00"));
    QCOMPARE(rig.modes(), kAllModes);

    // Back to the bell, at three times of the morning, typed as a list.
    rig.prompts.files = {rig.folder.filePath("bell.wav")};
    rig.click("BitBtn1");
    QVERIFY(rig.measured());
    rig.type("Edit1", "上课铃");
    rig.chooseMode("顺序播放");
    rig.type("batchTimes", "07:50, 08:40，9:35");
    rig.click("batchAdd");
    QVERIFY(!rig.dialog.isVisible());
    QCOMPARE(rig.rows("作息"),
             QStringList({"上课铃1|07:50:00|07:50:30|" + rig.folder.filePath("bell.wav") +
                              "|00:00:26|100|顺序播放|未播放|1",
                          "上课铃2|08:40:00|08:40:30|" + rig.folder.filePath("bell.wav") +
                              "|00:00:26|100|顺序播放|未播放|1",
                          "上课铃3|09:35:00|09:35:30|" + rig.folder.filePath("bell.wav") +
                              "|00:00:26|100|顺序播放|未播放|1"}));
    // A batch from a dialog whose start was never set: the window is the duration and 4 s.
    ProgrammeDialog fresh(rig.dialogDeps());
    fresh.form().beginAdding("周一");
    fresh.form().setName("下课铃");
    rig.prompts.files = {rig.folder.filePath("bell.wav")};
    fresh.form().chooseSong();
    QVERIFY(QTest::qWaitFor([&] { return !fresh.form().isMeasuring(); }, 10000));
    QCOMPARE(fresh.form().fields().end, QTime(0, 0, 30));
    fresh.form().setPlayMode("顺序播放");
    QVERIFY(fresh.form().saveAtTimes("10:00"));
    QCOMPARE(rig.rows("周一").value(0).section('|', 0, 2), QString("下课铃1|10:00:00|10:00:30"));

    QString bad;
    QVERIFY(!ProgrammeForm::readTimes("07:50, 8点", &bad));
    QCOMPARE(bad, QString("8点"));

    // "复制": the twin of 上课铃2 is 上课铃4 (2 and 3 are taken), right after it.
    const Programme second = rig.timetables.programmesOf("作息")->at(1);
    ProgrammeDialog copy(rig.dialogDeps());
    copy.form().beginCopying("作息", second, {"上课铃1", "上课铃2", "上课铃3", "上课铃22"});
    QCOMPARE(copy.form().fields().name, QString("上课铃4"));
    QCOMPARE(copy.form().fields().start, QTime(8, 41));
    QCOMPARE(copy.form().fields().end, QTime(8, 41, 30));
    QCOMPARE(copy.form().fields().source, second.source);
    QVERIFY(copy.form().addMode());
}

// Every song and folder chooser opens where the operator chose last, kept in [Folders] of the
// settings file across a restart; before a chooser's first use, where the other one chose; a
// remembered folder that is gone, or no settings at all, is the program folder.
void TestProgrammeDialog::choosersOpenWhereTheLastOneChose()
{
    DialogRig rig;
    QVERIFY(rig.opened);
    const QString ini = rig.folder.filePath("belvox.ini");
    const QString bells = QFileInfo(rig.file("铃声/上课铃.wav", 4000)).absolutePath();
    const QString music = rig.folder.filePath("音乐");
    QVERIFY(QDir().mkpath(music + "/进行曲"));
    const auto chooseSong = [&](ProgrammeDialog &d, const QString &path) {
        rig.prompts.files = {path};
        d.form().chooseSong();
        return QTest::qWaitFor([&] { return !d.form().isMeasuring(); }, 10000);
    };
    const auto chooseFolder = [&](ProgrammeDialog &d, const QString &path) {
        rig.prompts.folders = {path};
        d.form().chooseFolder();
        return QTest::qWaitFor([&] { return !d.form().isMeasuring(); }, 10000);
    };
    {
        Settings settings(ini);
        settings.load();
        ProgrammeDialog::Deps deps = rig.dialogDeps();
        deps.form.settings = &settings;
        ProgrammeDialog d(deps);
        d.form().beginAdding("周一");
        QVERIFY(chooseSong(d, rig.folder.filePath("铃声/上课铃.wav")));
        QCOMPARE(rig.prompts.fileChoosers.back().caption, rig.folder.path());
        QVERIFY(chooseSong(d, rig.folder.filePath("铃声/上课铃.wav")));
        QCOMPARE(rig.prompts.fileChoosers.back().caption, bells);
        // The folder chooser was never used: it opens where the song was chosen.
        QVERIFY(chooseFolder(d, music + "/进行曲"));
        QCOMPARE(rig.prompts.folderChoosers.back(), bells);
    }
    {
        // After a restart: each chooser where it chose last.
        Settings settings(ini);
        settings.load();
        ProgrammeDialog::Deps deps = rig.dialogDeps();
        deps.form.settings = &settings;
        ProgrammeDialog d(deps);
        d.form().beginAdding("周一");
        QVERIFY(chooseFolder(d, music + "/进行曲"));
        QCOMPARE(rig.prompts.folderChoosers.back(), music);
        QVERIFY(chooseSong(d, rig.folder.filePath("铃声/上课铃.wav")));
        QCOMPARE(rig.prompts.fileChoosers.back().caption, bells);
    }
    {
        // The remembered folders are gone: the program folder.
        QVERIFY(QDir(bells).removeRecursively());
        QVERIFY(QDir(music).removeRecursively());
        Settings settings(ini);
        settings.load();
        ProgrammeDialog::Deps deps = rig.dialogDeps();
        deps.form.settings = &settings;
        ProgrammeDialog d(deps);
        d.form().beginAdding("周一");
        rig.prompts.folders = {QString()};
        d.form().chooseFolder();
        QCOMPARE(rig.prompts.folderChoosers.back(), rig.folder.path());
    }
}

QTEST_MAIN(TestProgrammeDialog)
#include "tst_programmedialog.moc"
