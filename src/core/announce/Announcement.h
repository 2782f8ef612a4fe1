#pragma once

#include <QDateTime>
#include <QString>

namespace belvox {

// Who asked for something on the priority lane, and from where: the log says both.
struct Origin
{
    QString who;  // a person's or a system's name
    QString from; // the place: "本机窗口", "托盘菜单", "控制台 192.0.2.7", ...

    QString text() const
    {
        return QStringLiteral("%1（%2）").arg(who.isEmpty() ? QStringLiteral("未知") : who, from);
    }
};

// One announcement: what sounds, how loud, how urgent.
struct Announcement
{
    enum class Kind {
        File,      // an audio file
        Recording, // a recording made in the manual player (a wave file)
        Speech,    // a text spoken into a wave file before it airs
    };
    // The priority of an emergency's messages: above any announcement, and the only one that
    // cuts an announcement short.
    static constexpr int EmergencyPriority = 1000;

    Kind kind = Kind::File;
    // The file (File, Recording; for Speech the file it was spoken into).
    QString path;
    // The text to speak (Speech).
    QString text;
    // Higher first; equal ones in the order they were asked for.
    int priority = 0;
    // Its own level, in percent of full.
    int volumePercent = 100;
    // What the log and the window call it.
    QString title;
    Origin origin;

    // Given by the lane.
    int id = 0;
    QDateTime askedAt;
};

} // namespace belvox
