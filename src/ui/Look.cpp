/*
 * Builds the program's palette, font and icon, and installs them application-wide. apply sets the
 * Fusion style when Qt can create it, and then the palette, font and window icon. Widgets that
 * already exist are given them directly, as MainWindow does. programFont keeps, in their order,
 * only the listed families that are installed. When none of them is installed, the application
 * font's family stays and only the size becomes 9 points.
 */
#include "Look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyleFactory>
#include <QWidget>

namespace belvox::Look {

QPalette skyPalette()
{
    const QColor window(0xDD, 0xEE, 0xFB);
    const QColor button(0xC4, 0xE2, 0xF8);
    const QColor text(0x12, 0x2A, 0x40);
    const QColor disabledText(0x7D, 0x8C, 0x99);

    // QPalette(button, window) derives the other roles from these two colours; the lines below
    // override the ones this look depends on.
    QPalette p(button, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xEE, 0xF7, 0xFE));
    p.setColor(QPalette::Highlight, QColor(0x2F, 0x7F, 0xC8));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE6));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Link, QColor(0x1F, 0x5F, 0x99));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    // A disabled edit field takes the window colour instead of white.
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    // A disabled slider or selection reads as disabled, not as a lighter blue.
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0xB8, 0xC4, 0xCE));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, text);
    return p;
}

QFont programFont()
{
    QFont font = QApplication::font();
    QStringList families;
    const QStringList installed = QFontDatabase::families();
    for (const QString &family :
         {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
          QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Serif CJK SC")}) {
        if (installed.contains(family, Qt::CaseInsensitive))
            families << family;
    }
    if (!families.isEmpty())
        font.setFamilies(families);
    font.setPointSize(9);
    return font;
}

QIcon programIcon()
{
    QIcon icon;
    // One image per size from the resources, so each place can use the nearest size.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/belvox/icons/belvox-%1.png").arg(size), QSize(size, size));
    return icon;
}

void apply()
{
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(skyPalette());
    QApplication::setFont(programFont());
    QApplication::setWindowIcon(programIcon());
}

void setCaptionColour(QWidget *widget, const QColor &colour)
{
    QPalette p = widget->palette();
    // Only the active and inactive groups change, so a disabled button keeps the palette's grey
    // caption.
    p.setColor(QPalette::Active, QPalette::ButtonText, colour);
    p.setColor(QPalette::Inactive, QPalette::ButtonText, colour);
    widget->setPalette(p);
}

} // namespace belvox::Look
