/*
 * Edits the broadcast address book through an AddressBook: a form adds entries and a grid lists
 * them for deletion. Saving and deleting go only to the book. Its entriesChanged signal refills
 * the table model and selects the first row again. activated() asks the book to reload.
 */
#include "AddressBookGroup.h"

#include "RecordGrid.h"
#include "editors/AddressBook.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace belvox {

AddressBookGroup::AddressBookGroup(BroadcastAddresses &addresses, Prompts &prompts, QWidget *parent)
    : QWidget(parent), m_book(new AddressBook(addresses, prompts, this)),
      m_model(new AddressTableModel(QStringLiteral("广播地址"), this))
{
    setObjectName(QStringLiteral("addressBook"));
    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("Edit4"));
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("Edit5"));
    m_address->setPlaceholderText(QStringLiteral("http://"));
    auto *save = new QPushButton(QStringLiteral("保存"), this);
    save->setObjectName(QStringLiteral("BitBtn34"));
    auto *remove = new QPushButton(QStringLiteral("删除"), this);
    remove->setObjectName(QStringLiteral("BitBtn35"));
    for (QPushButton *b : {save, remove})
        b->setMinimumWidth(96);
    // The title column is 160 px wide; the address column takes the rest.
    m_grid = makeRecordGrid("DBGrid5", m_model, this);
    m_grid->horizontalHeader()->resizeSection(0, 160);
    m_grid->horizontalHeader()->setStretchLastSection(true);

    auto *form = new QGridLayout;
    form->addWidget(new QLabel(QStringLiteral("标题"), this), 0, 0);
    form->addWidget(m_title, 0, 1);
    form->addWidget(new QLabel(QStringLiteral("地址"), this), 1, 0);
    form->addWidget(m_address, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(remove);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(m_grid, 1);

    connect(save, &QPushButton::clicked, this, &AddressBookGroup::saveEntry);
    connect(remove, &QPushButton::clicked, this, &AddressBookGroup::deleteEntry);
    // The grid is refreshed only through this signal, never directly after a save or delete.
    connect(m_book, &AddressBook::entriesChanged, this, &AddressBookGroup::showEntries);
}

void AddressBookGroup::activated()
{
    m_book->reload();
}

void AddressBookGroup::showEntries()
{
    m_model->setEntries(m_book->entries());
    // After each refill the first row is selected, so a delete right after acts on it.
    selectRecordRow(m_grid, 0);
}

void AddressBookGroup::saveEntry()
{
    // The fields are cleared only when the book takes the entry, so a refused entry stays in the
    // form to be corrected.
    if (!m_book->add(m_title->text(), m_address->text()))
        return;
    m_title->clear();
    m_address->clear();
}

void AddressBookGroup::deleteEntry()
{
    const int row = currentRecordRow(m_grid);
    // The iid comes from the model row at the grid's current row; with no row selected 0 is passed
    // on.
    m_book->remove(row >= 0 ? m_model->entries().at(row).iid : 0);
}

} // namespace belvox
