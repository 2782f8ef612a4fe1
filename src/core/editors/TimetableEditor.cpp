/*
 * Keeps the timetable page's state, which is the names, the edited name and that timetable's
 * programmes, and changes it only through the Timetables store. After each change it reloads from
 * the store and announces the new state with namesChanged and programmesChanged. Before an action
 * that would empty the edited timetable, askBeforeEmptying looks the name up in the optional
 * weekly plan and names the weekdays that would go silent. Failures go to reportEditingFailure and
 * leave the state as it was.
 */
#include "TimetableEditor.h"

#include "ProgrammeRules.h"
#include "UndoActions.h"
#include "common/AppTitle.h"
#include "ports/Prompts.h"
#include "store/Timetables.h"
#include "store/WeeklyPlan.h"

#include <QLoggingCategory>

namespace belvox {

namespace {
// The title of every Yes/No question on this page.
const QString kAsk = QStringLiteral("询问");
}

Q_LOGGING_CATEGORY(lcScheduleEditingQuestions, "belvox.editors.timetables")

TimetableEditor::TimetableEditor(Timetables &timetables, Prompts &prompts, WeeklyPlan *plan,
                                 QObject *parent)
    : QObject(parent), m_timetables(timetables), m_prompts(prompts), m_plan(plan)
{
}

QList<int> TimetableEditor::weekdaysPlaying(const QString &timetable)
{
    QList<int> days;
    if (!m_plan || timetable.isEmpty())
        return days;
    const Result<WeekPlan> plan = m_plan->read();
    if (!plan) {
        // Asked as if it were in use: the question only says more.
        qCWarning(lcScheduleEditingQuestions).noquote()
            << "the weekly plan cannot be read:" << plan.error();
        return days;
    }
    // days[0] is Monday, so the index plus one gives the 1-based weekday. One timetable may be
    // named on several days.
    for (std::size_t i = 0; i < plan->days.size(); ++i) {
        if (plan->days[i].compare(timetable, Qt::CaseInsensitive) == 0)
            days.append(int(i) + 1);
    }
    return days;
}

QString TimetableEditor::weekdaysText(const QList<int> &weekdays)
{
    static const QStringList names = {"星期一", "星期二", "星期三", "星期四",
                                      "星期五", "星期六", "星期日"};
    QStringList parts;
    // A run of three or more consecutive days becomes "first至last", and shorter runs are listed
    // day by day: {1,2,3,6} gives 星期一至星期三、星期六, and {6,7} gives 星期六、星期日. A day outside 1-7 shows as
    // empty text.
    for (qsizetype i = 0; i < weekdays.size();) {
        qsizetype j = i;
        while (j + 1 < weekdays.size() && weekdays[j + 1] == weekdays[j] + 1)
            ++j;
        const QString first = names.value(weekdays[i] - 1);
        if (j - i >= 2)
            parts.append(first + QStringLiteral("至") + names.value(weekdays[j] - 1));
        else {
            for (qsizetype k = i; k <= j; ++k)
                parts.append(names.value(weekdays[k] - 1));
        }
        i = j + 1;
    }
    return parts.join(QStringLiteral("、"));
}

QString TimetableEditor::describe(const Programme &p)
{
    // An invalid time shows as "?", so a programme with no valid end reads 「name」(08:00:00-?).
    const auto time = [](const QTime &t) {
        return t.isValid() ? t.toString(QStringLiteral("HH:mm:ss")) : QStringLiteral("?");
    };
    return QStringLiteral("「%1」(%2-%3)").arg(p.name, time(p.start), time(p.end));
}

bool TimetableEditor::askBeforeEmptying(const QString &usual, const QString &inUse)
{
    // The weekdays are looked up for m_edited, not for an argument, so this question only fits
    // actions on the edited timetable.
    const QList<int> days = weekdaysPlaying(m_edited);
    // "这些天" said of one day reads as a mistake: it is "这天".
    const QString question =
        days.isEmpty()
            ? usual
            : QStringLiteral("「%1」是%2的播放时间表，%3")
                  .arg(m_edited, weekdaysText(days),
                       days.size() == 1 ? QString(inUse).replace(QStringLiteral("这些天"),
                                                                 QStringLiteral("这天"))
                                        : inUse);
    return m_prompts.askYesNo(kAsk, question);
}

QList<UndoLog::Entry> TimetableEditor::undoEntries()
{
    return UndoActions::entries(m_timetables.undoLog(), UndoLog::Page::Timetables, m_prompts);
}

bool TimetableEditor::undo(int entryIid)
{
    if (!UndoActions::undo(m_timetables.undoLog(), UndoLog::Page::Timetables, entryIid, m_prompts))
        return false;
    reloadNames();
    reloadProgrammes();
    return true;
}

void TimetableEditor::activate()
{
    reloadNames();
    // value(0) gives an empty name when there is no timetable, and then the page shows no
    // programmes.
    m_edited = m_names.value(0);
    // This is emitted so the view shows the name the editor chose. editTimetable does not emit it,
    // because its name came from the view.
    emit editedTimetableChanged(m_edited);
    reloadProgrammes();
}

void TimetableEditor::editTimetable(const QString &name)
{
    m_edited = name;
    reloadProgrammes();
}

void TimetableEditor::reloadNames()
{
    const Result<QStringList> names = m_timetables.names();
    if (!names) {
        reportEditingFailure(m_prompts, names.error());
        return;
    }
    m_names = *names;
    emit namesChanged();
}

void TimetableEditor::reloadProgrammes()
{
    if (m_edited.isEmpty()) {
        m_programmes.clear();
    } else {
        const Result<QList<Programme>> programmes = m_timetables.editedProgrammes(m_edited);
        // On failure the old programmes stay and programmesChanged is not emitted.
        if (!programmes) {
            reportEditingFailure(m_prompts, programmes.error());
            return;
        }
        m_programmes = *programmes;
    }
    emit programmesChanged();
}

bool TimetableEditor::refuseWithoutTimetable()
{
    if (!m_edited.isEmpty())
        return false;
    m_prompts.notice(QStringLiteral("编辑时间表不能为空！"));
    return true;
}

void TimetableEditor::importFrom(const QString &source)
{
    if (refuseWithoutTimetable() || source.isEmpty())
        return;
    // Programmes about to be replaced are named in a question first.
    if (!m_programmes.isEmpty()) {
        // The count is taken before the copy, so the question and the undo description both name
        // the programmes being replaced.
        const QString replaced = QStringLiteral("导入将用「%1」的节目替换「%2」现有的%3个节目。")
                                     .arg(source, m_edited)
                                     .arg(m_programmes.size());
        if (!askBeforeEmptying(replaced + QStringLiteral("确定导入吗？"),
                               replaced + QStringLiteral("这些天将播放导入的节目。确定导入吗？")))
            return;
    }
    const Result<int> copied =
        m_timetables.copyTimetable(source, m_edited,
                                   QStringLiteral("导入：「%1」的%2个节目被「%3」的节目替换")
                                       .arg(m_edited)
                                       .arg(m_programmes.size())
                                       .arg(source));
    if (!copied) {
        reportEditingFailure(m_prompts, copied.error());
        return;
    }
    // Zero copied means source had no programmes; the programmes are not reloaded in that case.
    if (*copied == 0) {
        m_prompts.notice(source + QStringLiteral("没有记录，不能导入数据！"));
        return;
    }
    reloadProgrammes();
}

bool TimetableEditor::mayAddProgramme()
{
    return !refuseWithoutTimetable();
}

void TimetableEditor::deleteProgramme(int iid)
{
    if (m_programmes.isEmpty())
        return;
    Programme gone;
    // The programme is looked up only so the undo entry can describe it.
    for (const Programme &p : std::as_const(m_programmes)) {
        if (p.iid == iid)
            gone = p;
    }
    const QString usual = QStringLiteral("您确定要删除选中的这条记录吗？");
    // The last programme of a timetable in use leaves its weekdays silent.
    const bool ok = m_programmes.size() == 1
                        ? askBeforeEmptying(usual, QStringLiteral("这是它的最后一个节目，删除后"
                                                                  "这些天将没有节目。确定删除吗？"))
                        : m_prompts.askYesNo(kAsk, usual);
    if (!ok)
        return;
    if (Result<void> deleted = m_timetables.deleteProgramme(
            iid, QStringLiteral("删除一条：「%1」的节目%2").arg(m_edited, describe(gone)));
        !deleted)
        reportEditingFailure(m_prompts, deleted.error());
    // This reloads even after a failure, so the grid shows what the store holds.
    reloadProgrammes();
}

void TimetableEditor::deleteAllProgrammes()
{
    if (m_edited.isEmpty() || m_programmes.isEmpty())
        return;
    if (!askBeforeEmptying(QStringLiteral("您确定要删除全部记录吗？"),
                           QStringLiteral("删除后这些天将没有节目。确定删除吗？")))
        return;
    // Deleting every programme goes through deleteTimetable on the edited name, and the undo
    // description carries the count.
    if (Result<void> deleted = m_timetables.deleteTimetable(
            m_edited,
            QStringLiteral("删除全部：「%1」的%2个节目").arg(m_edited).arg(m_programmes.size()));
        !deleted)
        reportEditingFailure(m_prompts, deleted.error());
    reloadProgrammes();
}

} // namespace belvox
