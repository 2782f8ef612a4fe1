#pragma once

#include "Result.h"

class QSqlDatabase;
class QSqlError;

namespace belvox {

// A driver's error on a connection as a Failure: its text on one line, and its kind told by the
// engine's own code (SQLite's result code, PostgreSQL's SQLSTATE) and by whether the
// connection still works, never by the words, which the driver translates.
Failure sqlFailure(const QSqlDatabase &db, const QSqlError &error);

} // namespace belvox
