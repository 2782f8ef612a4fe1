#include "BroadcastAddresses.h"

namespace belvox {

BroadcastAddresses::BroadcastAddresses(Database &db)
    : m_all(db, QStringLiteral("select * from b_gbb order by bt"))
{
}

Result<QList<BroadcastAddress>> BroadcastAddresses::all()
{
    const Result<QList<QSqlRecord>> rows = m_all.select();
    if (!rows)
        return Failure{rows.error()};
    QList<BroadcastAddress> addresses;
    addresses.reserve(rows->size());
    for (const QSqlRecord &r : *rows) {
        addresses.append({r.value(QStringLiteral("iid")).toInt(),
                          r.value(QStringLiteral("bt")).toString(),
                          r.value(QStringLiteral("strwz")).toString()});
    }
    return addresses;
}

} // namespace belvox
