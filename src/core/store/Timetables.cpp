#include "Timetables.h"

#include "Records.h"

namespace belvox {

Timetables::Timetables(Database &db)
    : m_programmesOf(db, QStringLiteral("select * from b_sjb where sjmc= :sjmc  order by kssj "))
{
}

Result<QList<Programme>> Timetables::programmesOf(const QString &timetable)
{
    const Result<QList<QSqlRecord>> rows =
        m_programmesOf.bind(QStringLiteral("sjmc"), timetable).select();
    if (!rows)
        return Failure{rows.error()};
    QList<Programme> programmes;
    programmes.reserve(rows->size());
    for (const QSqlRecord &r : *rows)
        programmes.append(programmeFromRecord(r));
    return programmes;
}

} // namespace belvox
