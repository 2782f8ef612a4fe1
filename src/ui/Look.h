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

// A caption colour stored as 0x00BBGGRR.
QColor fromBgr(quint32 bgr);
// Sets the colour of a button's caption.
void setCaptionColour(QWidget *widget, const QColor &colour);

} // namespace belvox::Look
