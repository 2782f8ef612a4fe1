/*
 * Reads and writes rows of belvox_users through eight Statement objects that the constructor
 * prepares once against the given Database. Each call binds values by name and runs the statement
 * with select() or exec(). Query rows come back as QSqlRecord lists that userFrom turns into
 * ConsoleUser values. Every method hands a failing Result's error back unchanged.
 */
#include "ConsoleUsers.h"

#include "SqlTime.h"

#include <QDateTime>
#include <QSqlRecord>

namespace belvox {

namespace {
// Columns are read by name, so each select list must keep these five names. A column missing from
// the record yields an invalid QVariant, and so 0 or an empty string, not a failure.
ConsoleUser userFrom(const QSqlRecord &r)
{
    return {r.value(QStringLiteral("iid")).toInt(), r.value(QStringLiteral("name")).toString(),
            r.value(QStringLiteral("role")).toString(),
            r.value(QStringLiteral("password_hash")).toString(),
            r.value(QStringLiteral("created")).toString()};
}
} // namespace

ConsoleUsers::ConsoleUsers(Database &db)
    : m_find(db, QStringLiteral("select iid, name, role, password_hash, created from belvox_users "
                                "where name = :name")),
      m_list(db, QStringLiteral("select iid, name, role, password_hash, created from belvox_users "
                                "order by name")),
      m_count(db, QStringLiteral("select count(*) as n from belvox_users")),
      m_add(db, QStringLiteral("insert into belvox_users(name, role, password_hash, created) "
                               "values(:name, :role, :password_hash, :created)")),
      m_update(db, QStringLiteral("update belvox_users set role = :role, password_hash = "
                                  ":password_hash where name = :name")),
      m_setRole(db, QStringLiteral("update belvox_users set role = :role where name = :name")),
      m_setPassword(db, QStringLiteral("update belvox_users set password_hash = :password_hash "
                                       "where name = :name")),
      m_remove(db, QStringLiteral("delete from belvox_users where name = :name"))
{
}

Result<std::optional<ConsoleUser>> ConsoleUsers::find(const QString &name)
{
    const Result<QList<QSqlRecord>> rows = m_find.bind(QStringLiteral("name"), name).select();
    if (!rows)
        return Failure{rows.error()};
    // No row for the name is a success with an empty optional, which callers can tell apart from a
    // failed query.
    if (rows->isEmpty())
        return std::optional<ConsoleUser>();
    // If several rows share the name, only the first is used.
    return std::optional<ConsoleUser>(userFrom(rows->first()));
}

Result<QList<ConsoleUser>> ConsoleUsers::list()
{
    const Result<QList<QSqlRecord>> rows = m_list.select();
    if (!rows)
        return Failure{rows.error()};
    QList<ConsoleUser> users;
    for (const QSqlRecord &r : *rows)
        users.append(userFrom(r));
    return users;
}

Result<int> ConsoleUsers::count()
{
    const Result<QList<QSqlRecord>> rows = m_count.select();
    if (!rows)
        return Failure{rows.error()};
    // count(*) gives one row, so the empty case is only a guard that returns 0. The value is read
    // by index, not by its alias n.
    return rows->isEmpty() ? 0 : rows->first().value(0).toInt();
}

Result<void> ConsoleUsers::add(const ConsoleUser &user)
{
    // created is stamped here with the current time, so the iid and created fields of the passed
    // user are ignored.
    return m_add.bind(QStringLiteral("name"), user.name)
        .bind(QStringLiteral("role"), user.role)
        .bind(QStringLiteral("password_hash"), user.passwordHash)
        .bind(QStringLiteral("created"), SqlTime::dateTimeText(QDateTime::currentDateTime()))
        .exec();
}

Result<void> ConsoleUsers::update(const QString &name, const QString &role,
                                  const QString &passwordHash)
{
    // Nothing here checks how many rows matched the name.
    return m_update.bind(QStringLiteral("name"), name)
        .bind(QStringLiteral("role"), role)
        .bind(QStringLiteral("password_hash"), passwordHash)
        .exec();
}

Result<void> ConsoleUsers::setRole(const QString &name, const QString &role)
{
    // Unlike update, this changes only the role and leaves the password hash as it is.
    return m_setRole.bind(QStringLiteral("name"), name).bind(QStringLiteral("role"), role).exec();
}

Result<void> ConsoleUsers::setPassword(const QString &name, const QString &passwordHash)
{
    return m_setPassword.bind(QStringLiteral("name"), name)
        .bind(QStringLiteral("password_hash"), passwordHash)
        .exec();
}

Result<void> ConsoleUsers::remove(const QString &name)
{
    return m_remove.bind(QStringLiteral("name"), name).exec();
}

} // namespace belvox
