/*
 * Wraps one statement into a client-side row set: setSql stores the text and drops earlier
 * parameters, the bind calls queue name and value pairs, and open() runs the statement through
 * runStatement, copies every record into memory and finishes the query. After that the cursor
 * moves over the copied rows only, and values are looked up by field name with letter case
 * ignored. exec() takes the same path for statements that return no rows. Not being open, a failed
 * prepare, a failed run or a failed row read throws DbError, its text led by the object's name.
 */
#include "QueryObject.h"

#include "DbError.h"
#include "SqlTime.h"

#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>

Q_LOGGING_CATEGORY(lcStore, "belvox.store")

namespace belvox {

QueryObject::QueryObject(const QString &name, QSqlDatabase db, QObject *parent)
    : QObject(parent), m_db(std::move(db))
{
    setObjectName(name);
}

void QueryObject::close()
{
    // Signals only when something was open or held rows, so closing an object that is already
    // closed stays quiet.
    const bool hadRows = m_open || !m_rows.isEmpty();
    m_open = false;
    m_rows.clear();
    m_cursor = 0;
    if (hadRows)
        emit rowsChanged();
}

void QueryObject::setSql(const QString &text)
{
    m_sql = text;
    // Parameters belong to the statement they were bound for, so the bind calls must come after
    // setSql; close() keeps them, which is what lets reopen() run the same statement again.
    m_params.clear();
}

void QueryObject::setSql(const QStringList &lines)
{
    setSql(lines.join(QLatin1Char('\n')));
}

void QueryObject::bindText(const QString &name, const QString &value)
{
    m_params.append({name, QVariant(value)});
}

void QueryObject::bindTime(const QString &name, const QTime &value)
{
    // Times and date-times are bound as the text SqlTime gives for them, not as QTime or QDateTime
    // values.
    m_params.append({name, QVariant(SqlTime::timeText(value))});
}

void QueryObject::bindDateTime(const QString &name, const QDateTime &value)
{
    m_params.append({name, QVariant(SqlTime::dateTimeText(value))});
}

void QueryObject::bindFloat(const QString &name, double value)
{
    m_params.append({name, QVariant(value)});
}

void QueryObject::bindInt(const QString &name, int value)
{
    m_params.append({name, QVariant(value)});
}

namespace {

QSqlQuery runStatement(const QSqlDatabase &db, const QString &objectName, const QString &sql,
                       const QList<std::pair<QString, QVariant>> &params)
{
    if (!db.isOpen())
        throw DbError(QStringLiteral("%1: the database is not open").arg(objectName));
    QSqlQuery q(db);
    // The rows are read once, in order, and copied, so the query needs no scrolling.
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw DbError(QStringLiteral("%1: %2").arg(objectName, q.lastError().text()));
    for (const auto &[name, value] : params)
        q.bindValue(QLatin1Char(':') + name, value);
    if (!q.exec())
        throw DbError(QStringLiteral("%1: %2").arg(objectName, q.lastError().text()));
    return q;
}

} // namespace

void QueryObject::open()
{
    close();
    // Closing first drops the old rows and signals; if the run throws, the object stays closed
    // with no rows.
    QSqlQuery q = runStatement(m_db, objectName(), m_sql, m_params);
    QList<QSqlRecord> rows;
    while (q.next())
        rows.append(q.record());
    // The shape is taken after the loop, so the field names are known even when the select
    // returned no row.
    const QSqlRecord shape = q.record();
    if (q.lastError().isValid())
        throw DbError(QStringLiteral("%1: %2").arg(objectName(), q.lastError().text()));
    // The rows are already copied, so the driver's result is released here rather than held while
    // the object stays open.
    q.finish();
    m_fields.clear();
    for (int i = 0; i < shape.count(); ++i)
        m_fields.append(shape.fieldName(i));
    m_rows = std::move(rows);
    m_open = true;
    m_cursor = 0;
    emit rowsChanged();
    emit cursorChanged(m_cursor);
}

int QueryObject::exec()
{
    close();
    QSqlQuery q = runStatement(m_db, objectName(), m_sql, m_params);
    // Read before finish(), which ends the query's result.
    const int affected = q.numRowsAffected();
    q.finish();
    return affected;
}

void QueryObject::reopen()
{
    open();
}

void QueryObject::first()
{
    setCursor(0);
}

void QueryObject::next()
{
    // The cursor may step one past the last row, where eof() turns true; further calls then do
    // nothing.
    if (m_cursor < m_rows.size())
        setCursor(m_cursor + 1);
}

bool QueryObject::moveTo(int row)
{
    if (!m_open || row < 0 || row >= m_rows.size())
        return false;
    setCursor(row);
    return true;
}

bool QueryObject::locate(const QString &field, const QVariant &value)
{
    for (int row = 0; row < m_rows.size(); ++row) {
        // Also compared as text, so an integer 5 and the text "5" match.
        if (valueAt(row, field) == value || valueAt(row, field).toString() == value.toString()) {
            setCursor(row);
            return true;
        }
    }
    return false;
}

void QueryObject::setCursor(int row)
{
    // No signal when the row is the same.
    if (m_cursor == row)
        return;
    m_cursor = row;
    emit cursorChanged(row);
}

int QueryObject::fieldIndex(const QSqlRecord &rec, const QString &field) const
{
    for (int i = 0; i < rec.count(); ++i) {
        if (rec.fieldName(i).compare(field, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QVariant QueryObject::valueAt(int row, const QString &field) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    const QSqlRecord &rec = m_rows.at(row);
    const int i = fieldIndex(rec, field);
    return i < 0 ? QVariant() : rec.value(i);
}

QVariant QueryObject::value(const QString &field) const
{
    return valueAt(m_cursor, field);
}

QTime QueryObject::time(const QString &field) const
{
    return SqlTime::toTime(value(field));
}

} // namespace belvox
