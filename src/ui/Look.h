#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>

class QWidget;

namespace belvox::Look {

// The program's look: a light sky-blue palette on the Fusion style, and the font "宋体" at
// 9 points, or a CJK font of the same size where that is not installed.
void apply();

QPalette skyPalette();
QFont programFont();
// The loudspeaker icon of the window and the tray.
QIcon programIcon();

// The caption colours of the latching buttons "播放" and "暂停": red while down, teal at
// rest.
inline QColor pressedCaption()
{
    return QColor(0xFF, 0x00, 0x00);
}
inline QColor restingCaption()
{
    return QColor(0x00, 0x80, 0x80);
}
// Sets the colour of a button's caption.
void setCaptionColour(QWidget *widget, const QColor &colour);

} // namespace belvox::Look
