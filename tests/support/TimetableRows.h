#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

namespace belvox::test {

// The rows of a timetable as stored, in start order (then in the order they were written):
// each row the given columns' values joined by separator.
inline QStringList timetableRows(const QSqlDatabase &db, const QString &timetable,
                                 const QString &columns, QChar separator)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("select %1 from b_sjb where sjmc=? order by kssj, iid").arg(columns));
    q.addBindValue(timetable);
    q.exec();
    QStringList out;
    while (q.next()) {
        QStringList fields;
        for (int i = 0; i < q.record().count(); ++i)
            fields << q.value(i).toString();
        out << fields.join(separator);
    }
    return out;
}

} // namespace belvox::test
