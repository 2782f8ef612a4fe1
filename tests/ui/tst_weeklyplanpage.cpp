// The page "时间表设置": the weekly plan and its rebuild of today's schedule, the holiday list,
// and the date picker "选择日期".
#include "UiFixture.h"

#include "TimetablePage.h"
#include "editors/TimetableEditor.h"
#include "onair/FailureNotices.h"

#include "DatePickerDialog.h"
#include "TodayPage.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {

// Tab index of the page titled 时间表设置, checked in listsOfferTimetablesThenNone.
constexpr int kPlanPage = 3;
const QString kExams = QStringLiteral("考试时间");

struct PageRig : UiRig
{
    // The two exam programmes are added before build(), so the second timetable exists when the
    // window first starts.
    PageRig()
    {
        folder.addProgramme(kExams, QStringLiteral("考试铃"), QTime(11, 30), QTime(11, 31));
        // Added after 11:30 on purpose: the rebuilt schedule lists 交卷铃 at 9:00 first, so rows are
        // ordered by time, not by insertion.
        folder.addProgramme(kExams, QStringLiteral("交卷铃"), QTime(9, 0), QTime(9, 1));
        build();
        // A failed start ends the whole run, since the rig cannot be used without a window.
        if (!start())
            qFatal("the window did not start");
        // The plan page is shown at once, so its lists are filled before any test reads them.
        window->pages()->setCurrentIndex(kPlanPage);
        page = window->pages()->widget(kPlanPage);
    }

    QComboBox *day(int n) const
    {
        // cbxq1 is Monday through cbxq7, Sunday. Day n matches days[n-1] of the stored plan.
        return page->findChild<QComboBox *>(QStringLiteral("cbxq%1").arg(n));
    }
    QPushButton *button(const char *name) const
    {
        return page->findChild<QPushButton *>(QLatin1String(name));
    }
    QStringList holidays() const
    {
        QStringList rows;
        // Reads column 0 of every row of the holiday grid, which holds the stored date text.
        const QAbstractItemModel *m = page->findChild<QTableView *>("DBGrid3")->model();
        for (int r = 0; r < m->rowCount(); ++r)
            rows << m->index(r, 0).data().toString();
        return rows;
    }

    QWidget *page = nullptr;
};

QStringList programmeNames(const TodaySchedule &today)
{
    QStringList names;
    for (const Programme &p : today.rows())
        names << p.name;
    return names;
}

QString pickedLabels(const QDialog *picker)
{
    // Joins year/month/day as shown, without padding, for example "2026/12/14".
    return picker->findChild<QLabel *>("yearLabel")->text() + QLatin1Char('/') +
           picker->findChild<QLabel *>("monthLabel")->text() + QLatin1Char('/') +
           picker->findChild<QLabel *>("dayLabel")->text();
}

} // namespace

class TestWeeklyPlanPage : public QObject
{
    Q_OBJECT
private slots:
    void listsOfferTimetablesThenNone();
    void savedPlanRebuildsTodayWithinSeconds();
    void dayWithoutChoiceIsNotSaved();
    void emptiedTimetableIsSaidAndUndone();
    void holidaysFromThePage();
    void calendarImportedFromThePage();
    void datePickerSteps_data();
    void datePickerSteps();
    void datePickerFromThePage();
};

void TestWeeklyPlanPage::listsOfferTimetablesThenNone()
{
    PageRig rig;
    QCOMPARE(rig.window->pages()->tabText(kPlanPage), QStringLiteral("时间表设置"));
    for (int n = 1; n <= 7; ++n) {
        QComboBox *list = rig.day(n);
        // Each of the seven lists is fixed-choice. It offers the two timetables, ends with 无, and
        // starts on the plan's timetable.
        QVERIFY(!list->isEditable());
        QCOMPARE(list->maxVisibleItems(), 30);
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->itemText(2), QStringLiteral("无"));
        QCOMPARE(list->currentText(), kTimetable);
    }
    QCOMPARE(rig.day(1)->itemText(0), kTimetable);
    QCOMPARE(rig.day(1)->itemText(1), kExams);

    // A timetable added elsewhere is offered the next time the page is shown.
    rig.folder.addProgramme(QStringLiteral("活动时间"), QStringLiteral("x"), QTime(8, 0),
                            QTime(8, 1));
    // A timetable added while the page is up is not offered yet. Switching to page 0 and back
    // refills the lists and keeps each day's choice.
    QCOMPARE(rig.day(7)->count(), 3);
    rig.window->pages()->setCurrentIndex(0);
    rig.window->pages()->setCurrentIndex(kPlanPage);
    QCOMPARE(rig.day(7)->count(), 4);
    QCOMPARE(rig.day(7)->currentText(), kTimetable);
}

