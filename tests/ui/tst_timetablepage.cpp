// The page "时间表编辑" as the operator uses it: arriving on it, choosing and typing the edited
// timetable, "导入", and adding, changing and deleting programmes through the dialog.
#include "EditorRig.h"

#include "ProgrammeDialog.h"
#include "TimetablePage.h"
#include "editors/TimetableEditor.h"
#include "store/WeeklyPlan.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimeEdit>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

// A TimetablePage built straight from its dependencies over a seeded database. 作息B holds 午操 at
// 10:00 and 早操 at 08:00, and 作息A holds 铃声 at 07:50, so 作息A comes first by name.
struct PageRig : EditorRig
{
    PageRig() : EditorRig(globalEngine())
    {
        folder.addProgramme("作息B", "午操", QTime(10, 0), QTime(10, 20), "3", "/m/folder", 80,
                            "随机播放");
        folder.addProgramme("作息B", "早操", QTime(8, 0), QTime(8, 20));
        // Marks 早操 as already played, so the imports below can show that the copies come back as
        // 未播放.
        folder.exec("update b_sjb set bfzt='已播放' where jmmc='早操'");
        folder.addProgramme("作息A", "铃声", QTime(7, 50), QTime(7, 50, 10));
        page = std::make_unique<TimetablePage>(TimetablePage::Deps{
            timetables, songLists, addresses, lengths, prompts, folder.path(), &plan});
        page->show();
        // Called directly because the page is shown on its own, outside the main window's tabs.
        page->activated();
    }

    // The weekly plan the questions name the weekdays from (all "无" unless a test sets it).
    WeeklyPlan plan{db};

    template <typename T> T *w(const char *name) { return child<T>(page.get(), name); }
    void click(const char *button) { w<QPushButton>(button)->click(); }
    QComboBox *edited() { return w<QComboBox>("ComboBox1"); }
    QComboBox *source() { return w<QComboBox>("ComboBox2"); }
    QTableView *grid() { return w<QTableView>("DBGrid2"); }
    // Every item text of a combo box, in order.
    QStringList items(QComboBox *box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }
    // The grid's rows, one text a row with the cells joined by "|".
    QStringList shown()
    {
        QStringList out;
        const QAbstractItemModel *m = grid()->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c)
                cells << m->index(r, c).data().toString();
            out << cells.join('|');
        }
        return out;
    }
    // Only the programme-name column of each grid row.
    QStringList names()
    {
        QStringList out;
        for (const QString &row : shown())
            out << row.section('|', 0, 0);
        return out;
    }
    // The operator empties ComboBox1 and types a name.
    void typeName(const QString &name)
    {
        // Clears with select-all and Delete, then types, so the page sees the same edits as it
        // would from the keyboard.
        QLineEdit *line = edited()->lineEdit();
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Delete);
        typeText(line, name);
    }
    // Sets the current row directly, without a click.
    void selectRow(int row) { grid()->setCurrentIndex(grid()->model()->index(row, 0)); }
    // Runs a button of the page that opens the programme dialog, and works in the dialog.
    void inDialog(const char *button, const std::function<void(ProgrammeDialog *)> &work)
    {
        bool dialogOpened = false;
        whileModal([this, button] { click(button); },
                   [&](QWidget *modal) {
                       auto *dialog = qobject_cast<ProgrammeDialog *>(modal);
                       QVERIFY(dialog);
                       dialogOpened = true;
                       work(dialog);
                   });
        // Fails the test if the button opened no ProgrammeDialog, since the work would then never
        // have run.
        QVERIFY(dialogOpened);
    }

    std::unique_ptr<TimetablePage> page;
};

} // namespace

