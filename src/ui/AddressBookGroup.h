#pragma once

#include <QWidget>

class QLineEdit;
class QTableView;

namespace belvox {

class AddressBook;
class AddressTableModel;
class BroadcastAddresses;
class Prompts;

// The broadcast address book inside the group "广播内容设置" of the page "系统设置": title
// (Edit4) and address (Edit5) with "保存", "删除" for the selected entry, and the entries by
// title (DBGrid5).
class AddressBookGroup : public QWidget
{
    Q_OBJECT
public:
    AddressBookGroup(BroadcastAddresses &addresses, Prompts &prompts, QWidget *parent = nullptr);

    // The page was shown: the entries are read again.
    void activated();

    // "保存", "删除"
    void saveEntry();
    void deleteEntry();

private:
    void showEntries();

    AddressBook *m_book;
    AddressTableModel *m_model;
    QLineEdit *m_title;
    QLineEdit *m_address;
    QTableView *m_grid;
};

} // namespace belvox
