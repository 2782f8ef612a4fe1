#pragma once

#include "Programme.h"
#include "Result.h"

#include <QLatin1StringView>
#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <span>

namespace belvox {

class Statement;

// The two tables of programmes, which share their columns.
enum class ProgrammeTable {
    Timetables, // b_sjb
    Today,      // b_sjbjr
};

// One column of the programme tables: its stored name, its declaration, and how a Programme's
// field is bound to it and read from it. The stored codes of the kinds, modes, statuses and
// marks are translated here and nowhere else.
struct ProgrammeColumn
{
    enum class Type { Integer, Real, Text };
    enum class Written {
        Never,    // the key, handed out by the database
        Always,   // by the inserts of both tables
        TodayOnly // by the insert of today's schedule only
    };

    QLatin1StringView name;
    // As the SQLite schema declares it (type, collation, default).
    QLatin1StringView declaration;
    Type type;
    Written written;
    // The value stored for a programme.
    QVariant (*value)(const Programme &programme);
    // Sets a programme's field from the stored value (an invalid QVariant when it is absent).
    void (*read)(Programme &programme, const QVariant &stored);

    bool writtenTo(ProgrammeTable table) const
    {
        return written == Written::Always ||
               (written == Written::TodayOnly && table == ProgrammeTable::Today);
    }
};

// The thirteen columns in the tables' order; the names are the stored format.
std::span<const ProgrammeColumn> programmeColumns();
// Their names, in order.
QStringList programmeColumnNames();
QLatin1StringView programmeTableName(ProgrammeTable table);

// "insert into <table>(<columns>)\n values(<:columns>)": the columns the table's insert writes.
QString programmeInsertText(ProgrammeTable table);
// Binds every column of the table's insert.
Statement &bindProgramme(Statement &statement, ProgrammeTable table, const Programme &programme);
// "CREATE TABLE %1 (...)" with every column's declaration; the table name left as %1.
QString programmeTableDefinition();

// Whether a column's value is stored as NULL: none, or a null text.
bool storesAsNull(const QVariant &value);

// The stored "done" mark (over) of the statements that mark rows: "Y", or "N" still to play.
QString doneMark(bool done);

// A row as a value. Columns are found by name, letter case ignored; an absent one reads as
// NULL.
Programme programmeFromRecord(const QSqlRecord &record);
// The rows a select gave, or its failure.
Result<QList<Programme>> programmesFromRecords(const Result<QList<QSqlRecord>> &records);

} // namespace belvox
