#pragma once

#include <QString>
#include <QTime>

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

// One row of b_sjb or b_sjbjr.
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
    QString bffs; // play mode
    QString bfzt; // play status
    QString wjbz; // source kind
    QString over = QStringLiteral("N");
    int ixh = 0;
};

} // namespace belvox
