/*
 * Reads and changes the programme rows of b_sjb through Statements built once in the constructor,
 * and logs each change in the UndoLog. Every changing method opens a Transaction, reads the rows
 * it will remove through the undo log, deletes, inserts, records the change and then commits. An
 * early return never reaches commit. The rows a change wrote are found afterwards as the
 * timetable's iids that were absent before, since each insert makes a new row.
 */
#include "Timetables.h"

#include "ProgrammeColumns.h"

#include <cmath>

namespace belvox {

Timetables::Timetables(Database &db)
    : m_db(db), m_undo(db),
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

Result<void> Timetables::recordChange(const QString &timetable, const QList<int> &iidsBefore,
                                      const QList<QVariantMap> &removed, const QString &undoNote)
{
    // The iids are read after the writes, within the same transaction.
    const Result<QList<int>> after = m_undo.timetableIids(timetable);
    if (!after)
        return Failure{after.error()};
    UndoLog::Change change;
    // For example, with before {3, 4} and after {4, 9}, iid 9 is recorded as written; row 3 is
    // known only through removed.
    for (int iid : *after) {
        if (!iidsBefore.contains(iid))
            change.writtenIids[QStringLiteral("b_sjb")].append(iid);
    }
    if (!removed.isEmpty())
        change.removedRows.insert(QStringLiteral("b_sjb"), removed);
    // With nothing written and nothing removed, no undo entry is made.
    if (change.isEmpty())
        return {};
    return m_undo.record(UndoLog::Page::Timetables, undoNote, change);
}

Result<int> Timetables::copyTimetable(const QString &source, const QString &target,
                                      const QString &undoNote)
{
    Transaction tx(m_db);
    if (!tx)
        return Failure{QStringLiteral("begin: %1").arg(tx.error())};
    const Result<QList<Programme>> rows =
        programmesFromRecords(m_copySource.bind(QStringLiteral("sjmc"), source).select());
    if (!rows)
        return Failure{rows.error()};
    // Returns before anything is deleted and without committing, so target is unchanged.
    if (rows->isEmpty())
        return 0;
    // Target's rows are read before it is emptied and become the removed rows of the undo entry.
    const Result<QList<QVariantMap>> before = m_undo.timetableRows(target);
    if (!before)
        return Failure{before.error()};
    if (Result<void> emptied = m_deleteTimetable.bind(QStringLiteral("sjmc"), target).exec();
        !emptied)
        return Failure{emptied.error()};
    // Copied by value, so the source rows read above stay as they are. std::round takes halves
    // away from zero, so a volume of 7.5 becomes 8.
    for (Programme copy : *rows) {
        copy.timetable = target;
        copy.volume = std::round(copy.volume);
        copy.status = PlayStatus::NotPlayed;
        if (Result<void> inserted = insert(copy); !inserted)
            return Failure{inserted.error()};
    }
    // iidsBefore is empty because target was emptied, so every row target now holds counts as
    // written; this holds even when source and target are the same.
    if (Result<void> recorded = recordChange(target, {}, *before, undoNote); !recorded)
        return Failure{recorded.error()};
    if (Result<void> committed = tx.commit(); !committed)
        return Failure{committed.error()};
    // The number of source rows, each of which was inserted once.
    return int(rows->size());
}

Result<void> Timetables::saveProgramme(const Programme &programme, Replacing replacing,
                                       int replacedIid, const QString &undoNote)
{
    Transaction tx(m_db);
    if (!tx)
        return Failure{QStringLiteral("begin: %1").arg(tx.error())};
    const Result<QList<QVariantMap>> before = m_undo.timetableRows(programme.timetable);
    if (!before)
        return Failure{before.error()};
    QList<QVariantMap> removed;
    QList<int> iidsBefore;
    // Every iid goes into iidsBefore. With SameName, a row goes when its jmmc equals the
    // programme's name exactly; with Row, it goes when its iid is replacedIid.
    for (const QVariantMap &row : *before) {
        const int iid = row.value(QStringLiteral("iid")).toInt();
        iidsBefore.append(iid);
        const bool goes = replacing == Replacing::SameName
                              ? row.value(QStringLiteral("jmmc")).toString() == programme.name
                              : iid == replacedIid;
        if (goes)
            removed.append(row);
    }
    if (replacing == Replacing::Row && removed.isEmpty()) {
        // The changed row may belong to another timetable (the name was changed meanwhile).
        const Result<QList<QVariantMap>> row = m_undo.timetableRow(replacedIid);
        if (!row)
            return Failure{row.error()};
        // Empty when no row has replacedIid. The delete below then removes nothing and no undo
        // entry follows.
        removed = *row;
    }
    const Result<void> deleted =
        replacing == Replacing::SameName
            ? m_deleteSameName.bind(QStringLiteral("sjmc"), programme.timetable)
                  .bind(QStringLiteral("jmmc"), programme.name)
                  .exec()
            : m_deleteRow.bind(QStringLiteral("iid"), replacedIid).exec();
    if (!deleted)
        return deleted;
    if (Result<void> inserted = insert(programme); !inserted)
        return inserted;
    // When nothing was replaced, the insert commits without an undo entry.
    if (!removed.isEmpty()) {
        if (Result<void> recorded =
                recordChange(programme.timetable, iidsBefore, removed, undoNote);
            !recorded)
            return recorded;
    }
    return tx.commit();
}

Result<void> Timetables::saveProgrammes(const QList<Programme> &programmes, const QString &undoNote)
{
    if (programmes.isEmpty())
        return {};
    // The first programme's timetable is the one snapshotted and recorded, while each delete uses
    // that programme's own timetable.
    const QString timetable = programmes.first().timetable;
    Transaction tx(m_db);
    if (!tx)
        return Failure{QStringLiteral("begin: %1").arg(tx.error())};
    const Result<QList<QVariantMap>> before = m_undo.timetableRows(timetable);
    if (!before)
        return Failure{before.error()};
    QList<QVariantMap> removed;
    QList<int> iidsBefore;
    for (const QVariantMap &row : *before) {
        iidsBefore.append(row.value(QStringLiteral("iid")).toInt());
        // The break adds a row to removed once, even when several programmes share its name.
        for (const Programme &p : programmes) {
            if (row.value(QStringLiteral("jmmc")).toString() == p.name) {
                removed.append(row);
                break;
            }
        }
    }
    // Deletes and inserts go in list order. With two programmes of one name in the same timetable,
    // the second delete removes the row the first just wrote.
    for (const Programme &p : programmes) {
        if (Result<void> deleted = m_deleteSameName.bind(QStringLiteral("sjmc"), p.timetable)
                                       .bind(QStringLiteral("jmmc"), p.name)
                                       .exec();
            !deleted)
            return deleted;
        if (Result<void> inserted = insert(p); !inserted)
            return inserted;
    }
    if (Result<void> recorded = recordChange(timetable, iidsBefore, removed, undoNote); !recorded)
        return recorded;
    return tx.commit();
}

Result<void> Timetables::deleteProgramme(int iid, const QString &undoNote)
{
    Transaction tx(m_db);
    if (!tx)
        return Failure{QStringLiteral("begin: %1").arg(tx.error())};
    // The row is read before it is deleted. An unknown iid gives an empty list, the delete changes
    // nothing, and the method still commits without an undo entry.
    const Result<QList<QVariantMap>> row = m_undo.timetableRow(iid);
    if (!row)
        return Failure{row.error()};
    if (Result<void> deleted = m_deleteRow.bind(QStringLiteral("iid"), iid).exec(); !deleted)
        return deleted;
    if (!row->isEmpty()) {
        UndoLog::Change change;
        change.removedRows.insert(QStringLiteral("b_sjb"), *row);
        if (Result<void> recorded = m_undo.record(UndoLog::Page::Timetables, undoNote, change);
            !recorded)
            return recorded;
    }
    return tx.commit();
}

Result<void> Timetables::deleteTimetable(const QString &timetable, const QString &undoNote)
{
    Transaction tx(m_db);
    if (!tx)
        return Failure{QStringLiteral("begin: %1").arg(tx.error())};
    const Result<QList<QVariantMap>> rows = m_undo.timetableRows(timetable);
    if (!rows)
        return Failure{rows.error()};
    if (Result<void> deleted = m_deleteTimetable.bind(QStringLiteral("sjmc"), timetable).exec();
        !deleted)
        return deleted;
    // An empty or unknown timetable deletes nothing, records nothing and commits.
    if (!rows->isEmpty()) {
        UndoLog::Change change;
        change.removedRows.insert(QStringLiteral("b_sjb"), *rows);
        if (Result<void> recorded = m_undo.record(UndoLog::Page::Timetables, undoNote, change);
            !recorded)
            return recorded;
    }
    return tx.commit();
}

} // namespace belvox
