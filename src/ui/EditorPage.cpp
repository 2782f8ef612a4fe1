/*
 * A base editor page that keeps its caption and, unless told otherwise, shows that caption greyed
 * and centred as a placeholder.
 */
#include "EditorPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace belvox {

EditorPage::EditorPage(const QString &caption, QWidget *parent, Placeholder placeholder)
    : QWidget(parent), m_caption(caption)
{
    if (placeholder == Placeholder::None)
        return;
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(caption, this);
    label->setEnabled(false);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

} // namespace belvox
