#pragma once

#include "Result.h"
#include "Statement.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <array>
#include <optional>

namespace belvox {

class Database;

// What the editors' destructive actions did, kept in the database (belvox_undo) so that each
// can be undone from the page where it was done, also after a restart and on a server. An
// entry holds the rows the action removed (whole, with their iids), the iids of the rows it
// wrote, the weekly plan as it was, and song-list files moved aside instead of deleted.
// Undoing an entry undoes it and every newer entry of its page, newest first, in one
// transaction.
class UndoLog
{
public:
    // The page an action was done on; stored as its name.
    enum class Page { Timetables, SongLists, WeeklyPlan };

    // A song-list file moved aside by a deletion: where it is kept, where it belongs.
    struct KeptFile
    {
        QString kept;
        QString original;
    };

    // What one action changed, as needed to undo it.
    struct Change
    {
        // Rows removed (or overwritten), table by table: every column as stored.
        QMap<QString, QList<QVariantMap>> removedRows;
        // Rows written, table by table, by iid.
        QMap<QString, QList<int>> writtenIids;
        // The weekly plan before the action.
        std::optional<std::array<QString, 7>> weekPlan;
        QList<KeptFile> files;

        bool isEmpty() const
        {
            return removedRows.isEmpty() && writtenIids.isEmpty() && !weekPlan && files.isEmpty();
        }
    };

    struct Entry
    {
        int iid = 0;
        Page page = Page::Timetables;
        QDateTime madeAt;
        QString description;
    };

    // How many entries each page keeps; older ones are dropped (and their kept files deleted).
    static constexpr int KeptPerPage = 30;

    explicit UndoLog(Database &db);

    // The page's entries, newest first.
    Result<QList<Entry>> entries(Page page);

    // Records an action; runs inside the transaction of the action itself, so that the action
    // and its entry are written together or not at all.
    Result<void> record(Page page, const QString &description, const Change &change);

    // Undoes the entry and every newer entry of its page, in one transaction; returns what was
    // undone (the weekly plan too: the caller has today's schedule built again).
    struct Undone
    {
        QStringList descriptions;
        bool weekPlanChanged = false;
        QList<KeptFile> files;
        // Song-list files that could not be put back (their paths).
        QStringList fileProblems;
    };
    Result<Undone> undoThrough(Page page, int iid);

    // The rows of a table that the editors remove, as stored, for a Change.
    Result<QList<QVariantMap>> timetableRows(const QString &timetable);
    Result<QList<QVariantMap>> timetableRow(int iid);
    Result<QList<int>> timetableIids(const QString &timetable);
    Result<QList<QVariantMap>> songListRows(const QString &name);
    Result<QList<QVariantMap>> allSongListRows();
    Result<QList<QVariantMap>> holidayRow(int iid);

    static QString pageName(Page page);

private:
    Result<void> undoOne(int iid, Undone &undone);
    // The days (and times of day) the holiday list holds now, however they are spelt.
    Result<QSet<QDateTime>> holidaysListed();
    Result<void> restoreRow(const QString &table, const QVariantMap &row);
    Result<void> prune(Page page);

    Database &m_db;
    Statement m_entries;
    Statement m_insert;
    Statement m_payload;
    Statement m_delete;
    Statement m_timetableRows;
    Statement m_timetableRow;
    Statement m_songListRows;
    Statement m_allSongListRows;
    Statement m_holidayRow;
    Statement m_writePlan;
};

} // namespace belvox
