#pragma once

#include "Result.h"

#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QSqlDatabase;
class QSqlError;

namespace belvox {

class Statement;

// Which engine holds the schedule: the embedded SQLite file (the default) or a PostgreSQL
// server that keeps the sites of a district, one database per site.
enum class DatabaseEngine { SQLite, PostgreSQL };

// How to reach the database: the [Database] section of the settings file, or a URL of the
// copy command. The password serves the server; never log or show it.
struct DatabaseConfig
{
    static inline const QString SQLiteDriver = QStringLiteral("QSQLITE");
    static inline const QString PostgreSQLDriver = QStringLiteral("QPSQL");
    static constexpr int DefaultPort = 5432;

    QString driver = SQLiteDriver;
    // QPSQL: the server's name or address; empty: the local socket.
    QString host;
    // QPSQL: the server's port; 0 when the settings held text that is no port number.
    int port = DefaultPort;
    // QPSQL: the site's database.
    QString name;
    // QPSQL: the role to log in as; empty: the login name of the user running Belvox.
    QString user;
    // QPSQL: empty leaves it to libpq (PGPASSWORD, ~/.pgpass).
    QString password;
    // QSQLITE: the file; empty: "dat/qrtDemo.db" in the program folder.
    QString file;

    // The engine the driver names; nullopt for a driver Belvox does not know.
    std::optional<DatabaseEngine> engine() const;
    // Where it points, for messages and logs: "postgresql://user@host:port/name", or the file.
    // Never the password.
    QString describe(const QString &programFolder) const;
};

// A table of the schedule database and the columns the rest of the system relies on.
struct StoredTable
{
    QString name;
    QStringList columns;
    // Whether rows carry an iid that the database hands out (all but the weekly plan).
    bool hasIid() const { return columns.first() == QLatin1String("iid"); }
};

// The seven tables, the same on both engines.
const QList<StoredTable> &storedTables();

// The one connection to the schedule database: the file "dat/qrtDemo.db" in the program folder,
// or a site's database on a PostgreSQL server. Created once and opened by the start-up run;
// open() checks that the database is a Belvox database, refuses one written by a newer program,
// and brings an older one up to the current schema (see Migrations.h). On a server, an empty
// database (a new site) gets the schema first. The store classes (TodaySchedule, Timetables,
// ...) run their statements on it; the statement texts are the same on both engines.
class Database
{
public:
    // The schema this program writes and expects; resources/schema.sql and
    // resources/schema-postgresql.sql carry it too.
    static constexpr int SchemaVersion = 5;
    // The version a site on a server starts at: the first schema that a server ever had.
    static constexpr int FirstPostgreSQLVersion = 2;

    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // "dat/qrtDemo.db" under the program folder.
    static QString databasePath(const QString &programFolder);

    // Opens the database the settings name, checks every table and column, checks the schema
    // version and migrates an older database. Fails (with the reason, also in errorString())
    // when the file is missing, unreadable, not ours or newer than this program, when the
    // server cannot be reached or refuses the login. A failure of kind Locked: another program
    // holds it; ConnectionLost: the server cannot be reached.
    Result<void> open(const QString &programFolder, const DatabaseConfig &config = {});
    // Opens again what the last open() named, after the connection to a server was lost.
    Result<void> reopen();
    // While open, holds the site on its server for this program alone, as the program folder
    // is held: open() fails as SiteHeld, naming the holder's computer and program folder, when
    // another program holds it. The server lets go of the site when the connection ends, also
    // when the holder dies. For the program's own connection; the copy and other readers of a
    // site leave it off.
    void setHoldSite(bool hold) { m_holdSite = hold; }
    // What this program says of itself as the site's holder: its computer and program folder.
    static QString holderHost();
    // Open, and on a server not known to have lost its connection.
    bool isOpen() const;
    DatabaseEngine engine() const { return m_engine; }
    // Why the last open() failed.
    QString errorString() const { return m_error.message; }
    void close();

    // The schema version stored in the open database (PRAGMA user_version on SQLite, the table
    // belvox_schema on a server).
    Result<int> schemaVersion() const;
    // Writes the schema version; for the migration steps, inside their transaction.
    Result<void> setSchemaVersion(int version);
    // A number that changes whenever another connection (another program) has committed a
    // change since it was last read. Cheap: SQLite's PRAGMA data_version, or on a server a count
    // of the change notifications that arrived from other connections (no round trip).
    Result<qint64> dataVersion() const;

    // Whether the last open() made the tables of a new site in an empty database on a server.
    bool madeSchema() const { return m_madeSchema; }
    // Drops again what open() made in a new site's empty database (a copy into it failed), so
    // that the database is as empty as it was; touches nothing else.
    Result<void> dropMadeSchema();

    // Creates a new database file at the current schema, with the single weekly-plan row.
    static Result<void> createDatabase(const QString &filePath);

    // How long a statement waits for another connection's lock before it fails as Locked (see
    // LockWait for less).
    static constexpr int DefaultLockWaitMs = 2000;
    // How long open() waits; it fails as Locked after that.
    static constexpr int OpenLockWaitMs = 250;

