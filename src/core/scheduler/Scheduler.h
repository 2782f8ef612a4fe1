#pragma once

#include "ports/Clock.h"
#include "ports/ProgrammePlayer.h"
#include "ports/Prompts.h"
#include "store/Dbhouse.h"
#include "store/Settings.h"

#include <QObject>
#include <QTime>
#include <QTimer>

#include <functional>

namespace belvox {

class AsRunLog;

// Today's schedule and the timers that play it: the start-up run, the rebuild, the start tick
// (tbf), the end tick (tjs), the day roll-over (tdr) and the clock (tsj). Holds the texts the
// window shows (lrq, lsj, lsjb, ljrts, the caption of GroupBox1) as state.
class Scheduler : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        Clock &clock;
        Tdbhouse &db;
        TGlobal &settings;
        ProgrammePlayer &player;
        Prompts &prompts;
        AsRunLog &log;
        QString programFolder;
    };

    explicit Scheduler(Deps deps, QObject *parent = nullptr);
    ~Scheduler() override;

    // Called for the after-the-day shutdown (the shutdown routine of the shell).
    void setShutdownHandler(std::function<void()> handler) { m_shutdown = std::move(handler); }

    // The start-up run. false when the database cannot be opened ("data error"); the caller
    // then ends the program. Runs once; later calls return true and do nothing.
    bool startupRun();
    bool startupDone() const { return m_startupDone; }

    // BitBtn27Click: rebuilds today's schedule in one transaction. Throws DbError.
    void rebuild();
    // BitBtn31Click: asks, then rebuilds; a failure is shown.
    void manualReimport();

    // Timer handlers; public so that tests on a virtual clock can call them.
    void tbfTimer();
    void tjsTimer();
    void tdrTimer();
    void tsjTimer();

    // The start tick on or off ("停止自动播放").
    void setAutoPlay(bool on);
    bool autoPlay() const;

    // State of the running programme.
    int runningCount() const { return m_runningCount; }
    int runningIid() const { return m_runningIid; }
    QTime runningStart() const { return m_runningStart; }
    QTime runningEnd() const { return m_runningEnd; }
    QString runningKind() const { return m_runningKind; }
    QString runningName() const { return m_runningName; }
    QString todayWeekday() const { return m_todayWeekday; }

    // Texts for the window.
    QString lrq() const { return m_lrq; }
    QString lsj() const { return m_lsj; }
    QString lsjb() const { return m_lsjb; }
    QString ljrts() const { return m_ljrts; }
    QString groupCaption() const { return m_groupCaption; }
    void setGroupCaption(const QString &caption);

    bool timersActive() const;
    QTimer &tbf() { return m_tbf; }
    QTimer &tjs() { return m_tjs; }
    QTimer &tdr() { return m_tdr; }
    QTimer &tsj() { return m_tsj; }

    static QString weekdayName(const QDate &day);
    static QString dateLabel(const QDate &day);

signals:
    void textsChanged();
    void runningChanged();
    // The rebuild or the start-up failed in a way the operator should know about.
    void failure(const QString &message);

private:
    QTime now() const;
    bool isHoliday();
    void readWeeklyPlan();
    void openTodayGrid();
    void markPassed();
    void endRunning();
    void armPreciseTimers();
    void armPreciseStart(const QTime &now);
    void logFailureOnce(int iid, const QString &timetable, const QString &name,
                        const QString &source, const QString &detail);
    void setTexts(const QString &lrq, const QString &lsjb, const QString &ljrts);

    Deps m_d;
    std::function<void()> m_shutdown;
    bool m_startupDone = false;
    int m_runningCount = 0;
    int m_runningIid = 0;
    QTime m_runningStart;
    QTime m_runningEnd;
    QDateTime m_runningStartAt; // the start and end as date-times, to notice missed seconds
    QDateTime m_runningEndAt;
    int m_lastFailedIid = -1;
    QString m_runningKind;
    QString m_runningName;
    QString m_runningSource;
    QString m_todayWeekday;
    QString m_lrq, m_lsj, m_lsjb, m_ljrts;
    QString m_groupCaption;
    QTimer m_tsj, m_tbf, m_tjs, m_tdr;
    QTimer m_preciseStart, m_preciseEnd;
};

} // namespace belvox
