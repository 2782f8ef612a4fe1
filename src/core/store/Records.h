#pragma once

#include "Programme.h"
#include "Result.h"

#include <QList>
#include <QSqlRecord>

namespace belvox {

// Rows as values. Columns are found by name, letter case ignored.
Programme programmeFromRecord(const QSqlRecord &record);
// The rows a select gave, or its failure.
Result<QList<Programme>> programmesFromRecords(const Result<QList<QSqlRecord>> &records);

} // namespace belvox
