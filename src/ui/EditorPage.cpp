#include "EditorPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace belvox {

EditorPage::EditorPage(const QString &caption, QWidget *parent)
    : QWidget(parent), m_caption(caption)
{
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(caption, this);
    label->setEnabled(false);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

} // namespace belvox
