#include "TimetableEditor.h"

#include "ProgrammeRules.h"
#include "common/AppTitle.h"
#include "ports/Prompts.h"
#include "store/Timetables.h"

namespace belvox {

namespace {
const QString kAsk = QStringLiteral("询问");
}

TimetableEditor::TimetableEditor(Timetables &timetables, Prompts &prompts, QObject *parent)
    : QObject(parent), m_timetables(timetables), m_prompts(prompts)
{
}

void TimetableEditor::activate()
{
    reloadNames();
    m_edited = m_names.value(0);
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
    const Result<int> copied = m_timetables.copyTimetable(source, m_edited);
    if (!copied) {
        reportEditingFailure(m_prompts, copied.error());
        return;
    }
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
    if (!m_prompts.askYesNo(kAsk, QStringLiteral("您确定要删除选中的这条记录吗？")))
        return;
    if (Result<void> deleted = m_timetables.deleteProgramme(iid); !deleted)
        reportEditingFailure(m_prompts, deleted.error());
    reloadProgrammes();
}

void TimetableEditor::deleteAllProgrammes()
{
    if (m_edited.isEmpty() || m_programmes.isEmpty())
        return;
    if (!m_prompts.askYesNo(kAsk, QStringLiteral("您确定要删除全部记录吗？")))
        return;
    if (Result<void> deleted = m_timetables.deleteTimetable(m_edited); !deleted)
        reportEditingFailure(m_prompts, deleted.error());
    reloadProgrammes();
}

} // namespace belvox
