#include "TodaySchedule.h"

#include "Database.h"
#include "Holidays.h"
#include "Records.h"
#include "SqlTime.h"
#include "Timetables.h"
#include "WeeklyPlan.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace belvox {

namespace {
const QString kPlayed = QStringLiteral("Y");
const QString kToPlay = QStringLiteral("N");
} // namespace

TodaySchedule::TodaySchedule(Database &db, Timetables &timetables, WeeklyPlan &plan,
                             Holidays &holidays, QObject *parent)
    : QObject(parent), m_db(db), m_timetables(timetables), m_plan(plan), m_holidays(holidays),
      m_rowsOf(db, QStringLiteral("select * from b_sjbjr where sjmc= :sjmc  order by kssj ")),
      m_deleteAll(db, QStringLiteral("delete from b_sjbjr")),
      m_insert(db,
               QStringLiteral("insert into b_sjbjr(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,bffs,bfzt,"
                              "wjbz,over,ixh)\n"
                              " values( :sjmc,:jmmc,:kssj,:jssj,:wjpath,:bfsc,:yldx,:bffs,:bfzt,"
                              ":wjbz,:over,:ixh )")),
      m_allRows(db, QStringLiteral("select * from  b_sjbjr  order by kssj  ")),
      m_markPassed(db, QStringLiteral("update b_sjbjr set over= :over where iid= :iid ")),
      m_rowByIid(db, QStringLiteral("select * from b_sjbjr where iid= :iid ")),
      m_earlierToPlay(db, QStringLiteral("select * from b_sjbjr where over= :over and kssj< :t0 ")),
      m_markEarlierPlayed(
          db, QStringLiteral("update b_sjbjr set over= :over,bfzt= :bfzt where kssj< :t0 ")),
      m_markOnePlayed(
          db, QStringLiteral("update b_sjbjr set over= :over,bfzt= :bfzt where iid= :iid ")),
      m_countLeft(db, QStringLiteral("select count(*) as expr1001 from b_sjbjr where over= :over "))
{
}

void TodaySchedule::noteDataVersion()
{
    const Result<qint64> version = m_db.dataVersion();
    m_dataVersion = version ? std::optional<qint64>(*version) : std::nullopt;
}

Result<void> TodaySchedule::load(const QString &timetable)
{
    m_timetable = timetable;
    const Result<QList<QSqlRecord>> records =
        m_rowsOf.bind(QStringLiteral("sjmc"), timetable).select();
    QList<Programme> rows;
    if (records) {
        rows.reserve(records->size());
        for (const QSqlRecord &r : *records)
            rows.append(programmeFromRecord(r));
    }
    // A schedule that cannot be read shows empty and starts nothing.
    m_rows = std::move(rows);
    noteDataVersion();
    emit changed();
    if (!records)
        return Failure{records.error()};
    return {};
}

bool TodaySchedule::reloadIfChangedElsewhere()
{
    const Result<qint64> version = m_db.dataVersion();
    if (!version || (m_dataVersion && *m_dataVersion == *version))
        return false;
    qCDebug(lcStore) << "today's schedule changed in another program; reading it again";
    if (Result<void> loaded = reload(); !loaded)
        qCWarning(lcStore).noquote() << "reading today's schedule failed:" << loaded.error();
    return true;
}

std::optional<Programme> TodaySchedule::dueAt(const QTime &t) const
{
    for (const Programme &p : m_rows) {
        if (p.windowOpenAt(t) && p.stillToPlay())
            return p;
    }
    return std::nullopt;
}

std::optional<QTime> TodaySchedule::nextStartAfter(const QTime &t) const
{
    std::optional<QTime> next;
    for (const Programme &p : m_rows) {
        if (!p.hasWindow() || !p.stillToPlay() || p.kssj <= t)
            continue;
        if (!next || p.kssj < *next)
            next = p.kssj;
    }
    return next;
}