class TestTimetablePage : public QObject
{
    Q_OBJECT
private slots:
    // Every test on both engines.
    void initTestCase_data() { engineRows(); }
    // Each test runs once per engine row; init fetches that row's engine and passes it to
    // BELVOX_REQUIRE_ENGINE.
    void init()
    {
        QFETCH_GLOBAL(Engine, engine);
        BELVOX_REQUIRE_ENGINE(engine);
    }
    void arrivingShowsTheFirstTimetable();
    void typedNamesReloadTheGrid();
    void import_data();
    void import();
    void addChangeAndDelete();
    void aSaveThatFailsKeepsTheOldRow();
};

void TestTimetablePage::arrivingShowsTheFirstTimetable()
{
    // Through the main window: arriving on the page reads the names again.
    UiRig rig(QTime(11, 0), globalEngine());
    rig.build();
    QVERIFY(rig.start());
    // The programme is added after the window started, so it shows only if arriving on the page
    // reads the names again.
    rig.folder.addProgramme("A 时间表", "铃声", QTime(7, 50), QTime(7, 51));
    auto *page = rig.window->timetablePage();
    QCOMPARE(rig.window->pages()->tabText(1), QStringLiteral("时间表编辑"));
    rig.window->pages()->setCurrentIndex(1);
    auto *edited = child<QComboBox>(page, "ComboBox1");
    auto *source = child<QComboBox>(page, "ComboBox2");
    QCOMPARE(edited->currentText(), QStringLiteral("A 时间表"));
    QCOMPARE(edited->count(), 2);
    QCOMPARE(source->count(), 2);
    // The source combo starts with no choice and cannot be typed into.
    QCOMPARE(source->currentText(), QString());
    QVERIFY(!source->isEditable());
    QCOMPARE(edited->maxVisibleItems(), 30);

    auto *grid = child<QTableView>(page, "DBGrid2");
    QStringList titles;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        titles << grid->model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(titles, QStringList({"节目名称", "开始时间", "结束时间", "歌曲列表或歌曲或文件夹",
                                  "时长", "音量", "播放方式", "播放状态", "时间表名称"}));
    QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(grid->model()->rowCount(), 1);

    // Chosen another, left and come back: the first by name again.
    edited->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, so the signal is emitted here to make the page
    // reload as it would after an operator's choice.
    emit edited->activated(1);
    QCOMPARE(grid->model()->rowCount(), 3);
    // Leaving and coming back resets the choice to the first name and its single row.
    rig.window->pages()->setCurrentIndex(0);
    rig.window->pages()->setCurrentIndex(1);
    QCOMPARE(edited->currentText(), QStringLiteral("A 时间表"));
    QCOMPARE(grid->model()->rowCount(), 1);
}

void TestTimetablePage::typedNamesReloadTheGrid()
{
    PageRig rig;
    QVERIFY(rig.opened);
    QCOMPARE(rig.items(rig.edited()), QStringList({"作息A", "作息B"}));
    QCOMPARE(rig.edited()->currentText(), QStringLiteral("作息A"));
    QCOMPARE(rig.shown(), QStringList{"铃声|07:50:00|07:50:10|/nonexistent/a.mp3|00:00:10|100|"
                                      "顺序播放|未播放|作息A"});

    QLineEdit *line = rig.edited()->lineEdit();
    rig.typeName("");
    QStringList seen;
    // Typed one key at a time: 作 and 作息 match no timetable, while 作息b matches 作息B despite the
    // case, giving 0, 0 and 2 rows.
    for (const char *key : {"作", "息", "b"}) {
        typeText(line, QString::fromUtf8(key));
        seen << QString::number(rig.grid()->model()->rowCount());
    }
    // Letter case does not tell timetables apart; the grid shows start order.
    QCOMPARE(seen, QStringList({"0", "0", "2"}));
    // 早操 at 08:00 comes before 午操 at 10:00, though 午操 was added first.
    QCOMPARE(rig.names(), QStringList({"早操", "午操"}));
    QCOMPARE(rig.edited()->currentText(), QStringLiteral("作息b"));
    // Backspace leaves 作息, which matches nothing, and an empty name also shows no rows.
    QTest::keyClick(line, Qt::Key_Backspace);
    QCOMPARE(rig.grid()->model()->rowCount(), 0);
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Delete);
    QCOMPARE(rig.grid()->model()->rowCount(), 0);
    QCOMPARE(rig.edited()->count(), 2); // typing adds no names
}

