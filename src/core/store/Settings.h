#pragma once

#include "Dbhouse.h"

#include <QDate>
#include <QString>

namespace belvox {

// The settings object: the system settings and two pieces of day-to-day state, held as text
// ("1"/"0" for flags), read from the ini file "belvox.ini" in the program folder at creation
// and written back, all nine keys in this order, by save().
class TGlobal
{
public:
    explicit TGlobal(const QString &iniPath);
    ~TGlobal();
    TGlobal(const TGlobal &) = delete;
    TGlobal &operator=(const TGlobal &) = delete;

    static QString iniPath(const QString &programFolder);

    // Re-reads the file; absent keys take their defaults.
    void load();
    // Writes all nine keys atomically. false (and lastError()) when the file cannot be written;
    // the in-memory values stay and the next save tries again.
    bool save();
    QString lastError() const { return m_error; }
    QString path() const { return m_path; }

    // Whether strrqr names today's date. Text that does not read as a date counts as another day.
    bool strrqrIsDate(const QDate &day) const;
    static QString dateText(const QDate &day);

    // Saved on destruction (after the event loop) unless switched off, e.g. by a test.
    void setSaveOnDestroy(bool on) { m_saveOnDestroy = on; }

    // Database access; from the optional [Database] section ("driver", "password").
    DatabaseConfig database;

    QString strrqr;
    QString strposr = QStringLiteral("85");
    QString strposr2 = QStringLiteral("85");
    QString strstart = QStringLiteral("0");
    QString strmin = QStringLiteral("0");
    QString stroff = QStringLiteral("0");
    QString strover = QStringLiteral("0");
    QString strvolue = QStringLiteral("0");
    QString strofftime = QStringLiteral("20:00:00");

private:
    QString m_path;
    QString m_error;
    bool m_saveOnDestroy = true;
};

} // namespace belvox
