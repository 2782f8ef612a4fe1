#include "WeeklyPlan.h"

namespace belvox {

WeeklyPlan::WeeklyPlan(Database &db) : m_read(db, QStringLiteral("select * from x_sjbsz ")) {}

Result<WeekPlan> WeeklyPlan::read()
{
    const Result<QList<QSqlRecord>> rows = m_read.select();
    if (!rows)
        return Failure{rows.error()};
    WeekPlan plan;
    if (rows->isEmpty())
        return plan;
    plan.present = true;
    const QSqlRecord &first = rows->first();
    for (int i = 0; i < 7; ++i)
        plan.days[std::size_t(i)] = first.value(QStringLiteral("xq%1").arg(i + 1)).toString();
    return plan;
}

} // namespace belvox