void TestTimetablePage::import_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("targetAfter"); // name start status kind volume

    // Both 作息B programmes as an import leaves them. 早操 was 已播放 in 作息B but its copy is 未播放, while
    // kind and volume are copied: 1 and 100 for 早操, 3 and 80 for 午操.
    const QStringList copiesOfB = {"早操|08:00:00|未播放|1|100", "午操|10:00:00|未播放|3|80"};
    QTest::addColumn<QString>("question"); // asked before programmes are replaced

    // Importing 作息B over itself still asks first, counting its own 2 programmes.
    QTest::newRow("into itself")
        << "作息B"
        << "作息B"
        << "" << copiesOfB << "导入将用「作息B」的节目替换「作息B」现有的2个节目。确定导入吗？";
    QTest::newRow("over another timetable")
        << "作息A"
        << "作息B"
        << "" << copiesOfB << "导入将用「作息B」的节目替换「作息A」现有的1个节目。确定导入吗？";
    // The weekly plan set for this row and the next makes 作息A Wednesday's timetable and 作息B the
    // timetable for Monday, Tuesday and Friday, and the questions name those days.
    QTest::newRow("over the timetable of one weekday")
        << "作息A"
        << "作息B"
        << "" << copiesOfB
        << "「作息A」是星期三的播放时间表，导入将用「作息B」的节目替换「作息A」现有的1个节目。"
           "这天将播放导入的节目。确定导入吗？";
    QTest::newRow("over the timetable of some weekdays")
        << "作息B"
        << "作息B"
        << "" << copiesOfB
        << "「作息B」是星期一、星期二、星期五的播放时间表，导入将用「作息B」的节目替换「作息B」"
           "现有的2个节目。这些天将播放导入的节目。确定导入吗？";
    // A typed name with no programmes gets the copies without any question.
    QTest::newRow("into a typed name") << "作息C"
                                       << "作息B"
                                       << "" << copiesOfB << "";
    // With no edited timetable only the message shows, and nothing is compared in storage.
    QTest::newRow("no edited timetable") << ""
                                         << "作息B"
                                         << "编辑时间表不能为空！" << QStringList() << "";
    // With no source chosen nothing is asked, and 作息A keeps its one programme.
    QTest::newRow("no source chosen") << "作息A"
                                      << ""
                                      << "" << QStringList{"铃声|07:50:00|未播放|1|100"} << "";
}

