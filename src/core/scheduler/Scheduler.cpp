#include "Scheduler.h"

#include "AsRunLog.h"
#include "store/DbError.h"
#include "store/Programme.h"
#include "store/SqlTime.h"

#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcScheduler, "belvox.scheduler")

namespace belvox {

namespace {

const QString kHolidayNotice = QStringLiteral("提示:今天设置了是节假日！");
const QString kNoBroadcast = QStringLiteral("无");
const QString kIdleCaption = QStringLiteral("播放列表");
const QString kRunningCaption = QStringLiteral("播放列表 正在播放:");

// A programme that was counted as running but gave nothing to play.
struct NothingToPlay
{
};

// Margin added to a precise timer so that it fires after the clock has entered its second.
constexpr int kPreciseMarginMs = 3;

} // namespace

Scheduler::Scheduler(Deps deps, QObject *parent) : QObject(parent), m_d(std::move(deps))
{
    m_groupCaption = kIdleCaption;
    m_tsj.setInterval(1000);
    m_tbf.setInterval(1500);
    m_tjs.setInterval(500);
    m_tdr.setInterval(6000);
    for (QTimer *t : {&m_preciseStart, &m_preciseEnd}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_tsj, &QTimer::timeout, this, &Scheduler::tsjTimer);
    connect(&m_tbf, &QTimer::timeout, this, &Scheduler::tbfTimer);
    connect(&m_tjs, &QTimer::timeout, this, &Scheduler::tjsTimer);
    connect(&m_tdr, &QTimer::timeout, this, &Scheduler::tdrTimer);
    connect(&m_preciseStart, &QTimer::timeout, this, [this] {
        if (m_tbf.isActive())
            tbfTimer();
    });
    connect(&m_preciseEnd, &QTimer::timeout, this, [this] {
        if (m_tjs.isActive())
            tjsTimer();
    });
}

Scheduler::~Scheduler() = default;

QString Scheduler::weekdayName(const QDate &day)
{
    static const char *const names[] = {"星期一", "星期二", "星期三", "星期四",
                                        "星期五", "星期六", "星期日"};
    const int dow = day.dayOfWeek(); // 1 = Monday
    return dow >= 1 && dow <= 7 ? QString::fromUtf8(names[dow - 1]) : QString();
}

QString Scheduler::dateLabel(const QDate &day)
{
    return QStringLiteral("%1年%2月%3日  %4")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(weekdayName(day));
}

QTime Scheduler::now() const
{
    return m_d.clock.timeOfDay();
}

void Scheduler::setGroupCaption(const QString &caption)
{
    if (m_groupCaption == caption)
        return;
    m_groupCaption = caption;
    emit textsChanged();
}

void Scheduler::setTexts(const QString &lrq, const QString &lsjb, const QString &ljrts)
{
    m_lrq = lrq;
    m_lsjb = lsjb;
    m_ljrts = ljrts;
    emit textsChanged();
}

bool Scheduler::timersActive() const
{
    return m_tbf.isActive() && m_tdr.isActive() && m_tsj.isActive();
}

bool Scheduler::startupRun()
{
    if (m_startupDone)
        return true;
    m_startupDone = true;

    m_tsj.start();
    m_lsj = now().toString(QStringLiteral("HH:mm:ss"));
    const QDate today = m_d.clock.today();
    m_lrq = dateLabel(today);
    emit textsChanged();

    if (!m_d.db.open(m_d.programFolder, m_d.settings.database)) {
        m_tsj.stop();
        qCCritical(lcScheduler).noquote() << "data error:" << m_d.db.errorString();
        return false;
    }

    try {
        m_ljrts = isHoliday() ? kHolidayNotice : QString();
        readWeeklyPlan();
    } catch (const DbError &e) {
        qCWarning(lcScheduler).noquote() << "reading the plan failed:" << e.message();
        m_d.log.failure({}, QStringLiteral("reading the weekly plan: %1").arg(e.message()));
    }
    emit textsChanged();

    if (m_d.settings.strrqr.isEmpty())
        m_d.settings.strrqr = TGlobal::dateText(today);
    if (!m_d.settings.strrqrIsDate(today)) {
        const QString previous = m_d.settings.strrqr;
        m_d.settings.strrqr = TGlobal::dateText(today);
        m_d.settings.save();
        try {
            rebuild();
        } catch (const DbError &e) {
            // Keep going: the timers must run. The day roll-over tries again shortly.
            m_d.settings.strrqr = previous;
            m_d.settings.save();
            const QString message = QStringLiteral("今日时间表重建失败: %1").arg(e.message());
            m_d.log.failure({}, QStringLiteral("rebuild failed: %1").arg(e.message()));
            emit failure(message);
        }
    }

    m_d.player.clearPlayList();

    try {
        openTodayGrid();
    } catch (const DbError &e) {
        m_d.log.failure({}, QStringLiteral("opening today's schedule: %1").arg(e.message()));
    }

    bool ok = false;
    int position = m_d.settings.strposr2.toInt(&ok);
    if (!ok || position < 0 || position > 169)
        position = 85;
    m_d.settings.strposr = QString::number(position);
    m_d.player.setVolumePosition(position);

    m_tbf.start();
    m_tdr.start();
    armPreciseTimers();
    return true;
}

bool Scheduler::isHoliday()
{
    QueryObject &q = *m_d.db.qdc;
    q.close();
    q.setSql(QStringLiteral("select * from  x_jrb   "));
    q.open();
    const QDateTime midnight(m_d.clock.today(), QTime(0, 0));
    bool holiday = false;
    for (q.first(); !q.eof(); q.next()) {
        if (SqlTime::toDateTime(q.value(QStringLiteral("rq"))) == midnight) {
            holiday = true;
            break;
        }
    }
    q.close();
    return holiday;
}

void Scheduler::readWeeklyPlan()
{
    QueryObject &q = *m_d.db.qcx;
    q.close();
    q.setSql(QStringLiteral("select * from x_sjbsz "));
    q.open();
    m_todayWeekday = weekdayName(m_d.clock.today());
    const int field = m_d.clock.today().dayOfWeek();
    m_lsjb = q.isEmpty() ? QString() : q.text(QStringLiteral("xq%1").arg(field));
    q.close();
}

void Scheduler::openTodayGrid()
{
    QueryObject &q = *m_d.db.qjrjm;
    q.close();
    q.setSql(QStringLiteral("select * from b_sjbjr where sjmc= :sjmc  order by kssj "));
    q.bindText(QStringLiteral("sjmc"), m_lsjb);
    q.open();
    q.first();
}

void Scheduler::rebuild()
{
    Tdbhouse &db = m_d.db;
    db.transaction();
    try {
        const bool holiday = isHoliday();
        m_ljrts = holiday ? kHolidayNotice : QString();
        int copied = 0;
        if (!holiday) {
            m_d.player.stop();
            m_d.player.stopUrlPlayer();
        }
        db.qup->close();
        db.qup->setSql(QStringLiteral("delete from b_sjbjr"));
        db.qup->exec();
        if (holiday) {
            db.qjrjm->close();
        } else {
            readWeeklyPlan();
            QueryObject &rows = *db.qjrjm;
            rows.close();
            if (m_lsjb != kNoBroadcast) {
                rows.setSql(
                    QStringLiteral("select * from b_sjb where sjmc= :sjmc  order by kssj "));
                rows.bindText(QStringLiteral("sjmc"), m_lsjb);
                rows.open();
                QueryObject &in = *db.qin;
                for (rows.first(); !rows.eof(); rows.next()) {
                    ++copied;
                    in.close();
                    in.setSql(QStringList{
                        QStringLiteral("insert into b_sjbjr(sjmc,jmmc,kssj,jssj,wjpath,bfsc,yldx,"
                                       "bffs,bfzt,wjbz,over,ixh)"),
                        QStringLiteral(" values( :sjmc,:jmmc,:kssj,:jssj,:wjpath,:bfsc,:yldx,"
                                       ":bffs,:bfzt,:wjbz,:over,:ixh )")});
                    for (const char *textField :
                         {"sjmc", "jmmc", "wjpath", "bfsc", "bffs", "bfzt", "wjbz", "over"}) {
                        const QString name = QLatin1String(textField);
                        in.bindText(name, rows.text(name));
                    }
                    in.bindTime(QStringLiteral("kssj"), rows.time(QStringLiteral("kssj")));
                    in.bindTime(QStringLiteral("jssj"), rows.time(QStringLiteral("jssj")));
                    in.bindFloat(QStringLiteral("yldx"),
                                 rows.value(QStringLiteral("yldx")).toDouble());
                    in.bindInt(QStringLiteral("ixh"), copied);
                    in.exec();
                }
                rows.close();
                rows.setSql(
                    QStringLiteral("select * from b_sjbjr where sjmc= :sjmc  order by kssj "));
                rows.bindText(QStringLiteral("sjmc"), m_lsjb);
                rows.open();
            }
        }

        markPassed();
        db.commit();

        m_d.player.clearPlayList();
        emit textsChanged();
        QString detail;
        if (holiday)
            detail = QStringLiteral("holiday: today's schedule is empty");
        else if (m_lsjb == kNoBroadcast)
            detail = QStringLiteral("no broadcast today");
        else
            detail = QStringLiteral("%1 programmes for %2").arg(copied).arg(m_todayWeekday);
        m_d.log.write(QStringLiteral("rebuild"), holiday ? QString() : m_lsjb, {}, {}, detail);
    } catch (...) {
        db.rollback();
        // The grid shows what the database holds again.
        try {
            db.qjrjm->close();
            db.qjrjm->setSql(QStringLiteral("select * from  b_sjbjr  order by kssj  "));
            db.qjrjm->open();
        } catch (const DbError &) {
        }
        emit textsChanged();
        throw;
    }
    armPreciseTimers();
}

void Scheduler::markPassed()
{
    Tdbhouse &db = m_d.db;
    QueryObject &rows = *db.qjrjm;
    rows.close();
    rows.setSql(QStringLiteral("select * from  b_sjbjr  order by kssj  "));
    rows.open();
    const QTime t = now();
    for (rows.first(); !rows.eof(); rows.next()) {
        const QTime end = rows.time(QStringLiteral("jssj"));
        if (!end.isValid() || t < end)
            continue;
        if (rows.text(QStringLiteral("over")) == QStringLiteral("N")) {
            m_d.log.write(QStringLiteral("skip"), rows.text(QStringLiteral("sjmc")),
                          rows.text(QStringLiteral("jmmc")), rows.text(QStringLiteral("wjpath")),
                          QStringLiteral("its window had passed when today's schedule was built"));
        }
        db.qpub->close();
        db.qpub->setSql(QStringLiteral("update b_sjbjr set over= :over where iid= :iid "));
        db.qpub->bindText(QStringLiteral("over"), QStringLiteral("Y"));
        db.qpub->bindInt(QStringLiteral("iid"), rows.value(QStringLiteral("iid")).toInt());
        db.qpub->exec();
    }
    rows.close();
    rows.open();
}

void Scheduler::manualReimport()
{
    if (!m_d.prompts.askYesNo(QStringLiteral("询问"),
                              QStringLiteral("您确定要重新导入播放时间表吗？")))
        return;
    try {
        rebuild();
    } catch (const DbError &e) {
        m_d.log.failure({}, QStringLiteral("rebuild failed: %1").arg(e.message()));
        m_d.prompts.message(QStringLiteral("Zuruvaved"),
                            QStringLiteral("今日时间表重建失败: %1").arg(e.message()),
                            Prompts::Icon::Error);
    }
}

void Scheduler::logFailureOnce(int iid, const QString &timetable, const QString &name,
                               const QString &source, const QString &detail)
{
    if (m_lastFailedIid == iid)
        return;
    m_lastFailedIid = iid;
    m_d.log.write(QStringLiteral("failure"), timetable, name, source, detail);
}

void Scheduler::tbfTimer()
{
    m_tbf.stop();
    QueryObject &grid = *m_d.db.qjrjm;
    if (grid.isOpen() && !grid.isEmpty()) {
        QueryObject &rows = *m_d.db.qjrjmcxls;
        int startingIid = -1;
        QString name, source, timetable;
        try {
            rows.close();
            rows.setSql(QStringLiteral("select * from b_sjbjr where sjmc= :sjmc order by kssj "));
            rows.bindText(QStringLiteral("sjmc"), m_lsjb);
            rows.open();
            for (rows.first(); !rows.eof(); rows.next()) {
                const QTime start = rows.time(QStringLiteral("kssj"));
                const QTime end = rows.time(QStringLiteral("jssj"));
                if (!start.isValid() || !end.isValid())
                    continue;
                const QTime t = now();
                if (!(t >= start && t < end &&
                      rows.text(QStringLiteral("over")) == QStringLiteral("N") &&
                      m_runningCount == 0))
                    continue;

                const QString mode = rows.text(QStringLiteral("bffs"));
                m_d.player.setPlayOrder(mode == PlayMode::Random,
                                        mode != PlayMode::Random && mode != PlayMode::Sequential);
                startingIid = rows.value(QStringLiteral("iid")).toInt();
                name = rows.text(QStringLiteral("jmmc"));
                source = rows.text(QStringLiteral("wjpath"));
                timetable = rows.text(QStringLiteral("sjmc"));
                m_runningEnd = end;
                m_runningStart = start;
                m_runningIid = startingIid;
                m_runningKind = rows.text(QStringLiteral("wjbz"));
                m_runningName = name;
                m_runningSource = source;
                const QDate today = m_d.clock.today();
                m_runningStartAt = QDateTime(today, start);
                m_runningEndAt = QDateTime(today, end);

                const int v = static_cast<int>(rows.value(QStringLiteral("yldx")).toDouble());
                m_d.player.setVolumePosition(static_cast<int>(v / 100.0 * 169));

                grid.locate(QStringLiteral("ixh"), rows.value(QStringLiteral("ixh")));

                m_d.player.importProgramme(m_runningKind, source);

                ++m_runningCount;
                m_tjs.start();
                emit runningChanged();
                m_d.log.write(
                    QStringLiteral("start"), timetable, name, source,
                    QStringLiteral("%1-%2").arg(SqlTime::timeText(start), SqlTime::timeText(end)));
                if (m_runningKind != SourceKind::Broadcast && !m_d.player.play())
                    throw NothingToPlay{};
                setGroupCaption(kRunningCaption + name);
            }
        } catch (const NothingToPlay &) {
            logFailureOnce(startingIid, timetable, name, source,
                           QStringLiteral("the source gave nothing to play"));
        } catch (const DbError &e) {
            logFailureOnce(startingIid, timetable, name, source, e.message());
        } catch (const std::exception &e) {
            logFailureOnce(startingIid, timetable, name, source, QString::fromUtf8(e.what()));
        }
    }
    m_tbf.start();
    armPreciseTimers();
}

void Scheduler::tjsTimer()
{
    m_tjs.stop();
    if (m_runningCount == 0)
        return;
    const QDateTime t = m_d.clock.now();
    const QDateTime wholeSecond(t.date(), SqlTime::wholeSeconds(t.time()));
    // Ends in its end second, and also at the first tick after a missed end second or a
    // clock stepped back before its start.
    if (wholeSecond < m_runningEndAt && wholeSecond >= m_runningStartAt) {
        m_tjs.start();
        armPreciseTimers();
        return;
    }
    endRunning();
}

void Scheduler::endRunning()
{
    Tdbhouse &db = m_d.db;
    m_runningCount = 0;
    emit runningChanged();
    m_d.player.stop();
    if (m_runningKind == SourceKind::Broadcast)
        m_d.player.stopUrlPlayer();

    const QDateTime t = m_d.clock.now();
    const bool late = QDateTime(t.date(), SqlTime::wholeSeconds(t.time())) != m_runningEndAt;
    try {
        QueryObject &q = *db.qsj;
        q.close();
        q.setSql(QStringLiteral("select * from b_sjbjr where iid= :iid "));
        q.bindInt(QStringLiteral("iid"), m_runningIid);
        q.open();
        const bool found = !q.isEmpty();
        const QTime t0 = found ? q.time(QStringLiteral("kssj")) : QTime();
        q.close();

        if (found && t0.isValid()) {
            // Programmes whose window passed without playing: say so in the log.
            q.setSql(QStringLiteral("select * from b_sjbjr where over= :over and kssj< :t0 "));
            q.bindText(QStringLiteral("over"), QStringLiteral("N"));
            q.bindTime(QStringLiteral("t0"), t0);
            q.open();
            for (q.first(); !q.eof(); q.next()) {
                m_d.log.write(
                    QStringLiteral("skip"), q.text(QStringLiteral("sjmc")),
                    q.text(QStringLiteral("jmmc")), q.text(QStringLiteral("wjpath")),
                    QStringLiteral("never played; marked played when %1 ended").arg(m_runningName));
            }
            q.close();

            QueryObject &up = *db.qupjs;
            up.close();
            up.setSql(
                QStringLiteral("update b_sjbjr set over= :over,bfzt= :bfzt where kssj< :t0 "));
            up.bindText(QStringLiteral("over"), QStringLiteral("Y"));
            up.bindText(QStringLiteral("bfzt"), PlayStatus::Played);
            up.bindTime(QStringLiteral("t0"), t0);
            up.exec();
        }
        try {
            QueryObject &up = *db.qupjs;
            up.close();
            up.setSql(
                QStringLiteral("update b_sjbjr set over= :over,bfzt= :bfzt where iid= :iid "));
            up.bindText(QStringLiteral("over"), QStringLiteral("Y"));
            up.bindText(QStringLiteral("bfzt"), PlayStatus::Played);
            up.bindInt(QStringLiteral("iid"), m_runningIid);
            up.exec();
        } catch (const DbError &e) {
            qCDebug(lcScheduler) << "marking the running row failed:" << e.message();
        }

        m_d.log.write(QStringLiteral("end"), m_lsjb, m_runningName, m_runningSource,
                      late ? QStringLiteral("ended late: its end second %1 was missed")
                                 .arg(SqlTime::timeText(m_runningEnd))
                           : QString());
        setGroupCaption(kIdleCaption);
        db.qjrjm->reopen();

        if (m_d.settings.strover == QStringLiteral("1")) {
            QueryObject &count = *db.qgjcx;
            count.close();
            count.setSql(
                QStringLiteral("select count(*) as expr1001 from b_sjbjr where over= :over "));
            count.bindText(QStringLiteral("over"), QStringLiteral("N"));
            count.open();
            const int left = count.value(QStringLiteral("expr1001")).toInt();
            count.close();
            if (left == 0) {
                if (m_shutdown)
                    m_shutdown();
                return;
            }
        }
    } catch (const DbError &e) {
        m_d.log.write(QStringLiteral("failure"), m_lsjb, m_runningName, m_runningSource,
                      QStringLiteral("ending: %1").arg(e.message()));
        return;
    }
    // The next programme may start in this very second.
    if (m_tbf.isActive())
        tbfTimer();
}

void Scheduler::tdrTimer()
{
    m_tdr.stop();
    const QDate today = m_d.clock.today();
    const QString previous = m_d.settings.strrqr;
    try {
        if (m_d.settings.strrqr.isEmpty())
            m_d.settings.strrqr = TGlobal::dateText(today);
        if (!m_d.settings.strrqrIsDate(today)) {
            m_lrq = dateLabel(today);
            emit textsChanged();
            m_d.settings.strrqr = TGlobal::dateText(today);
            m_d.settings.save();
            rebuild();
        }
    } catch (const DbError &e) {
        // Today's schedule stays as it was; the next tick tries again.
        m_d.settings.strrqr = previous;
        m_d.settings.save();
        m_d.log.failure({}, QStringLiteral("rebuild failed: %1").arg(e.message()));
    }
    m_tdr.start();
}

void Scheduler::tsjTimer()
{
    m_tsj.stop();
    m_lsj = now().toString(QStringLiteral("HH:mm:ss"));
    emit textsChanged();
    m_tsj.start();
}

void Scheduler::setAutoPlay(bool on)
{
    if (on) {
        m_tbf.start();
        armPreciseTimers();
    } else {
        m_tbf.stop();
        m_preciseStart.stop();
    }
}

bool Scheduler::autoPlay() const
{
    return m_tbf.isActive();
}

void Scheduler::armPreciseTimers()
{
    const QDateTime t = m_d.clock.now();
    if (m_runningCount > 0 && m_runningEndAt.isValid()) {
        const qint64 ms = t.msecsTo(m_runningEndAt);
        m_preciseEnd.start(static_cast<int>(std::clamp<qint64>(ms, 0, 3600000) + kPreciseMarginMs));
    } else {
        m_preciseEnd.stop();
    }
    if (m_tbf.isActive() && m_runningCount == 0)
        armPreciseStart(SqlTime::wholeSeconds(t.time()));
    else
        m_preciseStart.stop();
}

void Scheduler::armPreciseStart(const QTime &nowTime)
{
    // The next start second among today's rows still to play, from the rows the start tick
    // has just read.
    QueryObject &rows = *m_d.db.qjrjmcxls;
    QTime next;
    if (rows.isOpen()) {
        for (int i = 0; i < rows.rowCount(); ++i) {
            const QTime start = SqlTime::toTime(rows.valueAt(i, QStringLiteral("kssj")));
            const QTime end = SqlTime::toTime(rows.valueAt(i, QStringLiteral("jssj")));
            if (!start.isValid() || !end.isValid() || start >= end || start <= nowTime)
                continue;
            if (rows.valueAt(i, QStringLiteral("over")).toString() != QStringLiteral("N"))
                continue;
            if (!next.isValid() || start < next)
                next = start;
        }
    }
    if (!next.isValid()) {
        m_preciseStart.stop();
        return;
    }
    const QDateTime t = m_d.clock.now();
    const qint64 ms = t.msecsTo(QDateTime(t.date(), next));
    m_preciseStart.start(static_cast<int>(std::clamp<qint64>(ms, 0, 3600000) + kPreciseMarginMs));
}

} // namespace belvox