void TestWeeklyPlanPage::savedPlanRebuildsTodayWithinSeconds()
{
    PageRig rig;
    // Monday 11:00: today's schedule from the timetable of every day.
    QCOMPARE(programmeNames(*rig.today), (QStringList{"早操音乐", "午间新闻", "放学音乐"}));
    // Monday gets the exam timetable and is saved with BitBtn22. days[0] of the stored plan is
    // Monday.
    rig.day(1)->setCurrentIndex(rig.day(1)->findText(kExams));
    QTest::mouseClick(rig.button("BitBtn22"), Qt::LeftButton);
    QCOMPARE(rig.prompts.shown.back().text, QStringLiteral("数据保存成功！"));
    QCOMPARE(rig.plan->read()->days[0], kExams);
    // A request to build today's schedule again; the day last built stays today.
    QVERIFY(rig.days->rebuildRequested());
    QCOMPARE(rig.settings->lastBuilt, kMonday);

    // The day check on the virtual clock, six seconds on, builds today's schedule afresh.
    rig.clock.advanceSecs(6);
    rig.scheduler->dayTick();
    QCOMPARE(programmeNames(*rig.today), (QStringList{"交卷铃", "考试铃"}));
    QVERIFY(rig.today->rows().first().done); // 9:01 has passed
    QVERIFY(!rig.today->rows().last().done);
    QCOMPARE(rig.header->timetable(), kExams);
    QCOMPARE(rig.find<QLabel>("lsjb")->text(), kExams);
    QVERIFY(!rig.days->rebuildRequested());
    QCOMPARE(rig.settings->lastBuilt, kMonday);
    // A fresh Settings opened on the same path reads the stored date, so the value reached the
    // settings file.
    QCOMPARE(Settings(rig.settings->path()).storedText(QStringLiteral("strrqr")),
             QStringLiteral("2026-12-14"));
    QCOMPARE(rig.today->dueAt(QTime(11, 30))->name, QStringLiteral("考试铃"));
}

void TestWeeklyPlanPage::dayWithoutChoiceIsNotSaved()
{
    PageRig rig;
    // A weekday whose timetable has no programmes shows its name and says so; one without any
    // timetable shows no choice and stops the save.
    rig.folder.setWeeklyPlan(
        {kTimetable, kTimetable, kTimetable, kTimetable, "旧时间表", kTimetable, ""});
    rig.window->pages()->setCurrentIndex(0);
    rig.window->pages()->setCurrentIndex(kPlanPage);
    QCOMPARE(rig.day(5)->currentText(), QStringLiteral("旧时间表"));
    QCOMPARE(rig.find<QLabel>("dayProblem5")->text(),
             QStringLiteral("「旧时间表」没有节目，这天不播放"));
    QCOMPARE(rig.find<QLabel>("dayProblem7")->text(), QStringLiteral("没有设置时间表，这天不播放"));
    QCOMPARE(rig.find<QLabel>("dayProblem1")->text(), QString());
    // With no timetable named, Sunday's list has no current item, and saving is refused with a
    // message naming Sunday.
    QCOMPARE(rig.day(7)->currentIndex(), -1);
    QTest::mouseClick(rig.button("BitBtn22"), Qt::LeftButton);
    QCOMPARE(rig.prompts.shown.back().text, QStringLiteral("星期日不能为空！"));
    QCOMPARE(rig.plan->read()->days[6], QString());
    QCOMPARE(rig.settings->lastBuilt, kMonday);
    // A refused save writes nothing and asks for no rebuild.
    QVERIFY(!rig.days->rebuildRequested());

    // Saving a day on a timetable without programmes is asked about first.
    rig.day(7)->setCurrentIndex(rig.day(7)->findText(QStringLiteral("无")));
    // The scripted answer declines the question about Friday, so Sunday's 无 is not stored either.
    rig.prompts.answers = {false};
    QTest::mouseClick(rig.button("BitBtn22"), Qt::LeftButton);
    QCOMPARE(rig.prompts.asked.back().text,
             QStringLiteral("星期五的时间表「旧时间表」没有节目，这天将不播放。仍然保存吗？"));
    QCOMPARE(rig.plan->read()->days[6], QString());
    // With Friday also on 无 nobody is asked and the save succeeds. 无 is stored as the day's text.
    rig.day(5)->setCurrentIndex(rig.day(5)->findText(QStringLiteral("无")));
    QTest::mouseClick(rig.button("BitBtn22"), Qt::LeftButton);
    QCOMPARE(rig.prompts.shown.back().text, QStringLiteral("数据保存成功！"));
    QCOMPARE(rig.plan->read()->days[4], QStringLiteral("无"));
}

