/*
 * Backs the weekly plan page: the timetable that plays on each of the seven weekdays, the list of
 * holidays, and importing holidays from a calendar file. Reading and saving go through the
 * WeeklyPlan and the holiday store held in m_d, and every question and error goes through its
 * prompts. Saving the plan, or an undo that changed it, calls the optional rebuildToday callback.
 * A calendar import takes two calls: readCalendar reads the file off the window's thread and
 * splits its days into present and new, then importCalendar writes only the new ones.
 */
#include "WeeklyPlanEditor.h"

#include "BackgroundTask.h"
#include "EditorMessages.h"
#include "TimetableEditor.h"
#include "UndoActions.h"
#include "ports/Clock.h"
#include "ports/Prompts.h"
#include "store/WeeklyPlan.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QSet>

namespace belvox {

WeeklyPlanEditor::Choices WeeklyPlanEditor::load()
{
    Choices choices;
    const Result<QStringList> names = m_d.plan.timetableNames();
    // The plan is read only after the names were read; otherwise an empty WeekPlan is used, and
    // the error shown is the names' error.
    const Result<WeekPlan> plan = names ? m_d.plan.read() : Result<WeekPlan>(WeekPlan{});
    if (!names || !plan)
        showEditorError(m_d.prompts, names ? plan.error() : names.error());
    choices.items = names.valueOr({});
    if (plan) {
        // A stored name whose timetable has no programmes is shown as it is, with a warning.
        for (std::size_t day = 0; day < 7; ++day) {
            const QString &stored = plan->days[day];
            // Each day gets at most one problem text: either it is unset, or its stored name is
            // not among the timetable names. A day that stores the no-broadcast name gets none.
            if (stored.isEmpty()) {
                choices.problems[day] = QStringLiteral("没有设置时间表，这天不播放");
                continue;
            }
            if (stored.compare(WeekPlan::noBroadcast(), Qt::CaseInsensitive) == 0)
                continue;
            if (!choices.items.contains(stored, Qt::CaseInsensitive)) {
                choices.problems[day] = QStringLiteral("「%1」没有节目，这天不播放").arg(stored);
                // A missing name is added to the choices so its day can still show it, but only
                // when the names were read.
                if (names)
                    choices.items.append(stored);
            }
        }
    }
    // The no-broadcast choice comes last, after the timetable names and any stored names added
    // above.
    choices.items.append(WeekPlan::noBroadcast());
    if (!plan)
        return choices;
    for (std::size_t day = 0; day < 7; ++day) {
        const QString &stored = plan->days[day];
        // Each day selects the first choice equal to its stored name, with letter case ignored. A
        // day with no match keeps the selection that Choices starts with.
        for (qsizetype i = 0; i < choices.items.size(); ++i) {
            if (choices.items.at(i).compare(stored, Qt::CaseInsensitive) == 0) {
                choices.selected[day] = int(i);
                break;
            }
        }
    }
    return choices;
}

bool WeeklyPlanEditor::savePlan(const std::array<QString, 7> &chosen)
{
    static const char *const missing[7] = {
        "星期一不能为空！", "星期二不能为空！", "星期三不能为空！", "星期四不能为空！",
        "星期五不能为空！", "星期六不能为空！", "星期日不能为空！"};
    // The first empty day is named in a notice, and nothing is saved.
    for (std::size_t day = 0; day < 7; ++day) {
        if (chosen[day].isEmpty()) {
            m_d.prompts.notice(QString::fromUtf8(missing[day]));
            return false;
        }
    }
    // A timetable without programmes leaves its days silent: said before it is saved.
    const Result<QStringList> names = m_d.plan.timetableNames();
    // When the names cannot be read, this warning is skipped and the save goes on.
    if (names) {
        QList<int> emptyDays;
        QStringList emptyNames;
        for (std::size_t day = 0; day < 7; ++day) {
            // A name that is neither no-broadcast nor among the timetable names is a timetable
            // without programmes. For example, one such name on days 6 and 7 gives emptyDays {6,7}
            // and a single entry in emptyNames, so the question reads
            // "星期六、星期日的时间表「…」没有节目，这些天将不播放".
            if (chosen[day].compare(WeekPlan::noBroadcast(), Qt::CaseInsensitive) != 0 &&
                !names->contains(chosen[day], Qt::CaseInsensitive)) {
                emptyDays.append(int(day) + 1);
                if (!emptyNames.contains(chosen[day]))
                    emptyNames.append(chosen[day]);
            }
        }
        if (!emptyDays.isEmpty() &&
            !m_d.prompts.askYesNo(
                QStringLiteral("询问"),
                QStringLiteral("%1的时间表「%2」没有节目，%3将不播放。仍然保存吗？")
                    .arg(TimetableEditor::weekdaysText(emptyDays),
                         emptyNames.join(QStringLiteral("」「")),
                         emptyDays.size() == 1 ? QStringLiteral("这天")
                                               : QStringLiteral("这些天"))))
            return false;
    }
    QStringList planText;
    for (const QString &d : chosen)
        planText.append(d);
    // The undo description lists the seven new choices in weekday order, from Monday.
    if (const Result<void> saved = m_d.plan.save(
            chosen,
            QStringLiteral("保存每周时间表(新：%1)").arg(planText.join(QStringLiteral("、"))));
        !saved) {
        showEditorError(m_d.prompts, saved.error());
        return false;
    }
    // Today's schedule is built again from the new plan at the next day check (within
    // 6 seconds).
    if (m_d.rebuildToday)
        m_d.rebuildToday();
    m_d.prompts.notice(QStringLiteral("数据保存成功！"));
    return true;
}

QList<Holiday> WeeklyPlanEditor::holidays()
{
    const Result<QList<Holiday>> days = m_d.holidays.list();
    if (!days)
        showEditorError(m_d.prompts, days.error());
    return days.valueOr({});
}

bool WeeklyPlanEditor::addHoliday(const QString &typed)
{
    if (typed.isEmpty()) {
        m_d.prompts.notice(QStringLiteral("日期不能为空！"));
        return false;
    }
    const std::optional<QDateTime> day = readDate(typed);
    if (!day) {
        m_d.prompts.notice(QStringLiteral("日期格式不对！"));
        return false;
    }
    const Result<bool> added = m_d.holidays.add(*day);
    if (!added) {
        showEditorError(m_d.prompts, added.error());
        return false;
    }
    // false from add means the date is already stored.
    if (!*added) {
        m_d.prompts.notice(duplicateMessage());
        return false;
    }
    return true;
}

bool WeeklyPlanEditor::deleteHoliday(std::optional<int> iid)
{
    // With no selected row, nothing is asked and nothing is deleted.
    if (!iid)
        return false;
    if (!m_d.prompts.askYesNo(QStringLiteral("询问"),
                              QStringLiteral("您确定要删除选择了的这条记录吗？")))
        return false;
    QString day;
    // The holidays are read again only to name the deleted day in the undo description; when no
    // holiday matches, the description has no date.
    for (const Holiday &h : holidays()) {
        if (h.iid == *iid)
            day = dateText(h.rq);
    }
    if (const Result<void> removed =
            m_d.holidays.remove(*iid, QStringLiteral("删除节假日：%1").arg(day));
        !removed) {
        showEditorError(m_d.prompts, removed.error());
        return false;
    }
    return true;
}

std::optional<WeeklyPlanEditor::CalendarImport> WeeklyPlanEditor::readCalendar()
{
    if (!m_d.calendar)
        return std::nullopt;
    const QString path = m_d.prompts.chooseOpenFile(
        QStringLiteral("导入日历"), QStringLiteral("日历文件 (*.ics);;所有文件 (*)"));
    if (path.isEmpty())
        return std::nullopt;
    CalendarImport calendar;
    calendar.path = path;
    const QDate today = m_d.clock.today();
    // The import window runs from the first day of this year to the last day of next year.
    calendar.from = QDate(today.year(), 1, 1);
    calendar.until = QDate(today.year() + 1, 12, 31);
    const Result<CalendarDays> read = readOffTheThread(path, calendar.from, calendar.until);
    if (!read) {
        qCWarning(lcEditors).noquote() << "calendar not imported:" << path << "-" << read.error();
        m_d.prompts.noticeWithDetail(read.error(), QStringLiteral("文件：%1").arg(path));
        return std::nullopt;
    }
    const Result<QList<Holiday>> stored = m_d.holidays.list();
    if (!stored) {
        showEditorError(m_d.prompts, stored.error());
        return std::nullopt;
    }
    QSet<QDate> present;
    for (const Holiday &h : *stored) {
        // Only holidays stored at midnight count as whole days already present, so a timed holiday
        // on a date does not stop that date from being added.
        if (h.rq.time() == QTime(0, 0))
            present.insert(h.rq.date());
    }
    // Each calendar day goes into present or added, and importCalendar writes only added.
    for (auto it = read->days.cbegin(); it != read->days.cend(); ++it)
        (present.contains(it.key()) ? calendar.present : calendar.added).append({it.key(), *it});
    calendar.timed = read->timed;
    calendar.outside = read->outside;
    calendar.cancelled = read->cancelled;
    calendar.encoding = read->encoding;
    return calendar;
}

Result<CalendarDays> WeeklyPlanEditor::readOffTheThread(const QString &path, const QDate &from,
                                                        const QDate &until)
{
    // A school's calendar reads in a moment; a big file (thousands of events) takes seconds,
    // which the window and the scheduler's ticks do not wait for.
    std::optional<Result<CalendarDays>> read;
    CalendarReader &reader = *m_d.calendar;
    QEventLoop waiting;
    // The lambda captures this frame's locals by reference. It can do so because exec keeps the
    // window's events running until finished quits the loop, and only then is read used.
    const BackgroundTask task([&](const WorkProgress &) {
        read.emplace(reader.read(path, from, until));
        return Result<void>();
    });
    QObject::connect(&task, &BackgroundTask::finished, &waiting, &QEventLoop::quit);
    waiting.exec();
    return std::move(*read);
}

bool WeeklyPlanEditor::importCalendar(const CalendarImport &calendar)
{
    QList<QDate> days;
    days.reserve(calendar.added.size());
    for (const CalendarImport::Day &day : calendar.added)
        days.append(day.date);
    // Only the days not already present are passed; the failure message states that no day was
    // written.
    const Result<int> added = m_d.holidays.addDays(days);
    if (!added) {
        showEditorError(
            m_d.prompts,
            QStringLiteral("节假日没有导入，一天也没有写入。原因：%1").arg(added.error()));
        return false;
    }
    qCInfo(lcEditors).noquote() << "calendar imported:" << calendar.path << "-" << *added
                                << "holidays added";
    m_d.prompts.notice(importedMessage(*added));
    return true;
}

QString WeeklyPlanEditor::importedMessage(int added)
{
    return added == 0 ? QStringLiteral("没有新的节假日需要导入。")
                      : QStringLiteral("已导入 %1 个节假日。").arg(added);
}

QList<UndoLog::Entry> WeeklyPlanEditor::undoEntries()
{
    return UndoActions::entries(m_d.plan.undoLog(), UndoLog::Page::WeeklyPlan, m_d.prompts);
}

bool WeeklyPlanEditor::undo(int entryIid)
{
    const std::optional<UndoLog::Undone> done =
        UndoActions::undo(m_d.plan.undoLog(), UndoLog::Page::WeeklyPlan, entryIid, m_d.prompts);
    if (!done)
        return false;
    // Today's schedule is rebuilt only when the undo changed the week plan.
    if (done->weekPlanChanged && m_d.rebuildToday)
        m_d.rebuildToday();
    return true;
}

QDate WeeklyPlanEditor::today() const
{
    return m_d.clock.today();
}

std::optional<QDateTime> WeeklyPlanEditor::readDate(const QString &typed)
{
    // Accepts yyyy-M-d, optionally followed after whitespace by H:m or H:m:s, with spaces allowed
    // around the whole text. The static pattern is compiled only once.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?\s*$)"));
    const QRegularExpressionMatch m = pattern.match(typed);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time = m.captured(4).isEmpty()
                           ? QTime(0, 0)
                           : QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                                   m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
    // The pattern checks only digit counts, so a month of 13 or an hour of 25 is refused here by
    // isValid.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

QString WeeklyPlanEditor::dateText(const QDateTime &day)
{
    if (!day.isValid())
        return {};
    const QString date = day.date().toString(QStringLiteral("yyyy-MM-dd"));
    // Midnight shows as the date alone, the same as a date typed without a time; any other time is
    // written with seconds.
    return day.time() == QTime(0, 0)
               ? date
               : date + QLatin1Char(' ') + day.time().toString(QStringLiteral("H:mm:ss"));
}

} // namespace belvox
