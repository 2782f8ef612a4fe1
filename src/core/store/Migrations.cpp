/*
 * Defines the numbered schema steps and runs them. migrate opens a Transaction, then
 * applyMigrationSteps walks the step list, skipping steps at or below fromVersion or above
 * toVersion. For each remaining step it picks the function for the database's engine, runs it on
 * the shared connection and records the step's version before moving on. The first failure stops
 * the walk and returns without committing. Step 2 rebuilds four SQLite tables to change their
 * collations; step 3 makes the console tables, with a PostgreSQL form that also adds a
 * change-notification trigger.
 */
#include "Migrations.h"

#include "Database.h"
#include "ProgrammeColumns.h"

#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace belvox {

namespace {

// Runs one statement; the failure message holds the statement with its whitespace collapsed, so a
// multi-line definition appears on one line.
Result<void> run(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        return Failure{QStringLiteral("%1: %2").arg(sql.simplified(), q.lastError().text())};
    return {};
}

QStringList columnsOf(QSqlDatabase &db, const QString &table)
{
    QStringList columns;
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        while (q.next())
            columns.append(q.value(1).toString());
    }
    return columns;
}

// Replaces a table by one made from its new definition (the table name in it written as %1),
// keeping every row with its iid and the table's AUTOINCREMENT counter, then makes its
// indexes again. SQLite cannot change a column's collation in place.
Result<void> rebuildTable(QSqlDatabase &db, const QString &table, const QString &definition,
                          const QStringList &indexes)
{
    // The new table is made under a temporary name beside the old one; the final rename gives it
    // the old name.
    const QString fresh = table + QStringLiteral("_rebuilt");
    // Read before the new table exists; only columns present in both tables are copied, matched
    // without letter case, so a column only in the new definition takes its default.
    const QStringList oldColumns = columnsOf(db, table);
    if (Result<void> made = run(db, definition.arg(fresh)); !made)
        return made;
    QStringList kept;
    for (const QString &column : columnsOf(db, fresh)) {
        if (oldColumns.contains(column, Qt::CaseInsensitive))
            kept.append(column);
    }
    // Example: old columns iid, wjpath and wjmc against new columns iid, wjpath, wjmc, lbmc and
    // zsc give "iid,wjpath,wjmc", used both as the insert's targets and as the select's list.
    const QString list = kept.join(QLatin1Char(','));
    // Order matters: rows are copied with their iid first, then the new table's sqlite_sequence
    // entry is replaced by the old table's counter so that new iids continue past the old highest
    // even after deletions. Only then is the old table dropped, taking its indexes and sequence
    // entry with it, and the new one renamed.
    const QStringList steps = {
        QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3").arg(fresh, list, table),
        QStringLiteral("DELETE FROM sqlite_sequence WHERE name = '%1'").arg(fresh),
        QStringLiteral("INSERT INTO sqlite_sequence (name, seq) "
                       "SELECT '%1', seq FROM sqlite_sequence WHERE name = '%2'")
            .arg(fresh, table),
        QStringLiteral("DROP TABLE %1").arg(table),
        QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(fresh, table),
    };
    for (const QString &step : steps) {
        if (Result<void> done = run(db, step); !done)
            return done;
    }
    // Indexes are made after the rename so that they name the final table; dropping the old table
    // freed their names.
    for (const QString &index : indexes) {
        if (Result<void> done = run(db, index); !done)
            return done;
    }
    return {};
}

// Shared by both song-list tables; rebuildTable fills %1 with the temporary name. Only lbmc gets
// NOCASE.
const QString kSongTable = QStringLiteral(R"(CREATE TABLE %1 (
    iid    INTEGER PRIMARY KEY AUTOINCREMENT,
    wjpath VARCHAR(255),
    wjmc   VARCHAR(200),
    lbmc   VARCHAR(200) COLLATE NOCASE,
    zsc    TEXT
))");

// Version 2: timetable names (sjmc) and song-list names (lbmc) compare without regard to
// letter case, as the engine the stored files come from compared them, so that a weekly plan
// naming "Bell A" finds the timetable "Bell a". Done by the columns' collation, so that every
// statement keeps its text. SQLite's NOCASE folds ASCII letters only. The programme tables are
// made from their table of columns, which holds the declarations since this version; a later
// change of a column comes with a step of its own.
Result<void> namesIgnoreLetterCase(QSqlDatabase &db)
{
    // The two programme tables share the definition generated from the column table and differ
    // only in their index; the two song-list tables share kSongTable and have none.
    const struct
    {
        const char *table;
        QString definition;
        QStringList indexes;
    } tables[] = {
        {"b_sjb",
         programmeTableDefinition(),
         {QStringLiteral("CREATE INDEX b_sjb_sjmc_kssj ON b_sjb (sjmc, kssj)")}},
        {"b_sjbjr",
         programmeTableDefinition(),
         {QStringLiteral("CREATE INDEX b_sjbjr_sjmc_kssj ON b_sjbjr (sjmc, kssj)")}},
        {"b_gqlbmx", kSongTable, {}},
        {"b_gqlbmxbak", kSongTable, {}},
    };
    // Stops at the first failing rebuild; the earlier rebuilds stay in the open transaction, which
    // migrate then leaves uncommitted.
    for (const auto &t : tables) {
        if (Result<void> done = rebuildTable(db, QLatin1String(t.table), t.definition, t.indexes);
            !done)
            return done;
    }
    return {};
}

