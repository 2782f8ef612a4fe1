#include "Timetables.h"

#include "ProgrammeColumns.h"

#include <cmath>

namespace belvox {

Timetables::Timetables(Database &db)
    : m_db(db),
      m_programmesOf(db, QStringLiteral("select * from b_sjb where sjmc= :sjmc  order by kssj ")),
      m_names(db, QStringLiteral("select distinct sjmc from b_sjb order by sjmc")),
      m_edited(db, QStringLiteral("select * from b_sjb where sjmc= :sjmc  order by sjmc,kssj")),
      m_copySource(db, QStringLiteral("select * from b_sjb where sjmc= :sjmc order by kssj")),
      m_deleteTimetable(db, QStringLiteral(" delete from b_sjb where sjmc= :sjmc  ")),
      m_insert(db, programmeInsertText(ProgrammeTable::Timetables)),
      m_deleteSameName(db, QStringLiteral("delete from b_sjb where sjmc= :sjmc and jmmc= :jmmc")),
      m_deleteRow(db, QStringLiteral("delete from b_sjb where iid= :iid"))
{
}

Result<QList<Programme>> Timetables::programmesOf(const QString &timetable)
{
    return programmesFromRecords(m_programmesOf.bind(QStringLiteral("sjmc"), timetable).select());
}

Result<QStringList> Timetables::names()
{
    const Result<QList<QSqlRecord>> rows = m_names.select();
    if (!rows)
        return Failure{rows.error()};
    QStringList list;
    list.reserve(rows->size());
    for (const QSqlRecord &r : *rows)
        list.append(r.value(0).toString());
    return list;
}

Result<QList<Programme>> Timetables::editedProgrammes(const QString &timetable)
{
    return programmesFromRecords(m_edited.bind(QStringLiteral("sjmc"), timetable).select());
}

Result<void> Timetables::insert(const Programme &p)
{
    return bindProgramme(m_insert, ProgrammeTable::Timetables, p).exec();
}

Result<int> Timetables::copyTimetable(const QString &source, const QString &target)
{
    Transaction tx(m_db);
    if (!tx)
        return Failure{QStringLiteral("begin: %1").arg(tx.error())};
    const Result<QList<Programme>> rows =
        programmesFromRecords(m_copySource.bind(QStringLiteral("sjmc"), source).select());
    if (!rows)
        return Failure{rows.error()};
    if (rows->isEmpty())
        return 0;
    if (Result<void> emptied = m_deleteTimetable.bind(QStringLiteral("sjmc"), target).exec();
        !emptied)
        return Failure{emptied.error()};
    for (Programme copy : *rows) {
        copy.timetable = target;
        copy.volume = std::round(copy.volume);
        copy.status = PlayStatus::NotPlayed;
        if (Result<void> inserted = insert(copy); !inserted)
            return Failure{inserted.error()};
    }
    if (Result<void> committed = tx.commit(); !committed)
        return Failure{committed.error()};
    return int(rows->size());
}

Result<void> Timetables::saveProgramme(const Programme &programme, Replacing replacing,
                                       int replacedIid)
{
    Transaction tx(m_db);
    if (!tx)
        return Failure{QStringLiteral("begin: %1").arg(tx.error())};
    const Result<void> removed =
        replacing == Replacing::SameName
            ? m_deleteSameName.bind(QStringLiteral("sjmc"), programme.timetable)
                  .bind(QStringLiteral("jmmc"), programme.name)
                  .exec()
            : m_deleteRow.bind(QStringLiteral("iid"), replacedIid).exec();
    if (!removed)
        return removed;
    if (Result<void> inserted = insert(programme); !inserted)
        return inserted;
    return tx.commit();
}

Result<void> Timetables::deleteProgramme(int iid)
{
    return m_deleteRow.bind(QStringLiteral("iid"), iid).exec();
}

Result<void> Timetables::deleteTimetable(const QString &timetable)
{
    return m_deleteTimetable.bind(QStringLiteral("sjmc"), timetable).exec();
}

} // namespace belvox
