/*
 * Turns stored programme rows into Programme values, one per QSqlRecord, and converts a failed
 * select into a failed list. The start and end times are read through readTime, which remembers
 * any stored value that would not be written back as the same text; kssjToStore and jssjToStore
 * then store that value unchanged, or the time's own text otherwise.
 */
#include "Records.h"

#include "SqlTime.h"

namespace belvox {

namespace {

// The time a stored value reads as; the value itself is kept when it is not the time's own text.
QTime readTime(const QVariant &stored, QVariant &keep)
{
    // A stored value that is no valid time, or whose text differs from what timeText would write
    // for it, is kept in keep; a value that round-trips leaves keep as it was.
    const QTime t = SqlTime::toTime(stored);
    if (!t.isValid() || stored.toString() != SqlTime::timeText(t))
        keep = stored;
    return t;
}

QVariant toStore(const QTime &t, const QVariant &stored)
{
    // An invalid stored value means the time round-tripped, so its text is written fresh.
    return stored.isValid() ? stored : QVariant(SqlTime::timeText(t));
}

} // namespace

QVariant Programme::kssjToStore() const
{
    return toStore(kssj, kssjStored);
}

QVariant Programme::jssjToStore() const
{
    return toStore(jssj, jssjStored);
}

Programme programmeFromRecord(const QSqlRecord &r)
{
    Programme p;
    // A column that is absent or NULL reads as an invalid QVariant, so numbers become 0 and texts
    // empty.
    p.iid = r.value(QStringLiteral("iid")).toInt();
    p.sjmc = r.value(QStringLiteral("sjmc")).toString();
    p.jmmc = r.value(QStringLiteral("jmmc")).toString();
    p.kssj = readTime(r.value(QStringLiteral("kssj")), p.kssjStored);
    p.jssj = readTime(r.value(QStringLiteral("jssj")), p.jssjStored);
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

Result<QList<Programme>> programmesFromRecords(const Result<QList<QSqlRecord>> &records)
{
    // The failure is passed on with its text and kind; no row is converted.
    if (!records)
        return Failure{records.error()};
    QList<Programme> list;
    list.reserve(records->size());
    for (const QSqlRecord &r : *records)
        list.append(programmeFromRecord(r));
    return list;
}

} // namespace belvox
