/*
 * Maps the b_gbb table to BroadcastAddress values through three statements that are built once in
 * the constructor and reused on every call. Each method returns the statement's Result, so a
 * database failure reaches the caller instead of being shown here.
 */
#include "BroadcastAddresses.h"

#include <QSqlRecord>

namespace belvox {

BroadcastAddresses::BroadcastAddresses(Database &db)
    : m_all(db, QStringLiteral("select * from b_gbb order by bt")),
      m_add(db, QStringLiteral("insert into b_gbb(bt,strwz) values(:bt,:strwz)")),
      m_remove(db, QStringLiteral("delete from b_gbb where iid= :iid"))
{
}

Result<void> BroadcastAddresses::add(const QString &title, const QString &address)
{
    return m_add.bind(QStringLiteral("bt"), title).bind(QStringLiteral("strwz"), address).exec();
}

Result<void> BroadcastAddresses::remove(int iid)
{
    return m_remove.bind(QStringLiteral("iid"), iid).exec();
}

Result<QList<BroadcastAddress>> BroadcastAddresses::all()
{
    const Result<QList<QSqlRecord>> rows = m_all.select();
    if (!rows)
        return rows.failure();
    QList<BroadcastAddress> addresses;
    addresses.reserve(rows->size());
    for (const QSqlRecord &r : *rows) {
        // Columns are read by name; an iid that is missing or not a number becomes 0.
        addresses.append({r.value(QStringLiteral("iid")).toInt(),
                          r.value(QStringLiteral("bt")).toString(),
                          r.value(QStringLiteral("strwz")).toString()});
    }
    return addresses;
}

} // namespace belvox
