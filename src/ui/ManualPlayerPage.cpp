/*
 * Builds the page with one button, held at the top left by stretches, that only emits
 * openPlayerRequested; whoever listens opens the player.
 */
#include "ManualPlayerPage.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace belvox {

ManualPlayerPage::ManualPlayerPage(QWidget *parent) : QWidget(parent)
{
    auto *open = new QPushButton(QStringLiteral("打开播放器"), this);
    open->setObjectName(QStringLiteral("openPlayerButton"));
    // The text's width plus 48 pixels, so a 90-pixel label gets a button at least 138 by 36.
    open->setMinimumSize(open->fontMetrics().horizontalAdvance(open->text()) + 48, 36);
    connect(open, &QPushButton::clicked, this, &ManualPlayerPage::openPlayerRequested);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *row = new QHBoxLayout;
    row->addWidget(open);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
}

} // namespace belvox
