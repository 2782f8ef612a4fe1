#pragma once

#include "Result.h"
#include "Statement.h"

#include <QDate>
#include <QDateTime>
#include <QList>

namespace belvox {

class Database;

// The holidays (x_jrb): days on which nothing plays.
class Holidays
{
public:
    explicit Holidays(Database &db);

    // Whether a day is a holiday: a stored date equals that day exactly, at midnight (a date
    // stored with a time of day never matches).
    Result<bool> contains(const QDate &day);

    // Editing (the holiday list of the weekly plan page) goes here: the list, a day added or
    // deleted.

private:
    Statement m_all;
};

} // namespace belvox
