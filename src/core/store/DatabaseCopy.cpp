/*
 * Copies every stored table from one open schedule database into another, on either engine, and
 * proves the copy by reading it back. copyDatabase(source, target) holds a read transaction on the
 * source (one snapshot on a server) and a write transaction on the target. It refuses a target
 * holding more than a fresh weekly plan, then has copyTable read each table, insert its rows
 * through one prepared query, carry the iid counter over and compare the row count and a SHA-256
 * digest of canonical rows. The overload taking settings opens both ends, makes a missing SQLite
 * target file, and on failure removes that file or drops the schema open() made in an empty site.
 */
#include "DatabaseCopy.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringDecoder>

#include <algorithm>
#include <list>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace belvox {

namespace {

QString errorOf(const QSqlQuery &q)
{
    // simplified() trims the driver's text and folds its line breaks and runs of spaces into
    // single spaces, so a server's multi-line message fits on one line of a failure.
    return q.lastError().text().simplified();
}

// The queries of a copy live until both transactions have ended: a prepared statement that a
// server is asked to free inside a failed transaction is refused with a warning.
class Queries
{
public:
    // A std::list never moves its elements on emplace_back, so the reference handed out stays
    // valid while later queries are added.
    QSqlQuery &on(Database &db) { return m_queries.emplace_back(db.connection()); }

private:
    std::list<QSqlQuery> m_queries;
};

// A value in a form that both engines give alike: SQLite hands out 64-bit integers where the
// server hands out 16- or 32-bit ones, and either engine's double reads back exactly.
QByteArray canonical(const QVariant &value)
{
    // "n" keeps NULL apart from empty text, which becomes "t".
    if (value.isNull())
        return QByteArrayLiteral("n");
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Example: an Int 7 from the server and a LongLong 7 from SQLite both become "i7"; a Bool
        // becomes "i0" or "i1".
        return 'i' + QByteArray::number(value.toLongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        // 17 significant digits round-trip a double exactly: 0.1 gives "r0.10000000000000001" on
        // both engines.
        return 'r' + QByteArray::number(value.toDouble(), 'g', 17);
    case QMetaType::QByteArray:
        // Text as the file holds it, byte for byte (see readTable()).
        return 't' + value.toByteArray();
    default:
        // Text the server hands out as a QString ends up as the same UTF-8 bytes that SQLite's
        // bytes give, so valid text compares alike across engines.
        return 't' + value.toString().toUtf8();
    }
}

// Whether SQLite hands out its text as the UTF-8 bytes it stores.
bool storesUtf8(Database &db)
{
    QSqlQuery q(db.connection());
    // Only UTF-8 storage makes CAST(... AS BLOB) yield UTF-8 bytes; a failed query counts as
    // false, so text is then read decoded.
    return q.exec(QStringLiteral("PRAGMA encoding")) && q.next() &&
           q.value(0).toString().compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0;
}

// A text value read as bytes, as it goes into the target: refused when it is not valid UTF-8,
// which the target would store with the bad bytes replaced, so that the copy would differ
// from the source while reading back alike.
Result<QVariant> textToWrite(const QVariant &value)
{
    // Only text read as bytes, from a SQLite source, is checked; every other value is bound as it
    // was read.
    if (value.metaType().id() != QMetaType::QByteArray)
        return value;
    const QByteArray bytes = value.toByteArray();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return Failure{QStringLiteral("text that is not valid UTF-8 (%1)")
                           .arg(QString::fromLatin1(bytes.left(40).toHex(' ')))};
    // Empty text stays text, never NULL.
    if (text.isNull())
        text = QString(0, QChar());
    return QVariant(text);
}

// Every value length-first, so that no two different rows read alike.
QByteArray canonicalRow(const QSqlRecord &record)
{
    QByteArray row;
    for (int i = 0; i < record.count(); ++i) {
        const QByteArray value = canonical(record.value(i));
        // Example: a row holding 7 and "ab" gives "2:i73:tab".
        row += QByteArray::number(value.size()) + ':' + value;
    }
    return row;
}

// The rows as read, the digest of their sorted canonical forms, and the highest iid seen (0 with
// no rows or no iid).
struct TableContent
{
    QList<QSqlRecord> rows;
    QByteArray digest;
    qint64 maxIid = 0;
};

Result<TableContent> readTable(Database &db, const StoredTable &table)
{
    QSqlQuery q(db.connection());
    q.setForwardOnly(true);
    // SQLite may hold any bytes as text, and the driver would hand them out decoded, with
    // what is not UTF-8 replaced: text is read as its bytes, compared as bytes, and checked
    // before it is written.
    QStringList columns = table.columns;
    // On a server text is already valid in the server's encoding and comes decoded.
    if (db.engine() == DatabaseEngine::SQLite && storesUtf8(db)) {
        // Example: iid becomes "CASE WHEN typeof(iid) = 'text' THEN CAST(iid AS BLOB) ELSE iid
        // END"; integers, reals and NULLs pass unchanged, and values are later read by position.
        for (QString &column : columns)
            column = QStringLiteral("CASE WHEN typeof(%1) = 'text' THEN CAST(%1 AS BLOB) ELSE %1 "
                                    "END")
                         .arg(column);
    }
    QString sql =
        QStringLiteral("SELECT %1 FROM %2").arg(columns.join(QStringLiteral(", ")), table.name);
    // Rows with an iid are inserted in iid order; the digest itself does not depend on row order.
    if (table.hasIid())
        sql += QStringLiteral(" ORDER BY iid");
    if (!q.exec(sql))
        return Failure{QStringLiteral("reading %1: %2").arg(table.name, errorOf(q))};
    TableContent content;
    QList<QByteArray> canonicalRows;
    while (q.next()) {
        const QSqlRecord record = q.record();
        content.rows.append(record);
        canonicalRows.append(canonicalRow(record));
        if (table.hasIid())
            content.maxIid = std::max(content.maxIid, record.value(0).toLongLong());
    }
    // next() also returns false on an error, so a read that broke off is told apart from the end
    // of the rows.
    if (q.lastError().isValid())
        return Failure{QStringLiteral("reading %1: %2").arg(table.name, errorOf(q))};
    // In a fixed order whatever order the engine returned the rows of a table without a key.
    std::sort(canonicalRows.begin(), canonicalRows.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray &row : std::as_const(canonicalRows)) {
        // Each row is length-prefixed again so the concatenation of rows stays unambiguous.
        hash.addData(QByteArray::number(row.size()) + ':');
        hash.addData(row);
    }
    content.digest = hash.result();
    return content;
}

// The highest number a table's iid counter has handed out (0: none yet).
Result<qint64> lastIid(Queries &queries, Database &db, const QString &table)
{
    QSqlQuery &q = queries.on(db);
    const bool sqlite = db.engine() == DatabaseEngine::SQLite;
    // SQLite has a sqlite_sequence row only once the table has handed out an iid; on a server
    // pg_sequence_last_value is NULL before the first nextval, and NULL reads as 0.
    q.prepare(sqlite ? QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = :t")
                     : QStringLiteral("SELECT pg_sequence_last_value("
                                      "pg_get_serial_sequence(:t, 'iid')::regclass)"));
    q.bindValue(QStringLiteral(":t"), table);
    if (!q.exec())
        return Failure{QStringLiteral("reading the iid counter of %1: %2").arg(table, errorOf(q))};
    return q.next() ? q.value(0).toLongLong() : 0;
}

Result<void> setLastIid(Queries &queries, Database &db, const QString &table, qint64 last)
{
    QSqlQuery &q = queries.on(db);
    bool ran = false;
    // Deleting first and inserting only for a positive number leaves 0 as no row at all, like a
    // table that never handed out an iid.
    if (db.engine() == DatabaseEngine::SQLite) {
        q.prepare(QStringLiteral("DELETE FROM sqlite_sequence WHERE name = :t"));
        q.bindValue(QStringLiteral(":t"), table);
        ran = q.exec();
        if (ran && last > 0) {
            q.prepare(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (:t, :seq)"));
            q.bindValue(QStringLiteral(":t"), table);
            q.bindValue(QStringLiteral(":seq"), last);
            ran = q.exec();
        }
    } else {
        // setval(.., 1, false): the next iid is 1.
        q.prepare(QStringLiteral("SELECT setval(pg_get_serial_sequence(:t, 'iid'), :n, :called)"));
        q.bindValue(QStringLiteral(":t"), table);
        // Example: last 42 gives setval(seq, 42, true), so the next iid is 43; last 0 gives
        // setval(seq, 1, false).
        q.bindValue(QStringLiteral(":n"), std::max<qint64>(last, 1));
        q.bindValue(QStringLiteral(":called"), last > 0);
        ran = q.exec();
    }
    if (!ran)
        return Failure{QStringLiteral("setting the iid counter of %1: %2").arg(table, errorOf(q))};
    return {};
}

// Refuses a target that holds anything but a new database's weekly plan.
Result<void> checkEmpty(Database &db)
{
    QSqlQuery q(db.connection());
    QStringList held;
    for (const StoredTable &table : storedTables()) {
        if (!q.exec(QStringLiteral("SELECT %1 FROM %2")
                        .arg(table.columns.join(QStringLiteral(", ")), table.name)))
            return Failure{QStringLiteral("reading %1: %2").arg(table.name, errorOf(q))};
        qint64 rows = 0;
        // Only the table without an iid may hold the one row of a new database, and only if every
        // column holds the literal text.
        bool onlyFreshPlan = !table.hasIid();
        while (q.next()) {
            ++rows;
            for (int i = 0; i < q.record().count(); ++i)
                onlyFreshPlan = onlyFreshPlan && q.value(i).toString() == QStringLiteral("无");
        }
        // Example: one such plan row passes; two rows, or any row in a table with an iid, are
        // listed as held data.
        if (rows > 0 && !(onlyFreshPlan && rows == 1))
            held << QStringLiteral("%1: %2 rows").arg(table.name).arg(rows);
    }
    if (!held.isEmpty()) {
        return Failure{QStringLiteral("the target already holds data (%1); Belvox copies only "
                                      "into an empty database")
                           .arg(held.join(QStringLiteral(", ")))};
    }
    return {};
}

Result<TableCopy> copyTable(Queries &queries, Database &source, Database &target,
                            const StoredTable &table)
{
    // The whole source table is held in memory until its copy is checked.
    const Result<TableContent> from = readTable(source, table);
    if (!from)
        return from.failure().within(QStringLiteral("source: %1"));

    QStringList placeholders;
    for (const QString &column : table.columns)
        placeholders << QLatin1Char(':') + column;
    QSqlQuery &insert = queries.on(target);
    if (!insert.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(table.name, table.columns.join(QStringLiteral(", ")),
                                 placeholders.join(QStringLiteral(", ")))))
        return Failure{QStringLiteral("target: %1: %2").arg(table.name, errorOf(insert))};
    for (const QSqlRecord &row : from->rows) {
        const QString which =
            table.hasIid() ? QStringLiteral("the row with iid %1").arg(row.value(0).toLongLong())
                           : QStringLiteral("a row");
        for (int i = 0; i < table.columns.size(); ++i) {
            const Result<QVariant> value = textToWrite(row.value(i));
            if (!value) {
                return Failure{QStringLiteral("source: %1, %2, column %3: %4")
                                   .arg(table.name, which, table.columns.at(i), value.error())};
            }
            // Every placeholder is bound again for each row, so no value of the previous row
            // remains.
            insert.bindValue(placeholders.at(i), *value);
        }
        if (!insert.exec()) {
            return Failure{
                QStringLiteral("target: %1, %2: %3").arg(table.name, which, errorOf(insert))};
        }
    }

    TableCopy copied{table.name, from->rows.size(), from->digest, 0};
    if (table.hasIid()) {
        const Result<qint64> counter = lastIid(queries, source, table.name);
        if (!counter)
            return counter.failure().within(QStringLiteral("source: %1"));
        // Example: counter 40 and highest iid 42 give 42, so the target's next iid 43 cannot
        // collide; counter 50 keeps the iids up to 50 that were handed out and deleted from being
        // handed out again.
        copied.lastIid = std::max(*counter, from->maxIid);
        if (Result<void> set = setLastIid(queries, target, table.name, copied.lastIid); !set)
            return set.failure().within(QStringLiteral("target: %1"));
    }

    // What the target holds now, read back.
    const Result<TableContent> written = readTable(target, table);
    if (!written)
        return written.failure().within(QStringLiteral("target: %1"));
    if (written->rows.size() != from->rows.size()) {
        return Failure{QStringLiteral("%1: the target holds %2 rows, the source %3")
                           .arg(table.name)
                           .arg(written->rows.size())
                           .arg(from->rows.size())};
    }
    // Equal digests mean equal values in canonical form, row for row, whichever engine each side
    // is.
    if (written->digest != from->digest) {
        return Failure{
            QStringLiteral("%1: the rows read back from the target differ from the source's")
                .arg(table.name)};
    }
    return copied;
}

} // namespace