// The first of the four mistakes that silenced a day: "删除全部" on the timetable that the plan
// names. The question names the weekdays; after it the plan page, today's page and the warning
// strip say that the day has no programmes; "撤销" on the timetable page brings them back, also
// after the program was started again.
void TestWeeklyPlanPage::emptiedTimetableIsSaidAndUndone()
{
    PageRig rig;
    rig.window->pages()->setCurrentIndex(1);
    auto *timetables = rig.window->timetablePage();
    timetables->editor().editTimetable(kTimetable);
    // One scripted "no": the first delete-all is declined and all three programmes stay. The
    // second call deletes them.
    rig.prompts.answers = {false};
    timetables->deleteAllProgrammes();
    QCOMPARE(rig.prompts.asked.back().text,
             QStringLiteral(
                 "「作息时间」是星期一至星期日的播放时间表，删除后这些天将没有节目。确定删除吗？"));
    QCOMPARE(rig.program->timetables().programmesOf(kTimetable)->size(), 3);
    timetables->deleteAllProgrammes();
    QCOMPARE(rig.program->timetables().programmesOf(kTimetable)->size(), 0);

    rig.window->pages()->setCurrentIndex(kPlanPage);
    QCOMPARE(rig.day(1)->currentText(), kTimetable);
    QCOMPARE(rig.find<QLabel>("dayProblem1")->text(),
             QStringLiteral("「作息时间」没有节目，这天不播放"));
    // Today's schedule built again from the emptied timetable.
    rig.days->requestRebuild();
    rig.clock.advanceSecs(6);
    rig.scheduler->dayTick();
    QVERIFY(rig.today->rows().isEmpty());
    QVERIFY(!rig.find<QLabel>("emptyDayNotice")->isHidden());
    QCOMPARE(rig.find<QLabel>("emptyDayNotice")->text(),
             QStringLiteral("(这个时间表没有节目，今天不会播放)"));
    QVERIFY(rig.notices->notices().size() == 1);
    QCOMPARE(rig.notices->notices().first().text,
             QStringLiteral("今天的时间表「作息时间」没有节目：今天不会播放任何节目。"));

    // Undone from its page, the programmes are back with their iids.
    const QList<UndoLog::Entry> entries = timetables->editor().undoEntries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().description, QStringLiteral("删除全部：「作息时间」的3个节目"));
    // Undone by the entry's iid. The three programmes return to both the stored timetables and the
    // editor, and the undo list empties.
    timetables->undo(entries.first().iid);
    QCOMPARE(rig.program->timetables().programmesOf(kTimetable)->size(), 3);
    QCOMPARE(timetables->editor().programmes().size(), 3);
    QVERIFY(timetables->editor().undoEntries().isEmpty());
    // Rebuilding again gives three rows, and both the notice and the warning clear.
    rig.days->requestRebuild();
    rig.clock.advanceSecs(6);
    rig.scheduler->dayTick();
    QCOMPARE(rig.today->rows().size(), 3);
    QVERIFY(rig.find<QLabel>("emptyDayNotice")->isHidden());
    QVERIFY(rig.notices->notices().isEmpty());
}

