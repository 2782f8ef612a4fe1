#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QStringList>
#include <QTime>
#include <QVariant>

#include <utility>

namespace belvox {

// A named query object: it carries the statement last put into it and its parameters, and
// once opened holds the rows with a cursor, like a client-side data set. Every use follows
// the same pattern: close(), setSql(), bind...(), then open() (rows) or exec() (no rows).
// Failures throw DbError.
class QueryObject : public QObject
{
    Q_OBJECT
public:
    QueryObject(const QString &name, QSqlDatabase db, QObject *parent = nullptr);

    QString name() const { return objectName(); }
    void setDatabase(QSqlDatabase db) { m_db = std::move(db); }

    void close();
    // Clears the statement and adds the given lines (joined by a blank line break).
    void setSql(const QString &text);
    void setSql(const QStringList &lines);
    QString sql() const { return m_sql; }

    void bindText(const QString &name, const QString &value);
    void bindTime(const QString &name, const QTime &value);
    void bindDateTime(const QString &name, const QDateTime &value);
    void bindFloat(const QString &name, double value);
    void bindInt(const QString &name, int value);

    // Runs a statement that returns rows; the cursor goes to the first row.
    void open();
    // Runs a statement that returns no rows; returns the number of rows affected.
    int exec();
    // Closes and opens again with the last statement and parameters.
    void reopen();

    bool isOpen() const { return m_open; }
    int rowCount() const { return m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    QStringList fieldNames() const { return m_fields; }

    // Cursor.
    int cursor() const { return m_cursor; }
    bool eof() const { return !m_open || m_cursor >= m_rows.size(); }
    void first();
    void next();
    // Moves to a row; false (cursor unchanged) when out of range.
    bool moveTo(int row);
    // Moves to the first row whose field equals the value; false when there is none.
    bool locate(const QString &field, const QVariant &value);

    // Field of the current row, by name (case ignored); a null QVariant when there is none.
    QVariant value(const QString &field) const;
    QString text(const QString &field) const { return value(field).toString(); }
    QTime time(const QString &field) const;
    QVariant valueAt(int row, const QString &field) const;
    const QSqlRecord &record(int row) const { return m_rows.at(row); }

signals:
    // The rows changed (opened, closed).
    void rowsChanged();
    void cursorChanged(int row);

private:
    void setCursor(int row);
    int fieldIndex(const QSqlRecord &rec, const QString &field) const;

    QSqlDatabase m_db;
    QString m_sql;
    QList<std::pair<QString, QVariant>> m_params;
    QList<QSqlRecord> m_rows;
    QStringList m_fields;
    int m_cursor = 0;
    bool m_open = false;
};

} // namespace belvox
