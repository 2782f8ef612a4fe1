#pragma once

#include <QString>
#include <QTime>
#include <QVariant>

namespace belvox {

// Source kinds (wjbz).
namespace SourceKind {
inline const QString File = QStringLiteral("1");
inline const QString SongList = QStringLiteral("2");
inline const QString Folder = QStringLiteral("3");
inline const QString Broadcast = QStringLiteral("4");
} // namespace SourceKind

namespace PlayMode {
inline const QString Random = QStringLiteral("随机播放");
inline const QString Sequential = QStringLiteral("顺序播放");
inline const QString Loop = QStringLiteral("顺序循环");
} // namespace PlayMode

namespace PlayStatus {
inline const QString NotPlayed = QStringLiteral("未播放");
inline const QString Played = QStringLiteral("已播放");
} // namespace PlayStatus

// One row of b_sjb (a timetable's programme) or b_sjbjr (today's schedule). The members carry
// the column names; times are read once, at whole seconds (an invalid QTime when the stored
// text is not a time).
struct Programme
{
    int iid = 0;
    QString sjmc;   // timetable name
    QString jmmc;   // programme name
    QTime kssj;     // start
    QTime jssj;     // end
    QString wjpath; // source text
    QString bfsc;   // duration text
    double yldx = 100.0;
    QString bffs;                       // play mode
    QString bfzt;                       // play status
    QString wjbz;                       // source kind
    QString over = QStringLiteral("N"); // "N" still to play today, "Y" played or passed
    int ixh = 0;                        // position in today's schedule, 1..n
    // The start and end as stored, kept only where that is not the time's own "HH:MM:SS" text:
    // a value that does not read as a time (NULL stays NULL), or one written another way. A
    // copy of the row writes them back as they were.
    QVariant kssjStored, jssjStored;

    bool stillToPlay() const { return over == QLatin1String("N"); }
    // Whether its window is open at a time: kssj <= t < jssj. A programme whose start is not
    // before its end (also one across midnight) has no window.
    bool windowOpenAt(const QTime &t) const
    {
        return kssj.isValid() && jssj.isValid() && kssj <= t && t < jssj;
    }
    bool hasWindow() const { return kssj.isValid() && jssj.isValid() && kssj < jssj; }
    // Whether its start and end read as times.
    bool timesReadable() const { return kssj.isValid() && jssj.isValid(); }
    // The values to store for the start and end: the time's text, or what was stored.
    QVariant kssjToStore() const;
    QVariant jssjToStore() const;
};

} // namespace belvox