void TestWeeklyPlanPage::holidaysFromThePage()
{
    PageRig rig;
    auto *edit3 = rig.page->findChild<QLineEdit *>("Edit3");
    QVERIFY(rig.holidays().isEmpty());

    // A date with a time is stored with seconds added: "2027-01-01 8:00" becomes "2027-01-01
    // 8:00:00". Neither add shows a prompt.
    edit3->setText(QStringLiteral("2027-01-01 8:00"));
    QTest::mouseClick(rig.button("BitBtn24"), Qt::LeftButton);
    edit3->setText(QStringLiteral("2027-10-01"));
    QTest::mouseClick(rig.button("BitBtn24"), Qt::LeftButton);
    QCOMPARE(rig.holidays(), (QStringList{"2027-01-01 8:00:00", "2027-10-01"}));
    QVERIFY(rig.prompts.shown.empty());
    // The same day a second time: refused, and said.
    QTest::mouseClick(rig.button("BitBtn24"), Qt::LeftButton);
    QCOMPARE(rig.prompts.shown.back().text, QStringLiteral("该日期已在节假日列表中！"));
    QCOMPARE(rig.holidays(), (QStringList{"2027-01-01 8:00:00", "2027-10-01"}));
    QCOMPARE(edit3->text(), QStringLiteral("2027-10-01"));

    // Text that is not a date and an empty box get different messages. Neither adds a row.
    edit3->setText(QStringLiteral("十月一日"));
    QTest::mouseClick(rig.button("BitBtn24"), Qt::LeftButton);
    QCOMPARE(rig.prompts.shown.back().text, QStringLiteral("日期格式不对！"));
    edit3->clear();
    QTest::mouseClick(rig.button("BitBtn24"), Qt::LeftButton);
    QCOMPARE(rig.prompts.shown.back().text, QStringLiteral("日期不能为空！"));
    QCOMPARE(rig.holidays().size(), 2);

    // Deleting the selected row.
    auto *grid = rig.page->findChild<QTableView *>("DBGrid3");
    // Selects row 1, 2027-10-01. The scripted "yes" confirms the deletion question.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(1, 0)).center());
    rig.prompts.answers.push_back(true);
    QTest::mouseClick(rig.button("BitBtn25"), Qt::LeftButton);
    QCOMPARE(rig.prompts.asked.back().text, QStringLiteral("您确定要删除选择了的这条记录吗？"));
    QCOMPARE(rig.holidays(), (QStringList{"2027-01-01 8:00:00"}));
}

