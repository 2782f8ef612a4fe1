#include "Records.h"

#include "SqlTime.h"

namespace belvox {

Programme programmeFromRecord(const QSqlRecord &r)
{
    Programme p;
    p.iid = r.value(QStringLiteral("iid")).toInt();
    p.sjmc = r.value(QStringLiteral("sjmc")).toString();
    p.jmmc = r.value(QStringLiteral("jmmc")).toString();
    p.kssj = SqlTime::toTime(r.value(QStringLiteral("kssj")));
    p.jssj = SqlTime::toTime(r.value(QStringLiteral("jssj")));
    p.wjpath = r.value(QStringLiteral("wjpath")).toString();
    p.bfsc = r.value(QStringLiteral("bfsc")).toString();
    p.yldx = r.value(QStringLiteral("yldx")).toDouble();
    p.bffs = r.value(QStringLiteral("bffs")).toString();
    p.bfzt = r.value(QStringLiteral("bfzt")).toString();
    p.wjbz = r.value(QStringLiteral("wjbz")).toString();
    p.over = r.value(QStringLiteral("over")).toString();
    p.ixh = r.value(QStringLiteral("ixh")).toInt();
    return p;
}

} // namespace belvox