QString CopyReport::summary() const
{
    QStringList lines;
    for (const TableCopy &t : tables) {
        // A negative field width aligns the table name to the left in 12 characters; the row count
        // is right-aligned in 6.
        QString line = QStringLiteral("%1: %2 rows, sha256 %3")
                           .arg(t.table, -12)
                           .arg(t.rows, 6)
                           .arg(QString::fromLatin1(t.digest.toHex()));
        if (t.table != QLatin1String("x_sjbsz"))
            line += QStringLiteral(", last iid %1").arg(t.lastIid);
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

Result<CopyReport> copyDatabase(Database &source, Database &target)
{
    // isOpen() is also false on a server connection known to be lost.
    if (!source.isOpen() || !target.isOpen())
        return Failure{QStringLiteral("both databases must be open")};
    // Declared before both Transactions, so it is destroyed after they end.
    Queries queries;
    Transaction read(source);
    if (!read)
        return read.failure().within(QStringLiteral("source: %1"));
    if (source.engine() == DatabaseEngine::PostgreSQL) {
        QSqlQuery q(source.connection());
        // A server accepts SET TRANSACTION only before the transaction's first query, hence right
        // after the begin; repeatable read gives every table from one snapshot.
        if (!q.exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY")))
            return Failure{QStringLiteral("source: %1").arg(errorOf(q))};
    }
    Transaction write(target);
    if (!write)
        return write.failure().within(QStringLiteral("target: %1"));
    {
        QSqlQuery q(target.connection());
        if (target.engine() == DatabaseEngine::PostgreSQL) {
            // Nobody else writes into the site while it is filled.
            QStringList names;
            for (const StoredTable &table : storedTables())
                names << table.name;
            // SET LOCAL ends with the transaction; a lock that is not granted within 10 seconds
            // fails the copy.
            if (!q.exec(QStringLiteral("SET LOCAL lock_timeout = '10s'")) ||
                !q.exec(QStringLiteral("LOCK TABLE %1 IN EXCLUSIVE MODE")
                            .arg(names.join(QStringLiteral(", ")))))
                return Failure{QStringLiteral("target: %1").arg(errorOf(q))};
        }
        // Checked under the lock and in the write transaction, so nothing can be written between
        // the check and the copy.
        if (Result<void> empty = checkEmpty(target); !empty)
            return empty.failure();
        // Removes the fresh plan row checkEmpty allowed, so the source's rows take its place.
        if (!q.exec(QStringLiteral("DELETE FROM x_sjbsz")))
            return Failure{QStringLiteral("target: %1").arg(errorOf(q))};
    }

    CopyReport report;
    for (const StoredTable &table : storedTables()) {
        Result<TableCopy> copied = copyTable(queries, source, target, table);
        // Returning here rolls the target back through the write Transaction's destructor.
        if (!copied)
            return copied.failure();
        report.tables.append(*copied);
    }
    if (Result<void> committed = write.commit(); !committed)
        return committed.failure().within(QStringLiteral("target: %1"));
    // The source was only read; rolling back ends its transaction without writing anything.
    read.rollback();
    return report;
}

Result<CopyReport> copyDatabase(const QString &programFolder, const DatabaseConfig &sourceConfig,
                                const DatabaseConfig &targetConfig)
{
    const auto where = [&programFolder](const DatabaseConfig &config) {
        const QString described = config.describe(programFolder);
        // canonicalFilePath() is empty for a file that does not exist, and then the described text
        // is compared; for existing files, relative paths and links resolve to one path.
        const QString canonical = QFileInfo(described).canonicalFilePath();
        return config.engine() == DatabaseEngine::SQLite && !canonical.isEmpty() ? canonical
                                                                                 : described;
    };
    if (where(sourceConfig) == where(targetConfig))
        return Failure{QStringLiteral("the source and the target are the same database")};
    Database source;
    if (Result<void> opened = source.open(programFolder, sourceConfig); !opened)
        return opened.failure().within(QStringLiteral("cannot open the source: %1"));

    // A SQLite target that does not exist yet is made at the current schema.
    QString madeFile;
    if (targetConfig.engine() == DatabaseEngine::SQLite) {
        const QString file =
            targetConfig.file.isEmpty() ? Database::databasePath(programFolder) : targetConfig.file;
        if (!QFile::exists(file)) {
            if (Result<void> made = Database::createDatabase(file); !made)
                return Failure{
                    QStringLiteral("cannot make the target %1: %2").arg(file, made.error())};
            // Remembers a file this call made, so a failed copy removes it again.
            madeFile = file;
        }
    }
    Result<CopyReport> outcome = Failure{QString()};
    {
        Database target;
        if (Result<void> opened = target.open(programFolder, targetConfig); !opened) {
            outcome = opened.failure().within(QStringLiteral("cannot open the target: %1"));
        } else {
            outcome = copyDatabase(source, target);
            // A site's database that was empty is left empty again: the tables that opening
            // it made go too.
            if (!outcome && target.madeSchema()) {
                // Only what open() made in an empty site is dropped; a drop that fails adds its
                // reason to the copy's failure.
                if (Result<void> dropped = target.dropMadeSchema(); !dropped)
                    outcome = outcome.failure().within(
                        QStringLiteral("%1; the tables made in the target could not be removed "
                                       "again: ") +
                        dropped.error());
            }
        }
    }
    // The made file is removed only after the target's connection to it has been closed.
    if (!outcome && !madeFile.isEmpty())
        QFile::remove(madeFile);
    return outcome;
}

} // namespace belvox
