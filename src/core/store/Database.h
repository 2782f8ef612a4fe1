#pragma once

#include "Result.h"

#include <QSet>
#include <QSqlDatabase>
#include <QString>

namespace belvox {

class Statement;

// How to reach the database. The password serves engines that authenticate (a central
// server); the embedded SQLite file has none. Never log it.
struct DatabaseConfig
{
    QString driver = QStringLiteral("QSQLITE");
    QString password = QStringLiteral("k9w2x7t4h6j3");
};

// The one connection to the schedule database "dat/qrtDemo.db". Created once and opened by the
// start-up run; open() checks that the file is a Belvox database, refuses a file written by a
// newer program, and brings an older file up to the current schema (see Migrations.h).
// The store classes (TodaySchedule, Timetables, ...) run their statements on it.
class Database
{
public:
    // The schema this program writes and expects; resources/schema.sql carries it too.
    static constexpr int SchemaVersion = 2;

    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // "dat/qrtDemo.db" under the program folder.
    static QString databasePath(const QString &programFolder);

    // Opens the file, checks every table and column, checks the schema version and migrates an
    // older file. Fails (with the reason, also in errorString()) when the file is missing,
    // unreadable, not ours or newer than this program, and with "database is locked" when
    // another program holds it.
    Result<void> open(const QString &programFolder, const DatabaseConfig &config = {});
    bool isOpen() const;
    // Why the last open() failed.
    QString errorString() const { return m_error; }
    void close();

    // The schema version stored in the open file (PRAGMA user_version).
    Result<int> schemaVersion() const;
    // A number that changes whenever another connection (another program) has committed a
    // change since it was last read (PRAGMA data_version). Cheap.
    Result<qint64> dataVersion() const;

    // Creates a new database file at the current schema, with the single weekly-plan row.
    static Result<void> createDatabase(const QString &filePath);

    // How long a statement waits for another connection's lock before it fails with
    // "database is locked" (see LockWait for less).
    static constexpr int DefaultLockWaitMs = 2000;
    // How long open() waits; it fails with "database is locked" after that.
    static constexpr int OpenLockWaitMs = 250;
    // Whether an error means that another connection holds the database.
    static bool isLockedError(const QString &error);

    // For the store classes and for tests that look at the file directly.
    QSqlDatabase connection() const { return m_db; }

private:
    friend class Statement;
    friend class Transaction;
    friend class LockWait;
    void setLockWait(int ms);
    void attach(Statement *statement) { m_statements.insert(statement); }
    void detach(Statement *statement) { m_statements.remove(statement); }
    void releaseStatements();
    Result<void> checkTables();

    QString m_connectionName;
    QSqlDatabase m_db;
    QString m_error;
    QSet<Statement *> m_statements;
    int m_lockWaitMs = DefaultLockWaitMs;
};

// While it lives, statements wait at most `ms` for another connection's lock: for work that
// must not hold up the scheduler (it tries again later) or freeze the window.
class LockWait
{
public:
    LockWait(Database &db, int ms);
    ~LockWait();
    LockWait(const LockWait &) = delete;
    LockWait &operator=(const LockWait &) = delete;

private:
    Database &m_db;
    int m_previousMs;
};

// The one owner of a transaction: begins in its constructor and rolls back in its destructor
// unless commit() succeeded.
//
//     Transaction tx(db);
//     if (!tx)
//         return Failure{tx.error()};
//     ... statements ...
//     return tx.commit();
class Transaction
{
public:
    explicit Transaction(Database &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // Whether the transaction began; error() says why not.
    explicit operator bool() const { return m_active; }
    QString error() const { return m_error; }

    Result<void> commit();
    // Undoes everything now instead of at the end of the scope.
    void rollback();

private:
    Database &m_db;
    bool m_active = false;
    QString m_error;
};

} // namespace belvox