void TestTimetablePage::import()
{
    QFETCH(QString, target);
    QFETCH(QString, source);
    QFETCH(QString, message);
    QFETCH(QStringList, targetAfter);
    QFETCH(QString, question);

    PageRig rig;
    QVERIFY(rig.opened);
    // Both weekday rows share this tag prefix. The plan runs Monday to Sunday: 作息B, 作息B, 作息A, 无,
    // 作息B, 无, 无.
    if (QByteArray(QTest::currentDataTag()).startsWith("over the timetable of"))
        rig.folder.setWeeklyPlan({"作息B", "作息B", "作息A", "无", "作息B", "无", "无"});
    rig.typeName(target);
    rig.source()->setCurrentIndex(rig.source()->findText(source));
    QCOMPARE(rig.source()->currentText(), source);
    QStringList before;
    // 作息B's stored rows before the import, used later to show that a source other than the target
    // stays unchanged.
    for (const QString &row : rig.rows("作息B"))
        before << row;
    rig.click("BitBtn17");

    QCOMPARE(rig.shownTexts(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(rig.askedTexts(), question.isEmpty() ? QStringList() : QStringList{question});
    QStringList grid;
    for (const QString &row : rig.shown()) {
        const QStringList cells = row.split('|');
        // Grid columns 0, 1, 7 and 5 are name, start, status and volume, by the headers checked in
        // arrivingShowsTheFirstTimetable.
        grid << QStringList{cells[0], cells[1], cells[7], cells[5]}.join('|');
    }
    QStringList stored;
    for (const QString &row : rig.rows(target)) {
        const QStringList f = row.split('|');
        // Stored fields 0, 1, 7, 8 and 5 add the kind, for which the grid has no column.
        stored << QStringList{f[0], f[1], f[7], f[8], f[5]}.join('|');
    }
    // With an empty target there are no target rows to compare.
    if (!target.isEmpty())
        QCOMPARE(stored, targetAfter);
    if (target != "作息B")
        QCOMPARE(rig.rows("作息B"), before);
    // The grid shows the edited timetable as it is now.
    QStringList expectedGrid;
    for (const QString &row : targetAfter) {
        const QStringList f = row.split('|');
        // The expected grid drops the kind, field 3 of each targetAfter row.
        expectedGrid << QStringList{f[0], f[1], f[2], f[4]}.join('|');
    }
    QCOMPARE(grid, target.isEmpty() ? QStringList() : expectedGrid);
}

void TestTimetablePage::addChangeAndDelete()
{
    PageRig rig;
    QVERIFY(rig.opened);
    // A file whose measured length is 00:00:20, as the saved row below shows.
    const QString bell = rig.file("bell.mp3", 20000);

    // "新增" under a typed name creates the timetable with its first programme.
    rig.typeName("作息C");
    // One No answer is queued, and bell.mp3 is the file chosen after the dialog's BitBtn1 is
    // clicked.
    rig.prompts.answers = {false};
    rig.prompts.files = {bell};
    rig.inDialog("BitBtn18", [&](ProgrammeDialog *d) {
        QCOMPARE(child<QLineEdit>(d, "Edit5")->text(), QStringLiteral("作息C"));
        typeText(child<QLineEdit>(d, "Edit1"), "上课铃");
        child<QTimeEdit>(d, "dtp1")->setTime(QTime(8, 0));
        child<QPushButton>(d, "BitBtn1")->click();
        // Waits up to 10 seconds for the file to be measured, after which dtp2 has been filled.
        QVERIFY(QTest::qWaitFor([d] { return !d->form().isMeasuring(); }, 10000));
        QCOMPARE(child<QTimeEdit>(d, "dtp2")->time(), QTime(8, 0, 24));
        // ComboBox1 index 0 gives 顺序播放 in the saved row.
        child<QComboBox>(d, "ComboBox1")->setCurrentIndex(0);
        child<QPushButton>(d, "BitBtn3")->click();
    });
    QCOMPARE(rig.shown(), QStringList{"上课铃|08:00:00|08:00:24|" + bell +
                                      "|00:00:20|100|顺序播放|未播放|作息C"});
    // Saving the first programme adds 作息C to both combo boxes.
    QCOMPARE(rig.items(rig.edited()), QStringList({"作息A", "作息B", "作息C"}));
    QCOMPARE(rig.items(rig.source()), QStringList({"作息A", "作息B", "作息C"}));
    QCOMPARE(rig.edited()->currentText(), QStringLiteral("作息C"));

    // "修改" of the second row of 作息B; the grid shows the change once the dialog has saved.
    rig.typeName("作息B");
    rig.selectRow(1);
    rig.prompts.answers = {false};
    rig.inDialog("BitBtn20", [&](ProgrammeDialog *d) {
        QCOMPARE(child<QLineEdit>(d, "Edit1")->text(), QStringLiteral("午操"));
        QCOMPARE(child<QTimeEdit>(d, "dtp2")->time(), QTime(10, 20));
        QLineEdit *volume = child<QLineEdit>(d, "Edit4");
        volume->selectAll();
        typeText(volume, "60");
        child<QPushButton>(d, "BitBtn3")->click();
    });
    QCOMPARE(rig.shown().last(), QStringLiteral("午操|10:00:00|10:20:00|/m/folder|00:00:10|60|"
                                                "随机播放|未播放|作息B"));
    // The stored row from field 8 on is still 3, so changing the volume kept the kind.
    QCOMPARE(rig.rows("作息B").last().section('|', 8), QStringLiteral("3"));

    // "删除一条": No keeps the row, Yes deletes it and the grid starts again at its first row.
    rig.selectRow(1);
    rig.prompts.asked.clear();
    // The answers are used in order: the first click gets No, and the second gets Yes, which
    // removes 午操 at row 1.
    rig.prompts.answers = {false, true};
    rig.click("BitBtn19");
    QCOMPARE(rig.names(), QStringList({"早操", "午操"}));
    rig.click("BitBtn19");
    QCOMPARE(rig.names(), QStringList{"早操"});
    QCOMPARE(rig.askedTexts(), QStringList(2, "您确定要删除选中的这条记录吗？"));
    QCOMPARE(rig.prompts.asked.back().caption, QStringLiteral("询问"));
    QCOMPARE(rig.grid()->currentIndex().row(), 0);

    // "删除全部": the edited timetable loses every programme after its own question.
    rig.prompts.asked.clear();
    rig.prompts.answers = {false, true};
    rig.click("BitBtn21");
    QCOMPARE(rig.names(), QStringList{"早操"});
    rig.click("BitBtn21");
    QCOMPARE(rig.names(), QStringList());
    QCOMPARE(rig.askedTexts(), QStringList(2, "您确定要删除全部记录吗？"));
    QCOMPARE(rig.rows("作息B"), QStringList());
    // Only 作息B is emptied; 作息A keeps its row.
    QCOMPARE(rig.rows("作息A").size(), 1);

    // With no programme shown, "修改", "删除一条" and "删除全部" do nothing and say nothing.
    rig.prompts.asked.clear();
    const std::size_t shownBefore = rig.prompts.shown.size();
    for (const char *button : {"BitBtn20", "BitBtn19", "BitBtn21"})
        rig.click(button);
    QVERIFY(rig.prompts.asked.empty());
    QCOMPARE(rig.prompts.shown.size(), shownBefore);

    // "新增" without an edited timetable.
    rig.typeName("");
    rig.click("BitBtn18");
    QCOMPARE(rig.shownTexts().last(), QStringLiteral("编辑时间表不能为空！"));
}

void TestTimetablePage::aSaveThatFailsKeepsTheOldRow()
{
    PageRig rig;
    QVERIFY(rig.opened);
    rig.typeName("作息B");
    const QStringList before = rig.rows("作息B");
    // Refusing inserts into b_sjb makes this save of a changed row fail with the given text.
    rig.folder.refuseInserts("b_sjb", "the disk is full");
    rig.selectRow(0);
    rig.inDialog("BitBtn20", [&](ProgrammeDialog *d) {
        QLineEdit *name = child<QLineEdit>(d, "Edit1");
        name->selectAll();
        typeText(name, "早间广播");
        child<QPushButton>(d, "BitBtn3")->click();
        // The failure is shown and the dialog stays, with what the operator typed.
        QVERIFY(d->isVisible());
        QCOMPARE(name->text(), QStringLiteral("早间广播"));
    });
    QCOMPARE(rig.shownTexts().size(), 1);
    QVERIFY(rig.shownTexts().first().contains("the disk is full"));
    QCOMPARE(rig.prompts.shown.front().caption, QStringLiteral("Zuruvaved"));
    QVERIFY(rig.askedTexts().isEmpty());
    // Nothing stored changed, and the grid still shows the old names.
    QCOMPARE(rig.rows("作息B"), before);
    QCOMPARE(rig.names(), QStringList({"早操", "午操"}));
}

QTEST_MAIN(TestTimetablePage)
#include "tst_timetablepage.moc"
