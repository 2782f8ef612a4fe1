#pragma once

#include "Database.h"
#include "Result.h"

#include <QList>
#include <QString>

class QSqlDatabase;

namespace belvox {

// The numbered steps that bring an older database up to the current schema, on either engine.
// Step N takes a database from version N - 1 to version N; Database::open() runs the steps a
// database lacks, in order, inside one transaction, and records the version after each
// (PRAGMA user_version on SQLite, the table belvox_schema on a server).
//
// To change the schema: append a step with the next number and its change for each engine,
// give resources/schema.sql and resources/schema-postgresql.sql the same change and the new
// version, raise Database::SchemaVersion, and test the step on both engines from a database of
// the previous version.
struct MigrationStep
{
    int version;
    const char *description;
    // The change on each engine; null where that engine's first schema already has it (a
    // server's sites start at Database::FirstPostgreSQLVersion).
    Result<void> (*sqlite)(QSqlDatabase &db);
    Result<void> (*postgresql)(QSqlDatabase &db);
};

const QList<MigrationStep> &migrationSteps();

class Database;

// Runs every step above fromVersion up to toVersion on an open database, in one transaction:
// either all of them take effect or none.
Result<void> migrate(Database &db, int fromVersion,
                     const QList<MigrationStep> &steps = migrationSteps(),
                     int toVersion = Database::SchemaVersion);
// The same inside a transaction that the caller holds.
Result<void> applyMigrationSteps(Database &db, int fromVersion,
                                 const QList<MigrationStep> &steps = migrationSteps(),
                                 int toVersion = Database::SchemaVersion);

} // namespace belvox
