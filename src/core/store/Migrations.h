#pragma once

#include "Result.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace belvox {

// The numbered steps that bring an older database file up to the current schema. Step N takes
// a file from version N - 1 to version N; Database::open() runs the steps a file lacks, in
// order, inside one transaction, and sets PRAGMA user_version after each.
//
// To change the schema: append a step with the next number, give resources/schema.sql the same
// change and the new user_version, raise Database::SchemaVersion, and test the step from a
// file of the previous version.
struct MigrationStep
{
    int version;
    const char *description;
    Result<void> (*apply)(QSqlDatabase &db);
};

const QList<MigrationStep> &migrationSteps();

// Runs every step above fromVersion up to Database::SchemaVersion on an open database, in one
// transaction: either all of them take effect or none.
class Database;
Result<void> migrate(Database &db, int fromVersion);

} // namespace belvox
