#pragma once

#include "Programme.h"

#include <QSqlRecord>

namespace belvox {

// Rows as values. Columns are found by name, letter case ignored.
Programme programmeFromRecord(const QSqlRecord &record);

} // namespace belvox
