/*
 * Wraps one QSqlQuery, prepared lazily on the Database's connection, and registers itself with
 * that Database through attach and detach. Values given to bind accumulate until run consumes
 * them. exec and select both go through run and then finish the query, so no result stays active
 * between uses. Failures pass through the Database's translation and watch, and the statement's
 * text is appended to the message.
 */
#include "Statement.h"

#include "SqlTime.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace belvox {

Statement::Statement(Database &db, QString text) : m_db(&db), m_text(std::move(text))
{
    m_db->attach(this);
}

Statement::~Statement()
{
    m_query.reset();
    if (m_db)
        m_db->detach(this);
}

void Statement::release()
{
    // Drops the prepared query, so the next run prepares the text again on the current connection.
    m_query.reset();
}

Statement &Statement::bind(const QString &name, const QVariant &value)
{
    m_bindings.append({name, value});
    return *this;
}

Statement &Statement::bindTime(const QString &name, const QTime &value)
{
    return bind(name, SqlTime::timeText(value));
}

Failure Statement::failure(const Failure &what) const
{
    if (m_db)
        m_db->noteFailure(what);
    // The message reads "what (text)", with the text simplified onto one line.
    return Failure{QStringLiteral("%1 (%2)").arg(what.message, m_text.simplified()), what.kind};
}

Failure Statement::failure(const QSqlError &error) const
{
    return failure(m_db->afterWatch(m_db->failureOf(error)));
}

Result<void> Statement::run()
{
    // The bindings are taken out first, so every return below, failed or not, leaves none for the
    // next run.
    const auto bindings = std::exchange(m_bindings, {});
    if (!m_db)
        return Failure{QStringLiteral("the database is gone (%1)").arg(m_text.simplified())};
    // For a closed connection, checkConnection is asked first, and the kind is then ConnectionLost
    // only if the Database reports the connection as lost.
    if (!m_db->isOpen()) {
        m_db->checkConnection();
        return failure(
            Failure{QStringLiteral("the database is not open"),
                    m_db->connectionLost() ? FailureKind::ConnectionLost : FailureKind::Other});
    }
    const Database::StatementTime timing(*m_db);
    if (!m_query) {
        auto query = std::make_unique<QSqlQuery>(m_db->connection());
        // Forward-only is enough, because select reads each row once in order.
        query->setForwardOnly(true);
        if (!query->prepare(m_text))
            return failure(query->lastError());
        // Kept only after a successful prepare, so a failed prepare is tried again on the next
        // run.
        m_query = std::move(query);
    }
    for (const auto &[name, value] : bindings)
        m_query->bindValue(QLatin1Char(':') + name, value);
    if (!m_query->exec()) {
        const QSqlError error = m_query->lastError();
        // The error is copied before finish, so the failed query leaves no active result behind.
        m_query->finish();
        return failure(error);
    }
    return {};
}

Result<void> Statement::exec()
{
    Result<void> ran = run();
    // m_query is null when run failed before or during the first prepare.
    if (m_query)
        m_query->finish();
    return ran;
}

Result<QList<QSqlRecord>> Statement::select()
{
    if (Result<void> ran = run(); !ran)
        return ran.failure();
    QList<QSqlRecord> rows;
    while (m_query->next())
        rows.append(m_query->record());
    // Checked after the loop to tell the end of the rows from a fetch that failed partway; in that
    // case the rows read so far are discarded.
    const QSqlError error = m_query->lastError();
    m_query->finish();
    if (error.isValid())
        return failure(error);
    return rows;
}

} // namespace belvox
