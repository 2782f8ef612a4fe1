/*
 * Holds the table of the four roles, each with a bit mask of permissions; every lookup scans the
 * table by exact name, and an unknown role has no permission and is titled by its own name. Also
 * checks user names and new passwords.
 */
#include "Roles.h"

#include <QRegularExpression>

namespace belvox::remote::roles {

namespace {
// Permission to mask bit: View 1, Control 2, Administer 4, Emergency 8.
constexpr unsigned bit(Permission p)
{
    return 1u << unsigned(p);
}

struct RoleEntry
{
    // A reference to the role names of Roles.h; binding it needs only the string's address.
    const QString &name;
    const char *title;
    unsigned permissions;
};

const RoleEntry kRoles[] = {
    {Viewer, "查看", bit(Permission::View)},
    {Operator, "操作员", bit(Permission::View) | bit(Permission::Control)},
    {Administrator, "管理员",
     bit(Permission::View) | bit(Permission::Control) | bit(Permission::Administer)},
    {EmergencyRole, "紧急广播", bit(Permission::View) | bit(Permission::Emergency)},
};

// Case-sensitive exact match; nullptr for an unknown role.
const RoleEntry *entryOf(const QString &role)
{
    for (const RoleEntry &e : kRoles) {
        if (e.name == role)
            return &e;
    }
    return nullptr;
}
} // namespace

QStringList known()
{
    QStringList names;
    for (const RoleEntry &e : kRoles)
        names << e.name;
    return names;
}

bool isKnown(const QString &role)
{
    return entryOf(role) != nullptr;
}

bool allows(const QString &role, Permission permission)
{
    const RoleEntry *e = entryOf(role);
    return e && (e->permissions & bit(permission)) != 0;
}

QString title(const QString &role)
{
    const RoleEntry *e = entryOf(role);
    // An unknown role falls back to its own name.
    return e ? QString::fromUtf8(e->title) : role;
}

} // namespace belvox::remote::roles

namespace belvox::remote {

QString userNameProblem(const QString &name)
{
    // 1 to 64 letters or digits of any script, plus _ . @ -: "张三" passes, "a b" fails on the
    // space.
    static const QRegularExpression allowed(QStringLiteral("^[\\p{L}\\p{N}_.@-]{1,64}$"));
    if (!allowed.match(name).hasMatch())
        return QStringLiteral("用户名只能由字母、数字和 _ . @ - 组成，最多 64 个字符");
    return {};
}

// The byte limit is checked on the raw bytes first; the minimum counts UTF-16 units of the decoded
// text, so eight Chinese characters (24 bytes) pass.
QString newPasswordProblem(const QByteArray &password)
{
    if (password.size() > MaxPasswordBytes)
        return QStringLiteral("密码太长");
    if (QString::fromUtf8(password).size() < MinPasswordLength)
        return QStringLiteral("密码至少需要 %1 个字符").arg(MinPasswordLength);
    return {};
}

} // namespace belvox::remote
