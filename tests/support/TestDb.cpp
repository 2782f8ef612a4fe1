#include "TestDb.h"

#include "store/SqlTime.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <stdexcept>

namespace belvox::test {

TestFolder::TestFolder()
{
    const Result<void> made =
        m_dir.isValid() ? Database::createDatabase(dbPath()) : Result<void>(Failure{"no folder"});
    m_ok = made.ok();
    if (!m_ok)
        qWarning("cannot make a test database: %s", qPrintable(made.error()));
}

void TestFolder::exec(const QString &sql)
{
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath());
        if (!db.open())
            throw std::runtime_error("cannot open the test database");
        QSqlQuery q(db);
        if (!q.exec(sql))
            throw std::runtime_error(q.lastError().text().toStdString());
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

static QString quoted(const QString &s)
{
    QString t = s;
    t.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

void TestFolder::addProgramme(const QString &timetable, const QString &name, const QTime &start,
                              const QTime &end, const QString &kind, const QString &source,
                              double volume, const QString &mode)
{
    exec(QStringLiteral("insert into b_sjb(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,wjbz) "
                        "values(%1,%2,%3,%4,%5,'00:00:10',%6,%7,'未播放',%8)")
             .arg(quoted(timetable), quoted(name), quoted(SqlTime::timeText(start)),
                  quoted(SqlTime::timeText(end)), quoted(source), QString::number(volume),
                  quoted(mode), quoted(kind)));
}

void TestFolder::setWeeklyPlan(const QStringList &names)
{
    QStringList sets;
    for (int i = 0; i < 7; ++i)
        sets << QStringLiteral("xq%1=%2").arg(i + 1).arg(quoted(names.value(i)));
    exec(QStringLiteral("update x_sjbsz set ") + sets.join(QLatin1Char(',')));
}

void TestFolder::setAllDays(const QString &timetable)
{
    setWeeklyPlan(QStringList(7, timetable).toList());
}

void TestFolder::addHoliday(const QString &storedText)
{
    exec(QStringLiteral("insert into x_jrb(rq) values(%1)").arg(quoted(storedText)));
}

} // namespace belvox::test
