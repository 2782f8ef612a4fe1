#pragma once

#include "store/Programme.h"

#include <QDateTime>
#include <QObject>

#include <optional>

namespace belvox {

class Clock;
class ManualControl;
class ProgrammeStates;
class Scheduler;
class TodayHeader;
class TodaySchedule;

// What is on air, what comes next, and whether automatic play is on, as texts for the banner
// of today's page and the tray icon's tooltip. Worked out again every second with the clock
// label (the countdowns) and whenever the scheduler or the operator changes what plays.
class OnAirStatus : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        const Clock &clock;
        TodaySchedule &today;
        Scheduler &scheduler;
        ManualControl &manual;
        TodayHeader &header;
        // What became of the programmes: a programme on air whose source failed reads as
        // failed. Without it, every programme on air reads as playing.
        const ProgrammeStates *states = nullptr;
    };

    explicit OnAirStatus(Deps deps, QObject *parent = nullptr);

    // "正在播放：早操音乐（07:00:00–07:20:00）", "播放失败：…" (its source failed; the time
    // of its window stays its own), "已中断：…" (silenced by stopping automatic play),
    // "手动播放：…", or "当前没有节目播放".
    QString onAir() const { return m_onAir; }
    // Why the programme of onAir() failed and what happens now, e.g. "文件不存在或无法读取；
    // 本节目到 09:05:30 结束前没有声音，之后按时间表继续"; empty unless one failed.
    QString failure() const { return m_failure; }
    // "还剩 00:12:34" while a programme of the schedule is on air, else empty.
    QString remaining() const { return m_remaining; }
    // "下一个节目：午间新闻（12:00:00 开始）" ("…（12:00:00，不会自动播放）" while automatic
    // play is off), or "今天没有更多节目".
    QString next() const { return m_next; }
    // "还有 00:45:12" before the next programme, else empty.
    QString countdown() const { return m_countdown; }
    // "自动播放：开启", or "自动播放已停止（09:12:30 停止）".
    QString autoPlay() const { return m_autoPlay; }
    bool autoPlayStopped() const { return m_stoppedAt.isValid(); }
    // The tray icon's tooltip: "Belvox", and a warning when automatic play is off or a
    // programme failed.
    QString trayToolTip() const;

    // Programmes of today that are still to play (or on air): closing the program would
    // silence them.
    int programmesLeft() const;
    // The next programme that will start by itself, if any.
    std::optional<Programme> nextProgramme() const;

    // Works the texts out again; changed() follows when one of them differs.
    void refresh();

    static QString clockText(qint64 seconds);

signals:
    void changed();

private:
    Deps m_d;
    QDateTime m_stoppedAt;
    QString m_onAir, m_failure, m_remaining, m_next, m_countdown, m_autoPlay;
};

} // namespace belvox
