#pragma once

#include "Database.h"
#include "Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace belvox {

// What a copy wrote into one table.
struct TableCopy
{
    QString table;
    qint64 rows = 0;
    // SHA-256 over the table's rows, each value in a form both engines give alike; the same
    // for the source and the target, or the copy did not take place.
    QByteArray digest;
    // The highest iid the table's counter has handed out, now the target's too (0 for the
    // weekly plan, which has none).
    qint64 lastIid = 0;
};

struct CopyReport
{
    QList<TableCopy> tables;
    // A line per table, for the operator.
    QString summary() const;
};

// Copies every table of one database into another that holds no data yet (no rows but the
// weekly plan's first row of "无" that a new database gets), in one transaction on the target:
// every row with its iid, and each table's iid counter, so that no number is handed out
// again. The source is read as one consistent snapshot. Before the target commits, every
// table's row count and digest are read back from the target and compared with the source's;
// any difference, and any failure, leaves the target as it was.
Result<CopyReport> copyDatabase(Database &source, Database &target);

// The same between two databases named by their settings (or by URLs): opens both, checking
// and migrating them as the program does, and makes a SQLite target file that does not exist
// yet (removed again when the copy fails). programFolder serves a SQLite config without a file.
Result<CopyReport> copyDatabase(const QString &programFolder, const DatabaseConfig &source,
                                const DatabaseConfig &target);

} // namespace belvox
