#pragma once

#include "events/Event.h"
#include "ports/Clock.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace belvox {

// One line of the as-run log.
struct AsRunEntry
{
    QDateTime time;
    QString event;
    QString timetable;
    QString programme;
    QString source;
    QString detail;
    // The programme's row, 0 for none; a line written before lines carried it has no such
    // column (oldFormat) and names its programme only.
    int iid = 0;
    bool oldFormat = false;
};

class EventHub;

// The as-run log: one CSV file a day, logs/asrun-YYYY-MM-DD.csv in the program folder,
// header "time,event,timetable,programme,source,detail,iid": a line for every event, at the
// time it was written, with the event's keyword, the programme's names, the detail in the
// operator's words (a library's own words after it) and the programme's row (iid, empty for
// an event of no programme or of another day's rows). Each line is appended whole or not at
// all: a write cut short (a full disk, a file-size limit) is cut back to the last complete
// line, and a torn line left by an earlier run is cut away before the first line of this one.
// A failing log is reported once (a warning), until a line can be written again. Also echoed
// to the "belvox.asrun" logging category. A day's record is read back as events after a
// restart, lines of the older format (no iid column) included.
class AsRunLog : public QObject
{
    Q_OBJECT
public:
    AsRunLog(const QString &programFolder, const Clock &clock, QObject *parent = nullptr);

    // Writes every event the hub publishes.
    void follow(EventHub &hub);
    void write(const Event &event);

    QString filePath(const QDate &day) const;
    static QString csvField(const QString &text);

    // The lines of a day's file, oldest first. A line torn by a crash, the header, and lines
    // that are not the log's own (a wrong number of fields, no time) are passed over; a missing
    // file reads as no lines.
    QList<AsRunEntry> readDay(const QDate &day) const;
    // The lines of a file's text, as readDay() takes them.
    static QList<AsRunEntry> parse(const QByteArray &text);
    // The events of a day's file, as write() wrote them (the cause's words stay in the
    // detail); lines of an unknown keyword are passed over.
    QList<Event> readEvents(const QDate &day) const;
    static Event eventOf(const AsRunEntry &entry);

    // Whether the last line could not be written.
    bool isFailing() const { return m_failing; }

    // How many days of logs are kept, today's included (0: all of them). The first line of
    // each day removes the files of older days.
    void setKeepDays(int days) { m_keepDays = days; }
    int keepDays() const { return m_keepDays; }
    // Removes the day files older than the days kept, counted back from today; never today's,
    // nor one of a later day (a clock set back). How many were removed.
    int removeOldDays(const QDate &today);

private:
    bool append(const QString &path, const QByteArray &line, QString *error);

    QString m_folder;
    const Clock &m_clock;
    bool m_failing = false;
    // Files whose tail has been checked for a torn line.
    QSet<QString> m_checked;
    int m_keepDays = 0;
    QDate m_oldDaysRemoved;
};

} // namespace belvox
