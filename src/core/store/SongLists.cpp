#include "SongLists.h"

#include "SqlTime.h"

namespace belvox {

SongLists::SongLists(Database &db)
    : m_songsOf(db, QStringLiteral("select * from b_gqlbmxbak where lbmc= :lbmc order by iid "))
{
}

Result<QList<Song>> SongLists::songsOf(const QString &name)
{
    const Result<QList<QSqlRecord>> rows = m_songsOf.bind(QStringLiteral("lbmc"), name).select();
    if (!rows)
        return Failure{rows.error()};
    QList<Song> songs;
    songs.reserve(rows->size());
    for (const QSqlRecord &r : *rows) {
        songs.append(
            {r.value(QStringLiteral("iid")).toInt(), r.value(QStringLiteral("wjpath")).toString(),
             r.value(QStringLiteral("wjmc")).toString(), r.value(QStringLiteral("lbmc")).toString(),
             SqlTime::toTime(r.value(QStringLiteral("zsc")))});
    }
    return songs;
}

} // namespace belvox
