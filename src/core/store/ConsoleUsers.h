#pragma once

#include "Result.h"
#include "Statement.h"

#include <QList>
#include <QString>

#include <optional>

namespace belvox {

class Database;

// A user of the web console: a name, a role and the Argon2id hash of the password (in
// libsodium's text form, which carries its own salt and limits). The password itself is never
// stored.
struct ConsoleUser
{
    int iid = 0;
    QString name;
    QString role;
    QString passwordHash;
    QString created;
};

// The table belvox_users.
class ConsoleUsers
{
public:
    explicit ConsoleUsers(Database &db);

    Result<std::optional<ConsoleUser>> find(const QString &name);
    Result<QList<ConsoleUser>> list();
    Result<int> count();
    // A new user; fails when the name is taken.
    Result<void> add(const ConsoleUser &user);
    Result<void> update(const QString &name, const QString &role, const QString &passwordHash);
    Result<void> setRole(const QString &name, const QString &role);
    Result<void> setPassword(const QString &name, const QString &passwordHash);
    Result<void> remove(const QString &name);

private:
    Statement m_find, m_list, m_count, m_add, m_update, m_setRole, m_setPassword, m_remove;
};

} // namespace belvox
