#pragma once

#include "store/BroadcastAddresses.h"

#include <QAbstractTableModel>
#include <QObject>

namespace belvox {

class Prompts;

// The broadcast address book of the group "广播内容设置": the entries by title, a new entry
// saved, the selected entry deleted after a question. Messages go through the prompts.
class AddressBook : public QObject
{
    Q_OBJECT
public:
    AddressBook(BroadcastAddresses &addresses, Prompts &prompts, QObject *parent = nullptr);

    const QList<BroadcastAddress> &entries() const { return m_entries; }

    // Reads the entries again.
    void reload();
    // "保存": false (with its message) when the title or the address is missing or too long.
    bool add(const QString &title, const QString &address);
    // "删除": asks first; iid 0 (an empty list) deletes nothing.
    void remove(int iid);

    // The longest title and address the table holds.
    static constexpr int MaxTitle = 200;
    static constexpr int MaxAddress = 255;

signals:
    void entriesChanged();

private:
    BroadcastAddresses &m_addresses;
    Prompts &m_prompts;
    QList<BroadcastAddress> m_entries;
};

// Entries as a grid shows them: the title "标题" and the address under a caption of the
// grid's own ("广播地址" in the address book, "广播网址" in the picker).
class AddressTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit AddressTableModel(const QString &addressTitle, QObject *parent = nullptr);

    void setEntries(const QList<BroadcastAddress> &entries);
    const QList<BroadcastAddress> &entries() const { return m_entries; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QString m_addressTitle;
    QList<BroadcastAddress> m_entries;
};

} // namespace belvox
