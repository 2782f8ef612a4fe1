#pragma once

#include <QColor>
#include <QIdentityProxyModel>

namespace belvox {

// Today's grid as the operator sees it: each row tinted by what became of its programme (the
// model's state role), the programme on air in bold.
class RowStateColours : public QIdentityProxyModel
{
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override;

    // The tint of a state (a RowState); invalid for none.
    static QColor tintOf(int state);
};

} // namespace belvox
