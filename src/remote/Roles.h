#pragma once

#include <QString>
#include <QStringList>

namespace belvox::remote {

// What a user may do. A role is a set of these; a new role (say, one that may only start an
// emergency announcement) is a new entry in the table of Roles.cpp.
enum class Permission {
    View,       // sees everything the window's today page shows
    Control,    // plays and stops programmes, automatic play, volume, rebuild, acknowledges
    Administer, // users and the console's settings
    Emergency,  // starts and ends the lockdown
};

namespace roles {

inline const QString Viewer = QStringLiteral("viewer");
inline const QString Operator = QStringLiteral("operator");
inline const QString Administrator = QStringLiteral("administrator");
inline const QString EmergencyRole = QStringLiteral("emergency");

QStringList known();
bool isKnown(const QString &role);
bool allows(const QString &role, Permission permission);
// "查看", "操作员", "管理员", "紧急广播".
QString title(const QString &role);

} // namespace roles

// Why a user name or a new password cannot be taken (in the operator's words); empty when it
// can.
QString userNameProblem(const QString &name);
QString newPasswordProblem(const QByteArray &password);
constexpr int MinPasswordLength = 8;
constexpr int MaxPasswordBytes = 1024;

} // namespace belvox::remote
