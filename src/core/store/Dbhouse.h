#pragma once

#include "QueryObject.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>

namespace belvox {

// How to reach the database. The password serves engines that authenticate (a central
// server); the embedded SQLite file has none. Never log it.
struct DatabaseConfig
{
    QString driver = QStringLiteral("QSQLITE");
    QString password = QStringLiteral("k9w2x7t4h6j3");
};

// The data module: the one connection `democnn` and the named query objects. Created once;
// the connection is opened by the start-up run and stays open until the program ends.
class Tdbhouse : public QObject
{
    Q_OBJECT
public:
    explicit Tdbhouse(QObject *parent = nullptr);
    ~Tdbhouse() override;

    // "dat/qrtDemo.db" under the program folder.
    static QString databasePath(const QString &programFolder);

    // Opens the database file and checks that it is a Belvox database (every table and
    // column present). false, with errorString(), when it is missing, unreadable or not ours.
    bool open(const QString &programFolder, const DatabaseConfig &config = {});
    bool isOpen() const;
    QString errorString() const { return m_error; }
    QSqlDatabase connection() const { return m_db; }

    // Creates a new database file with the schema and the single weekly-plan row.
    static bool createDatabase(const QString &filePath, QString *error);

    // One transaction around work that must not stay half-done.
    void transaction();
    void commit();
    void rollback();

    QueryObject *qjrjm;     // today's grid and scheduler rows
    QueryObject *qjrjmcxls; // scanning today's schedule
    QueryObject *qsj;       // the running programme
    QueryObject *qupjs;     // marking programmes played
    QueryObject *qgjcx;     // counting programmes not yet played
    QueryObject *qdc;       // holiday test
    QueryObject *qpub;      // marking passed programmes
    QueryObject *qcx;       // weekly plan, names, song-list rows
    QueryObject *qsjcx;     // timetable being edited
    QueryObject *qgqlbhz;   // distinct song-list names
    QueryObject *qgqmx;     // working song list
    QueryObject *qls;       // copies and views
    QueryObject *qjy;       // the songs of a saved list
    QueryObject *qjr;       // holiday list
    QueryObject *qgb;       // broadcast addresses
    QueryObject *qgbcx;     // address picker
    QueryObject *qin;       // inserts
    QueryObject *qup;       // deletes and updates

private:
    bool checkSchema();

    QString m_connectionName;
    QSqlDatabase m_db;
    QString m_error;
};

} // namespace belvox
