#pragma once

#include "store/BroadcastAddresses.h"

#include <QDialog>

#include <optional>

class QPushButton;
class QTableView;

namespace belvox {

class AddressTableModel;

// "广播网址查询" (TFormgbcx): the broadcast addresses by title. "确定", a double click on an
// entry or Enter in the grid takes the selected entry; "取消" and the close box take none.
class AddressPicker : public QDialog
{
    Q_OBJECT
public:
    explicit AddressPicker(const QList<BroadcastAddress> &entries, QWidget *parent = nullptr);

    // The address of the selected entry once the picker was confirmed; none otherwise.
    std::optional<QString> chosenAddress() const;

    // Double click and Enter: confirm when there is an entry, else nothing.
    void confirmWithEntry();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AddressTableModel *m_model;
    QTableView *m_grid;
};

} // namespace belvox
