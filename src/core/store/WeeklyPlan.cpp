/*
 * Reads and writes the weekly plan in x_sjbsz and lists the timetable names from b_sjb that a day
 * may be set to. read() turns the first row's xq1..xq7 into a WeekPlan. save() writes the seven
 * names in one transaction and, when an existing row really changes, records the former days in
 * the UndoLog under the weekly-plan page.
 */
#include "WeeklyPlan.h"

namespace belvox {

WeeklyPlan::WeeklyPlan(Database &db)
    : m_db(db), m_undo(db), m_read(db, QStringLiteral("select * from x_sjbsz ")),
      m_timetableNames(db, QStringLiteral("select distinct sjmc from b_sjb order by sjmc")),
      m_update(db, QStringLiteral("update x_sjbsz set xq1= :xq1,xq2= :xq2,xq3= :xq3,xq4= :xq4,"
                                  "xq5= :xq5,xq6= :xq6,xq7= :xq7")),
      m_insert(db, QStringLiteral("insert into x_sjbsz(xq1,xq2,xq3,xq4,xq5,xq6,xq7) "
                                  "values(:xq1,:xq2,:xq3,:xq4,:xq5,:xq6,:xq7)"))
{
}

Result<WeekPlan> WeeklyPlan::read()
{
    const Result<QList<QSqlRecord>> rows = m_read.select();
    if (!rows)
        return Failure{rows.error()};
    WeekPlan plan;
    // No row yet: the days stay empty strings and present stays false, so callers can tell a
    // missing plan from a stored one.
    if (rows->isEmpty())
        return plan;
    plan.present = true;
    const QSqlRecord &first = rows->first();
    for (int i = 0; i < 7; ++i)
        plan.days[std::size_t(i)] = first.value(QStringLiteral("xq%1").arg(i + 1)).toString();
    return plan;
}

Result<QStringList> WeeklyPlan::timetableNames()
{
    const Result<QList<QSqlRecord>> rows = m_timetableNames.select();
    if (!rows)
        return Failure{rows.error()};
    QStringList names;
    names.reserve(rows->size());
    for (const QSqlRecord &r : *rows)
        names.append(r.value(0).toString());
    return names;
}

Result<void> WeeklyPlan::save(const std::array<QString, 7> &days, const QString &undoNote)
{
    Transaction tx(m_db);
    if (!tx)
        return Failure{QStringLiteral("begin: %1").arg(tx.error())};
    const Result<QList<QSqlRecord>> rows = m_read.select();
    if (!rows)
        return Failure{rows.error()};
    // An empty table gets its first row by insert; otherwise the update, which has no where
    // clause, writes the same seven values into every row.
    Statement &statement = rows->isEmpty() ? m_insert : m_update;
    for (int i = 0; i < 7; ++i)
        statement.bind(QStringLiteral("xq%1").arg(i + 1), days[std::size_t(i)]);
    if (Result<void> saved = statement.exec(); !saved)
        return saved;
    // Only an overwrite is recorded: a first insert has no earlier plan to go back to.
    if (!rows->isEmpty()) {
        UndoLog::Change change;
        std::array<QString, 7> before;
        for (int i = 0; i < 7; ++i)
            before[std::size_t(i)] =
                rows->first().value(QStringLiteral("xq%1").arg(i + 1)).toString();
        // A save that changes no day records nothing, so 撤销 lists only real changes.
        if (before != days) {
            change.weekPlan = before;
            if (Result<void> recorded = m_undo.record(UndoLog::Page::WeeklyPlan, undoNote, change);
                !recorded)
                return recorded;
        }
    }
    // The plan and its undo entry are committed together.
    return tx.commit();
}

} // namespace belvox
