#include "Holidays.h"

#include "SqlTime.h"

namespace belvox {

Holidays::Holidays(Database &db)
    : m_db(db), m_undo(db), m_all(db, QStringLiteral("select * from  x_jrb   ")),
      m_list(db, QStringLiteral("select * from x_jrb order by iid")),
      m_add(db, QStringLiteral("insert into x_jrb(rq) values(:rq)")),
      m_remove(db, QStringLiteral("delete from x_jrb where iid= :iid"))
{
}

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

Result<QList<Holiday>> Holidays::list()
{
    const Result<QList<QSqlRecord>> rows = m_list.select();
    if (!rows)
        return Failure{rows.error()};
    QList<Holiday> days;
    days.reserve(rows->size());
    for (const QSqlRecord &r : *rows) {
        days.append({r.value(QStringLiteral("iid")).toInt(),
                     SqlTime::toDateTime(r.value(QStringLiteral("rq")))});
    }
    return days;
}

Result<void> Holidays::add(const QDateTime &day)
{
    return m_add.bind(QStringLiteral("rq"), SqlTime::dateTimeText(day)).exec();
}

Result<void> Holidays::remove(int iid, const QString &undoNote)
{
    Transaction tx(m_db);
    if (!tx)
        return Failure{QStringLiteral("begin: %1").arg(tx.error())};
    const Result<QList<QVariantMap>> row = m_undo.holidayRow(iid);
    if (!row)
        return Failure{row.error()};
    if (Result<void> removed = m_remove.bind(QStringLiteral("iid"), iid).exec(); !removed)
        return removed;
    if (!row->isEmpty()) {
        UndoLog::Change change;
        change.removedRows.insert(QStringLiteral("x_jrb"), *row);
        if (Result<void> recorded = m_undo.record(UndoLog::Page::WeeklyPlan, undoNote, change);
            !recorded)
            return recorded;
    }
    return tx.commit();
}

} // namespace belvox
