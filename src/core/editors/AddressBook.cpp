/*
 * The address book keeps a copy of the stored broadcast addresses, refreshed by reload() after
 * each change, and announces it with entriesChanged(). add() refuses missing or overlong fields
 * before writing, and remove() asks first; store errors are shown through the prompts.
 * AddressTableModel shows whatever list it is given as a two-column, read-only grid.
 */
#include "AddressBook.h"

#include "ProgrammeRules.h"
#include "ports/Prompts.h"

namespace belvox {

AddressBook::AddressBook(BroadcastAddresses &addresses, Prompts &prompts, QObject *parent)
    : QObject(parent), m_addresses(addresses), m_prompts(prompts)
{
}

void AddressBook::reload()
{
    // On a read error the previous entries stay and no signal is sent.
    const Result<QList<BroadcastAddress>> all = m_addresses.all();
    if (!all) {
        reportEditingFailure(m_prompts, all.error());
        return;
    }
    m_entries = *all;
    emit entriesChanged();
}

bool AddressBook::add(const QString &title, const QString &address)
{
    QString refusal;
    // Only the first failing check is reported. Lengths are counted in QString units, which are
    // UTF-16 code units.
    if (title.isEmpty())
        refusal = QStringLiteral("标题不能为空！");
    else if (address.isEmpty())
        refusal = QStringLiteral("地址不能为空！");
    else if (title.size() > MaxTitle)
        refusal = QStringLiteral("标题不能超过%1个字符！").arg(MaxTitle);
    else if (address.size() > MaxAddress)
        refusal = QStringLiteral("地址不能超过%1个字符！").arg(MaxAddress);
    if (!refusal.isEmpty()) {
        m_prompts.notice(refusal);
        return false;
    }
    if (Result<void> added = m_addresses.add(title, address); !added) {
        reportEditingFailure(m_prompts, added.error());
        return false;
    }
    // The list is reloaded only after a successful write.
    reload();
    return true;
}

void AddressBook::remove(int iid)
{
    if (!m_prompts.askYesNo(QStringLiteral("询问"),
                            QStringLiteral("您确定要删除选中的这条记录吗？")))
        return;
    if (Result<void> removed = m_addresses.remove(iid); !removed)
        reportEditingFailure(m_prompts, removed.error());
    // Reloaded even after a failed removal, so the list matches what the store holds.
    reload();
}

AddressTableModel::AddressTableModel(const QString &addressTitle, QObject *parent)
    : QAbstractTableModel(parent), m_addressTitle(addressTitle)
{
}

void AddressTableModel::setEntries(const QList<BroadcastAddress> &entries)
{
    // A full reset, so views re-read every row.
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

int AddressTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

int AddressTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant AddressTableModel::data(const QModelIndex &index, int role) const
{
    // The display and tooltip roles give the same text.
    if (!index.isValid() || index.row() >= m_entries.size() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const BroadcastAddress &entry = m_entries.at(index.row());
    // Column 0 shows bt; any other column shows strwz.
    return index.column() == 0 ? entry.bt : entry.strwz;
}

QVariant AddressTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Anything outside the two horizontal display sections falls back to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1)
        return QAbstractTableModel::headerData(section, orientation, role);
    return section == 0 ? QStringLiteral("标题") : m_addressTitle;
}

} // namespace belvox
