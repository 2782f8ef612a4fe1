#pragma once

#include <QDialog>

namespace belvox {

// The manual player "手工播放器", opened modally from the menu item "人工插播音乐" and from the
// page "手工乐曲播放". For now an empty window that can only be closed.
class ManualPlayerWindow : public QDialog
{
    Q_OBJECT
public:
    explicit ManualPlayerWindow(QWidget *parent = nullptr);
};

} // namespace belvox
