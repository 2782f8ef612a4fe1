/*
 * Reads and changes the holiday table through prepared statements, one for each query. Additions
 * go through addEntries(): it opens a transaction, takes the server lock on PostgreSQL, reads
 * every stored date and inserts only the new ones. Removals read the row for the undo log first,
 * then delete it in the same transaction.
 */
#include "Holidays.h"

#include "SqlTime.h"

#include <QSet>
#include <QSqlRecord>

namespace belvox {

Holidays::Holidays(Database &db)
    : m_db(db), m_undo(db), m_all(db, QStringLiteral("select * from  x_jrb   ")),
      m_list(db, QStringLiteral("select * from x_jrb order by iid")),
      m_add(db, QStringLiteral("insert into x_jrb(rq) values(:rq)")),
      m_remove(db, QStringLiteral("delete from x_jrb where iid= :iid")),
      m_lock(db, QStringLiteral("select pg_advisory_xact_lock(hashtext('belvox.x_jrb'))"))
{
}

Result<bool> Holidays::contains(const QDate &day)
{
    // Loads every stored date and compares them by value, so each check costs one full read of the
    // table.
    const Result<QList<QDateTime>> stored = storedDates();
    if (!stored)
        return stored.failure();
    return stored->contains(QDateTime(day, QTime(0, 0)));
}

Result<QList<Holiday>> Holidays::list()
{
    const Result<QList<QSqlRecord>> rows = m_list.select();
    if (!rows)
        return rows.failure();
    QList<Holiday> days;
    days.reserve(rows->size());
    for (const QSqlRecord &r : *rows) {
        // rq goes through SqlTime::toDateTime, the same conversion storedDates() uses for
        // duplicate checks.
        days.append({r.value(QStringLiteral("iid")).toInt(),
                     SqlTime::toDateTime(r.value(QStringLiteral("rq")))});
    }
    return days;
}

Result<QList<QDateTime>> Holidays::storedDates()
{
    const Result<QList<QSqlRecord>> rows = m_all.select();
    if (!rows)
        return rows.failure();
    QList<QDateTime> dates;
    dates.reserve(rows->size());
    for (const QSqlRecord &r : *rows)
        dates.append(SqlTime::toDateTime(r.value(QStringLiteral("rq"))));
    return dates;
}

Result<void> Holidays::lockForAdding()
{
    // SQLite lets one writer at a time in already; on a server the adders of holidays take
    // turns by a lock of their own until they commit (readers, the scheduler among them, are
    // not held up).
    if (m_db.engine() != DatabaseEngine::PostgreSQL)
        return {};
    // pg_advisory_xact_lock waits until the lock is free and holds it until the transaction ends;
    // the row it returns is not needed.
    const Result<QList<QSqlRecord>> locked = m_lock.select();
    if (!locked)
        return locked.failure();
    return {};
}

Result<bool> Holidays::add(const QDateTime &day)
{
    const Result<int> added = addEntries({day});
    if (!added)
        return added.failure();
    // Example: a day that is already stored adds 0 entries and so gives false.
    return *added == 1;
}

Result<int> Holidays::addDays(const QList<QDate> &days)
{
    QList<QDateTime> midnights;
    midnights.reserve(days.size());
    for (const QDate &day : days)
        midnights.append(QDateTime(day, QTime(0, 0)));
    return addEntries(midnights);
}

Result<int> Holidays::addEntries(const QList<QDateTime> &entries)
{
    // Each early return below skips tx.commit().
    Transaction tx(m_db);
    if (!tx)
        return tx.failure().within(QStringLiteral("begin: %1"));
    if (Result<void> locked = lockForAdding(); !locked)
        return locked.failure();
    const Result<QList<QDateTime>> stored = storedDates();
    if (!stored)
        return stored.failure();
    // The set also takes each entry as it is inserted, so a day given twice is inserted once.
    // Example: stored {1 May} and entries {1 May, 2 May, 2 May} insert only 2 May and return 1.
    QSet<QDateTime> present(stored->cbegin(), stored->cend());
    int added = 0;
    for (const QDateTime &entry : entries) {
        if (present.contains(entry))
            continue;
        if (Result<void> inserted =
                m_add.bind(QStringLiteral("rq"), SqlTime::dateTimeText(entry)).exec();
            !inserted)
            return inserted.failure();
        present.insert(entry);
        ++added;
    }
    if (Result<void> committed = tx.commit(); !committed)
        return committed.failure();
    return added;
}

Result<void> Holidays::remove(int iid, const QString &undoNote)
{
    Transaction tx(m_db);
    if (!tx)
        return tx.failure().within(QStringLiteral("begin: %1"));
    // The row is read before the delete, while it still exists. An unknown iid gives an empty
    // list, deletes nothing and records no undo, and the transaction still commits.
    const Result<QList<QVariantMap>> row = m_undo.holidayRow(iid);
    if (!row)
        return row.failure();
    if (Result<void> removed = m_remove.bind(QStringLiteral("iid"), iid).exec(); !removed)
        return removed;
    if (!row->isEmpty()) {
        UndoLog::Change change;
        change.removedRows.insert(QStringLiteral("x_jrb"), *row);
        // Recorded in the same transaction as the delete, so the removal and its undo entry are
        // committed together.
        if (Result<void> recorded = m_undo.record(UndoLog::Page::WeeklyPlan, undoNote, change);
            !recorded)
            return recorded;
    }
    return tx.commit();
}

} // namespace belvox
