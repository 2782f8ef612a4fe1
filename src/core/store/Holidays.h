#pragma once

#include "Result.h"
#include "Statement.h"
#include "UndoLog.h"

#include <QDate>
#include <QDateTime>
#include <QList>

namespace belvox {

class Database;

// One entry of the holiday list: a date, at midnight unless a time was typed with it.
struct Holiday
{
    int iid = 0;
    QDateTime rq;
};

// The holidays (x_jrb): days on which nothing plays.
class Holidays
{
public:
    explicit Holidays(Database &db);

    // Whether a day is a holiday: a stored date equals that day exactly, at midnight (a date
    // stored with a time of day never matches).
    Result<bool> contains(const QDate &day);

    // Every entry in the order it was entered.
    Result<QList<Holiday>> list();
    // Adds an entry; false, and nothing written, when the list holds it already (the same day
    // and time of day, however the row spells it).
    Result<bool> add(const QDateTime &day);
    // Adds the days (at midnight) that the list does not hold yet, in the order given and in
    // one transaction: all of them or, on a failure, none. How many were added.
    Result<int> addDays(const QList<QDate> &days);
    // Removes an entry; "撤销" on the page "时间表设置" brings it back.
    Result<void> remove(int iid, const QString &undoNote = {});

private:
    // Inside a transaction: keeps a second editor (another office on the same server) from
    // adding the same day between this one's look and its insert.
    Result<void> lockForAdding();
    Result<QList<QDateTime>> storedDates();
    // Adds the entries the list does not hold yet, in one transaction; how many were added.
    Result<int> addEntries(const QList<QDateTime> &entries);

    Database &m_db;
    UndoLog m_undo;
    Statement m_all;
    Statement m_list;
    Statement m_add;
    Statement m_remove;
    Statement m_lock;
};

} // namespace belvox
