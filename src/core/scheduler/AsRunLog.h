#pragma once

#include "ports/Clock.h"

#include <QSet>
#include <QString>

namespace belvox {

// The as-run log: one CSV file a day, logs/asrun-YYYY-MM-DD.csv in the program folder,
// header "time,event,timetable,programme,source,detail". Each line is appended whole or not
// at all: a write cut short (a full disk, a file-size limit) is cut back to the last complete
// line, and a torn line left by an earlier run is cut away before the first line of this one.
// A failing log is reported once (a warning), until a line can be written again. Also echoed
// to the "belvox.asrun" logging category.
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

    // Whether the last line could not be written.
    bool isFailing() const { return m_failing; }

private:
    bool append(const QString &path, const QByteArray &line, QString *error);

    QString m_folder;
    const Clock &m_clock;
    bool m_failing = false;
    // Files whose tail has been checked for a torn line.
    QSet<QString> m_checked;
};

} // namespace belvox
