#include "Holidays.h"

#include "SqlTime.h"

namespace belvox {

Holidays::Holidays(Database &db) : m_all(db, QStringLiteral("select * from  x_jrb   ")) {}

Result<bool> Holidays::contains(const QDate &day)
{
    const Result<QList<QSqlRecord>> rows = m_all.select();
    if (!rows)
        return Failure{rows.error()};
    const QDateTime midnight(day, QTime(0, 0));
    for (const QSqlRecord &r : *rows) {
        if (SqlTime::toDateTime(r.value(QStringLiteral("rq"))) == midnight)
            return true;
    }
    return false;
}

} // namespace belvox