// "导入日历": a district's calendar file, its days shown first, then added once.
void TestWeeklyPlanPage::calendarImportedFromThePage()
{
    PageRig rig;
    QTemporaryDir dir;
    const QString file = dir.filePath("2027校历.ics");
    QFile ics(file);
    QVERIFY(ics.open(QIODevice::WriteOnly));
    // Three events. 1 January is a whole day. 1 May with an end of 4 May covers 1, 2 and 3 May,
    // since the end day is not included. 10 September has a clock time.
    ics.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
              "BEGIN:VEVENT\r\nUID:1\r\nDTSTART;VALUE=DATE:20270101\r\nSUMMARY:元旦\r\n"
              "END:VEVENT\r\n"
              "BEGIN:VEVENT\r\nUID:2\r\nDTSTART;VALUE=DATE:20270501\r\n"
              "DTEND;VALUE=DATE:20270504\r\nSUMMARY:劳动节\r\nEND:VEVENT\r\n"
              "BEGIN:VEVENT\r\nUID:3\r\nDTSTART:20270910T080000\r\nSUMMARY:教师节大会\r\n"
              "END:VEVENT\r\nEND:VCALENDAR\r\n");
    ics.close();
    auto *edit3 = rig.page->findChild<QLineEdit *>("Edit3");
    // 2 May is added by hand first, so the preview marks it as already listed.
    edit3->setText(QStringLiteral("2027-05-02"));
    QTest::mouseClick(rig.button("BitBtn24"), Qt::LeftButton);
    QPushButton *import = rig.button("importCalendar");
    QCOMPARE(import->text(), QStringLiteral("导入日历"));

    // Shown, then cancelled: nothing written.
    rig.prompts.files = {file};
    whileModal(
        [&] { QTest::mouseClick(import, Qt::LeftButton); },
        [&](QWidget *preview) {
            QCOMPARE(preview->windowTitle(), QStringLiteral("导入日历"));
            const QAbstractItemModel *days =
                preview->findChild<QTableView *>("importDays")->model();
            QStringList rows;
            for (int r = 0; r < days->rowCount(); ++r) {
                QStringList cells;
                for (int c = 0; c < days->columnCount(); ++c)
                    cells << days->index(r, c).data().toString();
                rows << cells.join(' ');
            }
            // One row per day, as date, weekday, status and summary, with the timed event left out
            // of the table.
            QCOMPARE(rows,
                     (QStringList{"2027-01-01 星期五 新增 元旦", "2027-05-01 星期六 新增 劳动节",
                                  "2027-05-02 星期日 已在列表中 劳动节",
                                  "2027-05-03 星期一 新增 劳动节"}));
            const QString leftOut =
                preview->findChild<QPlainTextEdit *>("importLeftOut")->toPlainText();
            // The timed event is listed separately as not imported. On failure the whole text is
            // printed.
            QVERIFY2(leftOut.contains(QStringLiteral(
                         "2027-09-10 08:00 教师节大会（有具体时间，不是全天的节假日，未导入）")),
                     qPrintable(leftOut));
            // Cancelling the preview writes nothing.
            QTest::mouseClick(preview->findChild<QPushButton *>("importCancel"), Qt::LeftButton);
        });
    QCOMPARE(rig.holidays(), (QStringList{"2027-05-02"}));

    // Imported: the new days after the one typed.
    rig.prompts.files = {file};
    whileModal([&] { QTest::mouseClick(import, Qt::LeftButton); },
               [&](QWidget *preview) {
                   QPushButton *confirm = preview->findChild<QPushButton *>("importConfirm");
                   QCOMPARE(confirm->text(), QStringLiteral("导入"));
                   QVERIFY(confirm->isEnabled());
                   QTest::mouseClick(confirm, Qt::LeftButton);
               });
    // The three new days are added once and after the typed day. 2 May is not added twice.
    QCOMPARE(rig.prompts.shown.back().text, QStringLiteral("已导入 3 个节假日。"));
    QCOMPARE(rig.holidays(), (QStringList{"2027-05-02", "2027-01-01", "2027-05-01", "2027-05-03"}));

    // Once more: nothing new, nothing to confirm.
    rig.prompts.files = {file};
    // Importing the same file again finds nothing new, so confirm is disabled.
    whileModal([&] { QTest::mouseClick(import, Qt::LeftButton); },
               [&](QWidget *preview) {
                   QVERIFY(!preview->findChild<QPushButton *>("importConfirm")->isEnabled());
               });
    QCOMPARE(rig.holidays().size(), 4);

    // A file that is not a calendar: said, nothing shown, nothing written.
    QFile junk(dir.filePath("名单.ics"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("姓名,班级\n");
    junk.close();
    rig.prompts.files = {junk.fileName()};
    QTest::mouseClick(import, Qt::LeftButton);
    QVERIFY(rig.prompts.shown.back().text.startsWith(QStringLiteral("这不是日历文件")));
    QCOMPARE(rig.holidays().size(), 4);
}

void TestWeeklyPlanPage::datePickerSteps_data()
{
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QDate>("picked");
    // When the target month is shorter, the day is cut to its last day: 31 January becomes 28
    // February 2027 and 29 February in 2028. A month or year step from 29 February 2028 gives 28
    // February 2029. December's next month is January of the next year.
    QTest::newRow("31 January, next month")
        << QDate(2027, 1, 31) << "nextMonth" << QDate(2027, 2, 28);
    QTest::newRow("31 January of a leap year")
        << QDate(2028, 1, 31) << "nextMonth" << QDate(2028, 2, 29);
    QTest::newRow("31 March, previous month")
        << QDate(2027, 3, 31) << "previousMonth" << QDate(2027, 2, 28);
    QTest::newRow("31 December, next month")
        << QDate(2027, 12, 31) << "nextMonth" << QDate(2028, 1, 31);
    QTest::newRow("15 January, previous month")
        << QDate(2027, 1, 15) << "previousMonth" << QDate(2026, 12, 15);
    QTest::newRow("29 February, next year")
        << QDate(2028, 2, 29) << "nextYear" << QDate(2029, 2, 28);
    QTest::newRow("a day, previous year")
        << QDate(2027, 6, 30) << "previousYear" << QDate(2026, 6, 30);
}

void TestWeeklyPlanPage::datePickerSteps()
{
    QFETCH(QDate, start);
    QFETCH(QString, button);
    QFETCH(QDate, picked);
    // The picker is built directly on the start date, with no window.
    DatePickerDialog picker(start);
    picker.show();
    QCOMPARE(pickedLabels(&picker),
             QStringLiteral("%1/%2/%3").arg(start.year()).arg(start.month()).arg(start.day()));
    QTest::mouseClick(picker.findChild<QPushButton *>(button), Qt::LeftButton);
    QCOMPARE(picker.date(), picked);
    QCOMPARE(pickedLabels(&picker),
             QStringLiteral("%1/%2/%3").arg(picked.year()).arg(picked.month()).arg(picked.day()));
    // The grid shows the picked month.
    auto *grid = picker.findChild<QCalendarWidget *>();
    QCOMPARE(grid->yearShown(), picked.year());
    QCOMPARE(grid->monthShown(), picked.month());
}

void TestWeeklyPlanPage::datePickerFromThePage()
{
    PageRig rig;
    auto *edit3 = rig.page->findChild<QLineEdit *>("Edit3");
    QPushButton *pick = rig.button("BitBtn23");
    QCOMPARE(pick->text(), QStringLiteral(">>>"));
    // The >>> button stays hidden until Edit3 is clicked. The main window is made active first so
    // the click gives it focus.
    QVERIFY(!pick->isVisible());
    QApplication::setActiveWindow(rig.window.get());
    QTest::mouseClick(edit3, Qt::LeftButton);
    QTRY_VERIFY(pick->isVisible());

    // Opens on today; "下月&X" then Enter: the date goes into Edit3 and ">>>" hides again.
    whileModal([&] { QTest::mouseClick(pick, Qt::LeftButton); },
               [&](QWidget *picker) {
                   // The picker has no close button and opens on the virtual clock's today,
                   // 2026-12-14. Next month then Return puts 2027-01-14 into Edit3 as yyyy-MM-dd.
                   QCOMPARE(picker->objectName(), QStringLiteral("TBrDateForm"));
                   QCOMPARE(picker->windowTitle(), QStringLiteral("选择日期"));
                   QVERIFY(!(picker->windowFlags() & Qt::WindowCloseButtonHint));
                   QCOMPARE(pickedLabels(static_cast<QDialog *>(picker)),
                            QStringLiteral("2026/12/14"));
                   QTest::mouseClick(picker->findChild<QPushButton *>("nextMonth"), Qt::LeftButton);
                   QTest::keyClick(picker, Qt::Key_Return);
                   QVERIFY(!picker->isVisible());
               });
    QCOMPARE(edit3->text(), QStringLiteral("2027-01-14"));
    QVERIFY(!pick->isVisible());

    // Esc closes without a date.
    pick->show();
    whileModal([&] { QTest::mouseClick(pick, Qt::LeftButton); },
               [&](QWidget *picker) {
                   QTest::mouseClick(picker->findChild<QPushButton *>("previousYear"),
                                     Qt::LeftButton);
                   // Esc after a year step closes the picker and leaves Edit3 as it was.
                   QTest::keyClick(picker, Qt::Key_Escape);
                   QVERIFY(!picker->isVisible());
               });
    QCOMPARE(edit3->text(), QStringLiteral("2027-01-14"));
    QVERIFY(!pick->isVisible());

    // A double click on a day confirms it.
    pick->show();
    whileModal(
        [&] { QTest::mouseClick(pick, Qt::LeftButton); },
        [&](QWidget *picker) {
            // The picker opens on today again, not on the date in Edit3, which still holds
            // 2027-01-14. That is why the day next to the current cell gives 2026-12-15.
            auto *view = picker->findChild<QTableView *>();
            QVERIFY(view);
            const QModelIndex current = view->currentIndex();
            QVERIFY(current.isValid());
            // Monday 14 December; the next cell is Tuesday.
            const QPoint at =
                view->visualRect(current.sibling(current.row(), current.column() + 1)).center();
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
            QVERIFY(!picker->isVisible());
        });
    QCOMPARE(edit3->text(), QStringLiteral("2026-12-15"));
}

QTEST_MAIN(TestWeeklyPlanPage)
#include "tst_weeklyplanpage.moc"
