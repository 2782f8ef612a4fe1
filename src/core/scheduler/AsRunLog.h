#pragma once

#include "ports/Clock.h"

#include <QString>

namespace belvox {

// The as-run log: one CSV file a day, logs/asrun-YYYY-MM-DD.csv in the program folder,
// header "time,event,timetable,programme,source,detail". Each line is appended and flushed
// at once. Also echoed to the "belvox.asrun" logging category.
class AsRunLog
{
public:
    AsRunLog(const QString &programFolder, const Clock &clock);

    void write(const QString &event, const QString &timetable = {}, const QString &programme = {},
               const QString &source = {}, const QString &detail = {});
    // A failure of a playing facility: source and detail only.
    void failure(const QString &source, const QString &detail)
    {
        write(QStringLiteral("failure"), {}, {}, source, detail);
    }

    QString filePath(const QDate &day) const;
    static QString csvField(const QString &text);

private:
    QString m_folder;
    const Clock &m_clock;
};

} // namespace belvox