    // Told (once, until the next open) when a statement finds the connection to the server
    // broken. From then on isOpen() is false and statements fail at once without touching the
    // network; the owner closes and reopens the connection (see ConnectionKeeper). Called from
    // inside the failing statement: the handler must not close the database itself.
    void setConnectionLostHandler(std::function<void(const QString &)> handler)
    {
        m_connectionLost = std::move(handler);
    }
    bool connectionLost() const { return m_lost; }
    // What the last open() was given.
    const DatabaseConfig &config() const { return m_config; }
    // A statement's or transaction's failure: notes a broken connection.
    void noteFailure(const Failure &failure);
    // A failure of the driver on this connection, its kind told by the engine's code.
    Failure failureOf(const QSqlError &error) const;
    // Notes a connection to a server that the driver found broken meanwhile. Cheap: asks
    // nothing of the server.
    void checkConnection();

    // The socket of the connection to a server; -1 for the SQLite file or a closed connection.
    int serverSocket() const;
    // The same of any open connection made by Qt's PostgreSQL driver.
    static int serverSocketOf(const QSqlDatabase &db);
    // Told the socket of a connection to a server as soon as it is made, before open() asks
    // the server anything: an owner with a deadline of its own can cut a connection whose
    // server stops answering while it is being opened. Called on the opening thread.
    void setServerSocketHandler(std::function<void(int)> handler)
    {
        m_serverSocketMade = std::move(handler);
    }
    // Cuts the connection to a server under the driver: whatever is under way on it fails at
    // once, and closing it afterwards waits for nothing (a server that does not answer would
    // keep close() waiting for the statements it lets go).
    void cutConnection();

    // On a server: from now on a statement of this connection (a store class's Statement, a
    // Transaction's begin and commit) that runs longer than `ms` has the connection cut by a
    // watch on a thread of its own, so that a server that stops answering holds the program
    // for `ms` at most: the statement fails as with a lost connection, and the outage begins.
    // 0 ends the watch. Before open() as well: the watch begins once a server has let the
    // program in, and then covers open()'s own check of the site's tables and its hold on the
    // site, as a whole that may not go `ms` without a statement beginning or ending.
    void watchStatements(int ms);
    // A statement under way on this connection, for the watch. Within another (a phase of
    // several statements), it counts as the phase's progress: the phase's time begins again
    // when it begins and when it ends.
    class StatementTime
    {
    public:
        explicit StatementTime(Database &db);
        ~StatementTime();
        StatementTime(const StatementTime &) = delete;
        StatementTime &operator=(const StatementTime &) = delete;

    private:
        Database &m_db;
    };
    // The failure of a statement whose connection the watch cut is a lost connection that
    // says so.
    Failure afterWatch(Failure failure);

    // Whether a server answers with the settings of `config`: connects on a connection of its
    // own, asks for nothing, and disconnects. Safe to call from any thread; takes at most the
    // connect timeout when the network is gone. A server that answers but refuses the login or
    // the database fails as Refused; one that cannot be reached as ConnectionLost.
    static Result<void> probeServer(const DatabaseConfig &config);
    // After a connection to `config` could not be made: Refused when the server is up and
    // answering (so it refused this login, or the database is missing), else ConnectionLost
    // (the server cannot be reached, or is starting or stopping). Asks the server without
    // logging in.
    static FailureKind whyNoConnection(const DatabaseConfig &config);
    // The libpq options of every connection to a server: a connect timeout, and keepalives and
    // a TCP user timeout, so that a dead network shows as an error within seconds, not after
    // the system's TCP timeout of many minutes.
    static QString serverConnectOptions();

    // For the store classes and for tests that look at the database directly.
    QSqlDatabase connection() const;

private:
    friend class Statement;
    friend class Transaction;
    friend class LockWait;
    void setLockWait(int ms);
    void attach(Statement *statement) { m_statements.insert(statement); }
    void detach(Statement *statement) { m_statements.remove(statement); }
    void releaseStatements();
    void useDriver(const QString &driver);
    Result<void> openFile(const QString &path);
    Result<void> openServer(const DatabaseConfig &config);
    Result<void> prepareServerSchema();
    Result<void> checkTables();
    void listenForChanges();
    Result<void> holdSite();
    Result<void> writeHolder();
    Failure refusedConnection(const Failure &failure, const QString &where) const;

    struct StatementWatch;
    std::unique_ptr<StatementWatch> m_watch;
    int m_watchMs = 0;
    // StatementTimes under way, one within another.
    int m_timedDepth = 0;
    QString m_connectionName;
    std::unique_ptr<QSqlDatabase> m_db;
    QString m_programFolder;
    DatabaseConfig m_config;
    std::function<void(const QString &)> m_connectionLost;
    std::function<void(int)> m_serverSocketMade;
    bool m_lost = false;
    // open() reached a server, and close() has not been called since.
    bool m_serverOpen = false;
    DatabaseEngine m_engine = DatabaseEngine::SQLite;
    Failure m_error;
    QSet<Statement *> m_statements;
    QMetaObject::Connection m_notifications;
    qint64 m_changesElsewhere = 0;
    bool m_inTransaction = false;
    int m_lockWaitMs = DefaultLockWaitMs;
    bool m_holdSite = false;
    // open() made the tables of a new site (an empty database).
    bool m_madeSchema = false;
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
//         return tx.failure();
//     ... statements ...
//     return tx.commit();
class Transaction
{
public:
    explicit Transaction(Database &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // Whether the transaction began; failure() says why not.
    explicit operator bool() const { return m_active; }
    QString error() const { return m_error.message; }
    const Failure &failure() const { return m_error; }

    Result<void> commit();
    // Undoes everything now instead of at the end of the scope.
    void rollback();

private:
    Database &m_db;
    bool m_active = false;
    Failure m_error;
};

} // namespace belvox
