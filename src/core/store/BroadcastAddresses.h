#pragma once

#include "Result.h"
#include "Statement.h"

#include <QList>
#include <QString>

namespace belvox {

class Database;

// One broadcast address (a row of b_gbb).
struct BroadcastAddress
{
    int iid = 0;
    QString bt;    // title shown to the operator
    QString strwz; // the stream's address, used as a programme's source
};

// The broadcast address book (b_gbb).
class BroadcastAddresses
{
public:
    explicit BroadcastAddresses(Database &db);

    // Every address, ordered by title (the address page and the programme dialog's picker).
    Result<QList<BroadcastAddress>> all();

    // A new entry (titles and addresses need not be unique).
    Result<void> add(const QString &title, const QString &address);
    // Deletes an entry; an iid no entry has deletes nothing.
    Result<void> remove(int iid);

private:
    Statement m_all;
    Statement m_add;
    Statement m_remove;
};

} // namespace belvox
