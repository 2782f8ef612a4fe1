/*
 * A dialog that lists broadcast addresses by title for the operator to pick one. The entries are
 * set into a table model once, in the constructor. 确定, a double click or Enter accept the dialog.
 * chosenAddress reads the selected row's address only after acceptance.
 */
#include "AddressPicker.h"

#include "RecordGrid.h"
#include "editors/AddressBook.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace belvox {

AddressPicker::AddressPicker(const QList<BroadcastAddress> &entries, QWidget *parent)
    : QDialog(parent), m_model(new AddressTableModel(QStringLiteral("广播网址"), this))
{
    setObjectName(QStringLiteral("TFormgbcx"));
    setWindowTitle(QStringLiteral("广播网址查询"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_model->setEntries(entries);

    auto *confirm = new QPushButton(QStringLiteral("确定"), this);
    confirm->setObjectName(QStringLiteral("BitBtn1"));
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("BitBtn2"));
    // Enter belongs to the grid, which takes it only when there is an entry.
    for (QPushButton *b : {confirm, cancel}) {
        // Not auto-default, so Enter in the grid is not taken by a button; the event filter
        // handles it.
        b->setAutoDefault(false);
        b->setMinimumWidth(88);
    }
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_grid = makeRecordGrid("DBGrid1", m_model, this);
    m_grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    // The dialog watches the grid's key presses to turn Enter into confirmWithEntry.
    m_grid->installEventFilter(this);
    connect(m_grid, &QTableView::doubleClicked, this, &AddressPicker::confirmWithEntry);
    // The first row is preselected, so an immediate confirm picks it when the list is not empty.
    selectRecordRow(m_grid, 0);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(confirm);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_grid);
    resize(560, 360);
    m_grid->setFocus();
}

std::optional<QString> AddressPicker::chosenAddress() const
{
    const int row = currentRecordRow(m_grid);
    // A rejected dialog, or a grid with no current row, gives no address.
    if (result() != QDialog::Accepted || row < 0)
        return std::nullopt;
    return m_model->entries().at(row).strwz;
}

void AddressPicker::confirmWithEntry()
{
    // On an empty list a double click or Enter leaves the dialog open; 确定 accepts anyway, and
    // chosenAddress then returns none.
    if (m_model->rowCount() > 0)
        accept();
}

bool AddressPicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            confirmWithEntry();
            // The key is consumed so the grid does not handle it as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace belvox
