/*
 * Keeps an undo history for each editor page in belvox_undo. record() stores a description
 * together with a compact JSON payload of the Change: the rows it removed per table, the iids it
 * wrote, an optional earlier weekly plan and the files it moved aside. It then prunes the page to
 * KeptPerPage entries. undoThrough() undoes, inside one transaction and newest first, every entry
 * down to the chosen one: it deletes the written rows, inserts the removed rows again, writes the
 * weekly plan back and deletes the entry. Kept files are renamed back only after the commit. The
 * row readers at the end return records as maps keyed by lower-cased column name, the same form a
 * Change holds.
 */
#include "UndoLog.h"

#include "Database.h"
#include "SqlTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSqlField>
#include <QSqlRecord>

#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace belvox {

namespace {

// The tables an entry may restore rows of, with their columns: the stored tables' own lists,
// never a name read from the entry.
const StoredTable *restorableTable(const QString &name)
{
    static const QStringList restorable = {QStringLiteral("b_sjb"), QStringLiteral("b_gqlbmxbak"),
                                           QStringLiteral("x_jrb")};
    // A name outside these three gives null even when it is a stored table. So does a listed name
    // that storedTables() does not return (452).
    if (!restorable.contains(name))
        return nullptr;
    for (const StoredTable &t : storedTables()) {
        if (t.name == name)
            return &t;
    }
    return nullptr;
}

QVariantMap rowOf(const QSqlRecord &record)
{
    QVariantMap row;
    // Keys are lower-cased here, and restoreRow matches them exactly against the table's column
    // names.
    for (int i = 0; i < record.count(); ++i)
        row.insert(record.fieldName(i).toLower(), record.value(i));
    return row;
}

QList<QVariantMap> rowsOf(const QList<QSqlRecord> &records)
{
    QList<QVariantMap> rows;
    rows.reserve(records.size());
    for (const QSqlRecord &r : records)
        rows.append(rowOf(r));
    return rows;
}

QJsonValue jsonOf(const QVariant &v)
{
    // An invalid or null value becomes JSON null, which valueOf reads back as an invalid QVariant.
    if (!v.isValid() || v.isNull())
        return QJsonValue::Null;
    // Integer types become JSON numbers and floating types doubles. Everything else, such as
    // dates, times, booleans and text, is kept as its string form.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
        return QJsonValue(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return QJsonValue(v.toDouble());
    default:
        return QJsonValue(v.toString());
    }
}

// A stored value back from its JSON: whole numbers as integers (iid, ixh), others as they were.
QVariant valueOf(const QJsonValue &j)
{
    if (j.isNull() || j.isUndefined())
        return QVariant();
    if (j.isDouble()) {
        const double d = j.toDouble();
        // JSON numbers are doubles. A whole value whose magnitude is under 9e15, within the range
        // where a double holds every integer exactly, comes back as qlonglong: 42.0 gives 42,
        // while 1.5 stays a double. A floating column that held 3.0 therefore comes back as the
        // integer 3.
        if (std::floor(d) == d && std::abs(d) < 9e15)
            return QVariant(qlonglong(d));
        return QVariant(d);
    }
    return QVariant(j.toString());
}

QString payloadOf(const UndoLog::Change &change)
{
    // The payload is {"removed": {table: [row, ...]}, "written": {table: [iid, ...]}, "weekPlan":
    // [seven texts], "files": [{"kept", "original"}]}.
    QJsonObject o;
    QJsonObject removed;
    for (auto it = change.removedRows.cbegin(); it != change.removedRows.cend(); ++it) {
        QJsonArray rows;
        for (const QVariantMap &row : it.value()) {
            QJsonObject r;
            for (auto c = row.cbegin(); c != row.cend(); ++c)
                r.insert(c.key(), jsonOf(c.value()));
            rows.append(r);
        }
        removed.insert(it.key(), rows);
    }
    o.insert(QStringLiteral("removed"), removed);
    QJsonObject written;
    for (auto it = change.writtenIids.cbegin(); it != change.writtenIids.cend(); ++it) {
        QJsonArray iids;
        for (int iid : it.value())
            iids.append(iid);
        written.insert(it.key(), iids);
    }
    o.insert(QStringLiteral("written"), written);
    // The weekPlan key is written only when the change carries a plan; changeOf() uses its
    // presence to set the optional.
    if (change.weekPlan) {
        QJsonArray days;
        for (const QString &d : *change.weekPlan)
            days.append(d);
        o.insert(QStringLiteral("weekPlan"), days);
    }
    QJsonArray files;
    for (const UndoLog::KeptFile &f : change.files)
        files.append(QJsonObject{{QStringLiteral("kept"), f.kept},
                                 {QStringLiteral("original"), f.original}});
    o.insert(QStringLiteral("files"), files);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

UndoLog::Change changeOf(const QString &payload)
{
    UndoLog::Change change;
    // A payload that does not parse yields an empty object, so the change comes back empty rather
    // than failing.
    const QJsonObject o = QJsonDocument::fromJson(payload.toUtf8()).object();
    const QJsonObject removed = o.value(QStringLiteral("removed")).toObject();
    for (auto it = removed.begin(); it != removed.end(); ++it) {
        QList<QVariantMap> rows;
        for (const QJsonValue &r : it.value().toArray()) {
            QVariantMap row;
            const QJsonObject ro = r.toObject();
            for (auto c = ro.begin(); c != ro.end(); ++c)
                row.insert(c.key(), valueOf(c.value()));
            rows.append(row);
        }
        change.removedRows.insert(it.key(), rows);
    }
    const QJsonObject written = o.value(QStringLiteral("written")).toObject();
    for (auto it = written.begin(); it != written.end(); ++it) {
        QList<int> iids;
        // A value that is not a number reads as iid 0.
        for (const QJsonValue &v : it.value().toArray())
            iids.append(v.toInt());
        change.writtenIids.insert(it.key(), iids);
    }
    if (o.contains(QStringLiteral("weekPlan"))) {
        const QJsonArray days = o.value(QStringLiteral("weekPlan")).toArray();
        // The plan always has seven days. A shorter array leaves the missing days as empty texts,
        // because at() past the end gives an undefined value.
        std::array<QString, 7> plan;
        for (std::size_t i = 0; i < plan.size(); ++i)
            plan[i] = days.at(qsizetype(i)).toString();
        change.weekPlan = plan;
    }
    for (const QJsonValue &f : o.value(QStringLiteral("files")).toArray()) {
        const QJsonObject fo = f.toObject();
        change.files.append({fo.value(QStringLiteral("kept")).toString(),
                             fo.value(QStringLiteral("original")).toString()});
    }
    return change;
}

} // namespace

// m_entries lists the newest entry first (iid descending); prune() and undoThrough() depend on
// that order.
UndoLog::UndoLog(Database &db)
    : m_db(db), m_entries(db, QStringLiteral("select iid,page,made_at,description from belvox_undo "
                                             "where page= :page order by iid desc")),
      m_insert(db, QStringLiteral("insert into belvox_undo(page,made_at,description,payload) "
                                  "values(:page,:made_at,:description,:payload)")),
      m_payload(db, QStringLiteral("select page,description,payload from belvox_undo "
                                   "where iid= :iid")),
      m_delete(db, QStringLiteral("delete from belvox_undo where iid= :iid")),
      m_timetableRows(db, QStringLiteral("select * from b_sjb where sjmc= :sjmc order by iid")),
      m_timetableRow(db, QStringLiteral("select * from b_sjb where iid= :iid")),
      m_songListRows(db,
                     QStringLiteral("select * from b_gqlbmxbak where lbmc= :lbmc order by iid")),
      m_allSongListRows(db, QStringLiteral("select * from b_gqlbmxbak order by iid")),
      m_holidayRow(db, QStringLiteral("select * from x_jrb where iid= :iid")),
      m_writePlan(db, QStringLiteral("update x_sjbsz set xq1= :xq1,xq2= :xq2,xq3= :xq3,"
                                     "xq4= :xq4,xq5= :xq5,xq6= :xq6,xq7= :xq7"))
{
}

// The returned text is what the page column holds; a value outside the enum gives an empty name.
QString UndoLog::pageName(Page page)
{
    switch (page) {
    case Page::Timetables:
        return QStringLiteral("timetables");
    case Page::SongLists:
        return QStringLiteral("songlists");
    case Page::WeeklyPlan:
        return QStringLiteral("weeklyplan");
    }
    return {};
}

Result<QList<UndoLog::Entry>> UndoLog::entries(Page page)
{
    const Result<QList<QSqlRecord>> rows =
        m_entries.bind(QStringLiteral("page"), pageName(page)).select();
    if (!rows)
        return rows.failure();
    QList<Entry> list;
    for (const QSqlRecord &r : *rows) {
        Entry e;
        e.iid = r.value(0).toInt();
        e.page = page;
        // A made_at text not in exactly this pattern reads as an invalid date-time.
        e.madeAt =
            QDateTime::fromString(r.value(2).toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        e.description = r.value(3).toString();
        list.append(e);
    }
    return list;
}

Result<void> UndoLog::record(Page page, const QString &description, const Change &change)
{
    if (Result<void> done = m_insert.bind(QStringLiteral("page"), pageName(page))
                                .bind(QStringLiteral("made_at"),
                                      SqlTime::dateTimeText(QDateTime::currentDateTime()))
                                .bind(QStringLiteral("description"), description)
                                .bind(QStringLiteral("payload"), payloadOf(change))
                                .exec();
        !done)
        return done;
    // Pruning follows each successful insert, so a page keeps at most KeptPerPage entries; a
    // failed insert returns before pruning.
    return prune(page);
}

Result<void> UndoLog::prune(Page page)
{
    const Result<QList<Entry>> all = entries(page);
    if (!all)
        return all.failure();
    // Because entries come newest first, the indexes from KeptPerPage onward are the oldest. With
    // N kept and N+2 entries, the last two go.
    for (qsizetype i = KeptPerPage; i < all->size(); ++i) {
        const int iid = all->at(i).iid;
        const Result<QList<QSqlRecord>> rows = m_payload.bind(QStringLiteral("iid"), iid).select();
        if (!rows)
            return rows.failure();
        // An entry whose payload row is already gone is still deleted; only its file removal is
        // skipped.
        if (!rows->isEmpty()) {
            // A file kept for an entry that can no longer be undone goes for good.
            for (const KeptFile &f : changeOf(rows->first().value(2).toString()).files)
                QFile::remove(f.kept);
        }
        if (Result<void> gone = m_delete.bind(QStringLiteral("iid"), iid).exec(); !gone)
            return gone;
    }
    return {};
}

Result<void> UndoLog::restoreRow(const QString &tableName, const QVariantMap &row)
{
    const StoredTable *table = restorableTable(tableName);
    if (!table)
        return Failure{QStringLiteral("undo: table %1 cannot be restored").arg(tableName)};
    // Only columns that are both in the table's own list and present in the row are inserted, in
    // the list's order. A row {sjmc, foo} on b_sjb, whose list includes sjmc but not foo, gives
    // "insert into b_sjb(sjmc) values(:sjmc)". The statement is built on each call because the
    // column set can differ from row to row.
    QStringList columns;
    for (const QString &c : table->columns) {
        if (row.contains(c))
            columns.append(c);
    }
    QStringList params;
    for (const QString &c : columns)
        params.append(QLatin1Char(':') + c);
    Statement insert(
        m_db, QStringLiteral("insert into %1(%2) values(%3)")
                  .arg(table->name, columns.join(QLatin1Char(',')), params.join(QLatin1Char(','))));
    for (const QString &c : columns)
        insert.bind(c, row.value(c));
    return insert.exec();
}

Result<QSet<QDateTime>> UndoLog::holidaysListed()
{
    // The dates go through SqlTime so they compare with the rq values read from a payload in
    // undoOne().
    Statement all(m_db, QStringLiteral("select rq from x_jrb"));
    const Result<QList<QSqlRecord>> rows = all.select();
    if (!rows)
        return rows.failure();
    QSet<QDateTime> days;
    for (const QSqlRecord &r : *rows)
        days.insert(SqlTime::toDateTime(r.value(0)));
    return days;
}

// Undoes one entry inside the caller's transaction. It deletes the written rows first, then
// inserts the removed rows, then writes the plan, and last deletes the entry itself, so an entry
// that was undone is no longer listed.
Result<void> UndoLog::undoOne(int iid, Undone &undone)
{
    const Result<QList<QSqlRecord>> rows = m_payload.bind(QStringLiteral("iid"), iid).select();
    if (!rows)
        return rows.failure();
    // A missing entry fails the whole undo, and the caller returns before committing.
    if (rows->isEmpty())
        return Failure{QStringLiteral("undo: entry %1 is gone").arg(iid)};
    const Change change = changeOf(rows->first().value(2).toString());
    // The description and files are collected before the database steps; if a step fails,
    // undoThrough() returns only the failure.
    undone.descriptions.append(rows->first().value(1).toString());
    undone.files.append(change.files);
    for (auto it = change.writtenIids.cbegin(); it != change.writtenIids.cend(); ++it) {
        // Table names read from the payload pass only when they are on the restorable list; any
        // other name fails the undo.
        const StoredTable *table = restorableTable(it.key());
        if (!table)
            return Failure{QStringLiteral("undo: table %1 cannot be restored").arg(it.key())};
        Statement remove(m_db, QStringLiteral("delete from %1 where iid= :iid").arg(table->name));
        for (int written : it.value()) {
            if (Result<void> done = remove.bind(QStringLiteral("iid"), written).exec(); !done)
                return done;
        }
    }
    // The holidays listed now, read once when the change brings one back.
    std::optional<QSet<QDateTime>> listedHolidays;
    for (auto it = change.removedRows.cbegin(); it != change.removedRows.cend(); ++it) {
        const bool holidays = it.key() == QLatin1String("x_jrb");
        for (const QVariantMap &row : it.value()) {
            // A holiday is listed once: one entered again since its deletion stays as it is.
            if (holidays) {
                if (!listedHolidays) {
                    Result<QSet<QDateTime>> listed = holidaysListed();
                    if (!listed)
                        return listed.failure();
                    listedHolidays = std::move(*listed);
                }
                const QDateTime day = SqlTime::toDateTime(row.value(QStringLiteral("rq")));
                // The set grows with each holiday restored, so two removed rows with the same rq
                // bring back only the first.
                if (listedHolidays->contains(day))
                    continue;
                listedHolidays->insert(day);
            }
            if (Result<void> done = restoreRow(it.key(), row); !done)
                return done;
        }
    }
    if (change.weekPlan) {
        // weekPlan[0] to [6] bind xq1 to xq7. The update has no where clause, so every row of
        // x_sjbsz takes the plan.
        for (std::size_t i = 0; i < change.weekPlan->size(); ++i)
            m_writePlan.bind(QStringLiteral("xq%1").arg(i + 1), (*change.weekPlan)[i]);
        if (Result<void> done = m_writePlan.exec(); !done)
            return done;
        undone.weekPlanChanged = true;
    }
    return m_delete.bind(QStringLiteral("iid"), iid).exec();
}

Result<UndoLog::Undone> UndoLog::undoThrough(Page page, int iid)
{
    const Result<QList<Entry>> all = entries(page);
    if (!all)
        return all.failure();
    // Entries come newest first, so the list ends at the chosen entry and holds it and every newer
    // one. With entries 9, 7 and 4, undoing through 7 undoes 9 and then 7.
    QList<int> newestFirst;
    bool found = false;
    for (const Entry &e : *all) {
        newestFirst.append(e.iid);
        if (e.iid == iid) {
            found = true;
            break;
        }
    }
    if (!found)
        return Failure{QStringLiteral("undo: entry %1 is gone").arg(iid)};
    Undone undone;
    {
        // Every entry is undone in one transaction; any failure returns before commit. The braces
        // end the transaction before any file is moved.
        Transaction tx(m_db);
        if (!tx)
            return tx.failure().within(QStringLiteral("begin: %1"));
        for (int entry : newestFirst) {
            if (Result<void> done = undoOne(entry, undone); !done)
                return done.failure();
        }
        if (Result<void> committed = tx.commit(); !committed)
            return committed.failure();
    }
    // Song-list files go back once the rows are back; one already there again stays.
    for (const KeptFile &f : std::as_const(undone.files)) {
        // A file already back at its original place is not overwritten and is reported as a
        // problem, as is a rename that fails; the parent folder is created first.
        if (QFileInfo::exists(f.original)) {
            undone.fileProblems.append(f.original);
            continue;
        }
        QDir().mkpath(QFileInfo(f.original).absolutePath());
        if (!QFile::rename(f.kept, f.original))
            undone.fileProblems.append(f.original);
    }
    return undone;
}

Result<QList<QVariantMap>> UndoLog::timetableRows(const QString &timetable)
{
    const Result<QList<QSqlRecord>> rows =
        m_timetableRows.bind(QStringLiteral("sjmc"), timetable).select();
    if (!rows)
        return rows.failure();
    return rowsOf(*rows);
}

Result<QList<QVariantMap>> UndoLog::timetableRow(int iid)
{
    const Result<QList<QSqlRecord>> rows = m_timetableRow.bind(QStringLiteral("iid"), iid).select();
    if (!rows)
        return rows.failure();
    return rowsOf(*rows);
}

Result<QList<int>> UndoLog::timetableIids(const QString &timetable)
{
    const Result<QList<QVariantMap>> rows = timetableRows(timetable);
    if (!rows)
        return rows.failure();
    QList<int> iids;
    // The key "iid" is found whatever case the driver gives the column, because rowOf()
    // lower-cases names.
    for (const QVariantMap &r : *rows)
        iids.append(r.value(QStringLiteral("iid")).toInt());
    return iids;
}

Result<QList<QVariantMap>> UndoLog::songListRows(const QString &name)
{
    const Result<QList<QSqlRecord>> rows =
        m_songListRows.bind(QStringLiteral("lbmc"), name).select();
    if (!rows)
        return rows.failure();
    return rowsOf(*rows);
}

Result<QList<QVariantMap>> UndoLog::allSongListRows()
{
    const Result<QList<QSqlRecord>> rows = m_allSongListRows.select();
    if (!rows)
        return rows.failure();
    return rowsOf(*rows);
}

Result<QList<QVariantMap>> UndoLog::holidayRow(int iid)
{
    const Result<QList<QSqlRecord>> rows = m_holidayRow.bind(QStringLiteral("iid"), iid).select();
    if (!rows)
        return rows.failure();
    return rowsOf(*rows);
}

} // namespace belvox
