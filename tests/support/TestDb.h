#pragma once

#include "store/Database.h"
#include "store/Programme.h"

#include <QTemporaryDir>
#include <QTime>

namespace belvox::test {

// A program folder in a temporary directory with a fresh database file.
class TestFolder
{
public:
    TestFolder();
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    QString dbPath() const { return Database::databasePath(path()); }
    bool isValid() const { return m_ok; }

    // Direct writes that stand in for the editors.
    void addProgramme(const QString &timetable, const QString &name, const QTime &start,
                      const QTime &end, const QString &kind = QStringLiteral("1"),
                      const QString &source = QStringLiteral("/nonexistent/a.mp3"),
                      double volume = 100, const QString &mode = QStringLiteral("顺序播放"));
    void setWeeklyPlan(const QStringList &sevenNames);
    void setAllDays(const QString &timetable);
    void addHoliday(const QString &storedText);
    void exec(const QString &sql);

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

} // namespace belvox::test