// Version 3: the web console's users, and the status row a site publishes for a district's
// console.
Result<void> consoleTablesSqlite(QSqlDatabase &db)
{
    // Created without IF NOT EXISTS, so the step depends on running once per database, which the
    // version check in applyMigrationSteps provides.
    for (const QString &statement : {QStringLiteral(R"(CREATE TABLE belvox_users (
    iid           INTEGER PRIMARY KEY AUTOINCREMENT,
    name          VARCHAR(64) NOT NULL UNIQUE,
    role          VARCHAR(32) NOT NULL,
    password_hash VARCHAR(255) NOT NULL,
    created       TEXT
))"),
                                     QStringLiteral(R"(CREATE TABLE belvox_site_status (
    iid            INTEGER PRIMARY KEY,
    site_name      TEXT,
    console_url    TEXT,
    on_air         TEXT,
    next_programme TEXT,
    auto_play      TEXT,
    auto_play_off  INTEGER DEFAULT 0,
    failures       INTEGER DEFAULT 0,
    failure_text   TEXT,
    outage         TEXT,
    updated_at     TEXT
))")}) {
        if (Result<void> done = run(db, statement); !done)
            return done;
    }
    return {};
}

// Same tables for PostgreSQL, with text columns collated "C" and updated_at as TIMESTAMPTZ, plus a
// row trigger. On each insert, or on an update that changes any column other than iid and
// updated_at, it calls pg_notify with the current database's name. IS DISTINCT FROM treats two
// NULLs as equal, so a column that stays NULL is not a change.
Result<void> consoleTablesPostgresql(QSqlDatabase &db)
{
    for (
        const QString &statement :
        {QStringLiteral(R"(CREATE TABLE belvox_users (
    iid           INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    name          TEXT COLLATE "C" NOT NULL UNIQUE,
    role          TEXT COLLATE "C" NOT NULL,
    password_hash TEXT COLLATE "C" NOT NULL,
    created       TEXT COLLATE "C"
))"),
         QStringLiteral(R"(CREATE TABLE belvox_site_status (
    iid            INTEGER PRIMARY KEY,
    site_name      TEXT COLLATE "C",
    console_url    TEXT COLLATE "C",
    on_air         TEXT COLLATE "C",
    next_programme TEXT COLLATE "C",
    auto_play      TEXT COLLATE "C",
    auto_play_off  INTEGER DEFAULT 0,
    failures       INTEGER DEFAULT 0,
    failure_text   TEXT COLLATE "C",
    outage         TEXT COLLATE "C",
    updated_at     TIMESTAMPTZ
))"),
         QStringLiteral(
             R"(CREATE FUNCTION belvox_site_status_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'INSERT' OR ROW(OLD.site_name, OLD.console_url, OLD.on_air, OLD.next_programme,
           OLD.auto_play, OLD.auto_play_off, OLD.failures, OLD.failure_text, OLD.outage)
       IS DISTINCT FROM ROW(NEW.site_name, NEW.console_url, NEW.on_air, NEW.next_programme,
           NEW.auto_play, NEW.auto_play_off, NEW.failures, NEW.failure_text, NEW.outage) THEN
        PERFORM pg_notify('belvox_site_status', current_database());
    END IF;
    RETURN NULL;
END
$$)"),
         QStringLiteral(
             R"(CREATE TRIGGER belvox_site_status_changed AFTER INSERT OR UPDATE ON belvox_site_status
    FOR EACH ROW EXECUTE FUNCTION belvox_site_status_changed())")}) {
        if (Result<void> done = run(db, statement); !done)
            return done;
    }
    return {};
}

} // namespace

const QList<MigrationStep> &migrationSteps()
{
    // Listed in version order, since applyMigrationSteps runs them in list order and records each
    // version after it. Step 2 has no PostgreSQL function, so on that engine it only records the
    // version.
    static const QList<MigrationStep> steps = {
        {2, "timetable and song-list names ignore letter case", &namesIgnoreLetterCase, nullptr},
        {3, "the web console's users and the site's status row", &consoleTablesSqlite,
         &consoleTablesPostgresql},
    };
    return steps;
}

Result<void> applyMigrationSteps(Database &database, int fromVersion,
                                 const QList<MigrationStep> &steps, int toVersion)
{
    QSqlDatabase db = database.connection();
    for (const MigrationStep &step : steps) {
        // Example: fromVersion 1 with toVersion 3 runs steps 2 and 3, while fromVersion 2 runs
        // only step 3; a step above toVersion is skipped rather than treated as an error.
        if (step.version <= fromVersion || step.version > toVersion)
            continue;
        qCInfo(lcStore) << "migrating the database to version" << step.version << "-"
                        << step.description;
        const auto apply =
            database.engine() == DatabaseEngine::SQLite ? step.sqlite : step.postgresql;
        // A null function for this engine counts as success, so the version is still recorded.
        Result<void> done = apply ? apply(db) : Result<void>();
        // The version is written right after its step inside the same transaction, so it commits
        // or stays uncommitted together with the schema change.
        if (done)
            done = database.setSchemaVersion(step.version);
        if (!done)
            return Failure{QStringLiteral("migration to version %1 failed: %2")
                               .arg(step.version)
                               .arg(done.error())};
    }
    return {};
}

Result<void> migrate(Database &database, int fromVersion, const QList<MigrationStep> &steps,
                     int toVersion)
{
    // If the transaction cannot begin, no step runs.
    Transaction tx(database);
    if (!tx)
        return Failure{QStringLiteral("cannot begin the migration: %1").arg(tx.error())};
    if (Result<void> done = applyMigrationSteps(database, fromVersion, steps, toVersion); !done)
        return done;
    // Returns commit's result, so a failed commit reports failure even when every step succeeded.
    return tx.commit();
}

} // namespace belvox
