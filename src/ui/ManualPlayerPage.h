#pragma once

#include <QWidget>

namespace belvox {

// The page "手工乐曲播放": the button "打开播放器" that opens the manual player.
class ManualPlayerPage : public QWidget
{
    Q_OBJECT
public:
    explicit ManualPlayerPage(QWidget *parent = nullptr);

signals:
    void openPlayerRequested();
};

} // namespace belvox
