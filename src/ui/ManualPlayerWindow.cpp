#include "ManualPlayerWindow.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace belvox {

ManualPlayerWindow::ManualPlayerWindow(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TfrnMyPlay"));
    setWindowTitle(QStringLiteral("手工播放器"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    resize(520, 360);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(buttons);
}

} // namespace belvox
