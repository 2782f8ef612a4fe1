#pragma once

#include "Database.h"
#include "Result.h"

#include <QList>
#include <QString>
#include <QTime>
#include <QVariant>

#include <memory>
#include <utility>

class QSqlError;
class QSqlQuery;
class QSqlRecord;

namespace belvox {

// One prepared statement of a store class. Its text is fixed when it is made; it is prepared
// on first use (and again after the connection was reopened), and each run binds its named
// parameters (":name" in the text) afresh. Parameter values are data, never SQL.
class Statement
{
public:
    Statement(Database &db, QString text);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    const QString &text() const { return m_text; }

    // Values for the next run; cleared by every run.
    Statement &bind(const QString &name, const QVariant &value);
    // A time of day as the stored "HH:MM:SS" text.
    Statement &bindTime(const QString &name, const QTime &value);

    // Runs a statement that returns no rows.
    Result<void> exec();
    // Runs a statement that returns rows and reads them all.
    Result<QList<QSqlRecord>> select();

private:
    friend class Database;
    void release();
    Result<void> run();
    Failure failure(const Failure &what) const;
    Failure failure(const QSqlError &error) const;

    Database *m_db;
    QString m_text;
    std::unique_ptr<QSqlQuery> m_query;
    QList<std::pair<QString, QVariant>> m_bindings;
};

} // namespace belvox