Result<MarkOutcome> TodaySchedule::markPlayed(int iid)
{
    MarkOutcome outcome;
    const Result<QList<QSqlRecord>> row = m_rowByIid.bind(QStringLiteral("iid"), iid).select();
    if (!row)
        return Failure{row.error()};
    const QTime t0 =
        row->isEmpty() ? QTime() : SqlTime::toTime(row->first().value(QStringLiteral("kssj")));
    outcome.found = !row->isEmpty();
    if (outcome.found && t0.isValid()) {
        const Result<QList<QSqlRecord>> earlier =
            m_earlierToPlay.bind(QStringLiteral("over"), kToPlay)
                .bindTime(QStringLiteral("t0"), t0)
                .select();
        if (!earlier)
            return Failure{earlier.error()};
        for (const QSqlRecord &r : *earlier)
            outcome.skipped.append(programmeFromRecord(r));
        const Result<void> marked = m_markEarlierPlayed.bind(QStringLiteral("over"), kPlayed)
                                        .bind(QStringLiteral("bfzt"), PlayStatus::Played)
                                        .bindTime(QStringLiteral("t0"), t0)
                                        .exec();
        if (!marked)
            return Failure{marked.error()};
    }
    const Result<void> markedItself = m_markOnePlayed.bind(QStringLiteral("over"), kPlayed)
                                          .bind(QStringLiteral("bfzt"), PlayStatus::Played)
                                          .bind(QStringLiteral("iid"), iid)
                                          .exec();
    if (!markedItself) // the programme has ended all the same
        qCDebug(lcStore) << "marking the ended programme failed:" << markedItself.error();
    if (Result<void> loaded = reload(); !loaded)
        return Failure{loaded.error()};
    return outcome;
}

Result<int> TodaySchedule::countLeft()
{
    const Result<QList<QSqlRecord>> rows =
        m_countLeft.bind(QStringLiteral("over"), kToPlay).select();
    if (!rows)
        return Failure{rows.error()};
    if (rows->isEmpty())
        return 0;
    return rows->first().value(QStringLiteral("expr1001")).toInt();
}

Result<RebuildOutcome> TodaySchedule::rebuild(const QDate &day, const QTime &now)
{
    Result<RebuildOutcome> outcome = rebuildInTransaction(day, now);
    const QString timetable = outcome && !outcome->holiday ? outcome->timetable : m_timetable;
    // The rows as the database holds them now: the new day, or the old one after a failure.
    const Result<void> loaded = load(timetable);
    if (outcome && !loaded)
        return Failure{loaded.error()};
    return outcome;
}

Result<RebuildOutcome> TodaySchedule::rebuildInTransaction(const QDate &day, const QTime &now)
{
    Transaction tx(m_db);
    if (!tx)
        return Failure{QStringLiteral("begin: %1").arg(tx.error())};
    RebuildOutcome outcome;
    const Result<bool> holiday = m_holidays.contains(day);
    if (!holiday)
        return Failure{holiday.error()};
    outcome.holiday = *holiday;
    if (Result<void> emptied = m_deleteAll.exec(); !emptied)
        return Failure{emptied.error()};
    if (!outcome.holiday) {
        const Result<WeekPlan> plan = m_plan.read();
        if (!plan)
            return Failure{plan.error()};
        outcome.timetable = plan->forDay(day);
        if (outcome.timetable != WeekPlan::noBroadcast()) {
            const Result<QList<Programme>> programmes =
                m_timetables.programmesOf(outcome.timetable);
            if (!programmes)
                return Failure{programmes.error()};
            for (const Programme &p : *programmes) {
                ++outcome.copied;
                const Result<void> inserted = m_insert.bind(QStringLiteral("sjmc"), p.sjmc)
                                                  .bind(QStringLiteral("jmmc"), p.jmmc)
                                                  .bindTime(QStringLiteral("kssj"), p.kssj)
                                                  .bindTime(QStringLiteral("jssj"), p.jssj)
                                                  .bind(QStringLiteral("wjpath"), p.wjpath)
                                                  .bind(QStringLiteral("bfsc"), p.bfsc)
                                                  .bind(QStringLiteral("yldx"), p.yldx)
                                                  .bind(QStringLiteral("bffs"), p.bffs)
                                                  .bind(QStringLiteral("bfzt"), p.bfzt)
                                                  .bind(QStringLiteral("wjbz"), p.wjbz)
                                                  .bind(QStringLiteral("over"), p.over)
                                                  .bind(QStringLiteral("ixh"), outcome.copied)
                                                  .exec();
                if (!inserted)
                    return Failure{inserted.error()};
            }
        }
    }

    // Programmes whose end has already passed count as played.
    const Result<QList<QSqlRecord>> all = m_allRows.select();
    if (!all)
        return Failure{all.error()};
    for (const QSqlRecord &r : *all) {
        const Programme p = programmeFromRecord(r);
        if (!p.jssj.isValid() || now < p.jssj)
            continue;
        if (p.stillToPlay())
            outcome.passed.append(p);
        const Result<void> marked = m_markPassed.bind(QStringLiteral("over"), kPlayed)
                                        .bind(QStringLiteral("iid"), p.iid)
                                        .exec();
        if (!marked)
            return Failure{marked.error()};
    }
    if (Result<void> committed = tx.commit(); !committed)
        return Failure{committed.error()};
    return outcome;
}

} // namespace belvox
