/*
 * Implements the Prompts port with Qt message boxes, input dialogs and file dialogs. Every dialog
 * is parented through parentWidget(), which gives no parent while the window is hidden or no
 * longer exists. Message boxes get their buttons renamed and a width spacer added by fitCaption
 * before exec. File choosers pass their filter through dialogFilter, so callers may use the
 * pipe-separated form. Cancelling any chooser yields an empty string or list.
 */
#include "WidgetPrompts.h"

#include "common/AppTitle.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QSpacerItem>

namespace belvox {

namespace {

// Maps the port's icon kinds onto QMessageBox's; a value outside the four cases falls through to
// NoIcon.
QMessageBox::Icon boxIcon(Prompts::Icon icon)
{
    switch (icon) {
    case Prompts::Icon::Information:
        return QMessageBox::Information;
    case Prompts::Icon::Warning:
        return QMessageBox::Warning;
    case Prompts::Icon::Error:
        return QMessageBox::Critical;
    case Prompts::Icon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// The buttons speak the program's language whatever translations are installed.
void nameButtons(QMessageBox &box)
{
    // Each button is renamed only if the box has it; the (&Y) and (&N) in the texts give the Alt+Y
    // and Alt+N mnemonics.
    if (QAbstractButton *b = box.button(QMessageBox::Ok))
        b->setText(QStringLiteral("确定"));
    if (QAbstractButton *b = box.button(QMessageBox::Yes))
        b->setText(QStringLiteral("是(&Y)"));
    if (QAbstractButton *b = box.button(QMessageBox::No))
        b->setText(QStringLiteral("否(&N)"));
}

} // namespace

// QPointer turns null when the widget is deleted, so a destroyed window also yields no parent.
QWidget *WidgetPrompts::parentWidget() const
{
    // A hidden window (in the tray) makes a poor parent: the box would open off screen.
    return m_parent && m_parent->isVisible() ? m_parent.data() : nullptr;
}

void WidgetPrompts::fitCaption(QMessageBox &box)
{
    // The spacer needs the box's QGridLayout; with any other layout the box is left unchanged.
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return;
    // The title bar's font is the window manager's; a bold one of the program's size, and room
    // for the icon and the buttons of the bar.
    QFont titleFont = box.font();
    titleFont.setBold(true);
    // For example, a caption 200 pixels wide in the bold font asks for at least 340 pixels.
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 140;
    // The spacer sits in a new bottom row spanning all columns: it has zero height, but its
    // minimum width keeps the box at least that wide.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

void WidgetPrompts::notice(const QString &text)
{
    // The caption is always the application title, and the box shows the information icon.
    message(applicationTitle(), text, Icon::Information);
}

void WidgetPrompts::noticeWithDetail(const QString &text, const QString &detail)
{
    QMessageBox box(QMessageBox::Information, applicationTitle(), text, QMessageBox::Ok,
                    parentWidget());
    // The detail goes in the informative text, shown beneath the main text in the same box.
    box.setInformativeText(detail);
    nameButtons(box);
    fitCaption(box);
    box.exec();
}

void WidgetPrompts::message(const QString &caption, const QString &text, Icon icon)
{
    QMessageBox box(boxIcon(icon), caption, text, QMessageBox::Ok, parentWidget());
    nameButtons(box);
    fitCaption(box);
    box.exec();
}

bool WidgetPrompts::askYesNo(const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                    parentWidget());
    // Enter answers yes and Escape answers no, so escaping from the question counts as a refusal.
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    nameButtons(box);
    fitCaption(box);
    return box.exec() == QMessageBox::Yes;
}

QString WidgetPrompts::chooseOpenFile(const QString &caption, const QString &filter)
{
    return QFileDialog::getOpenFileName(parentWidget(), caption, QString(), dialogFilter(filter));
}

QString WidgetPrompts::chooseFolder(const QString &caption)
{
    return QFileDialog::getExistingDirectory(parentWidget(), caption);
}

QString WidgetPrompts::chooseItem(const QString &caption, const QString &label,
                                  const QStringList &items)
{
    // An empty list returns at once without showing a dialog.
    if (items.isEmpty())
        return {};
    bool ok = false;
    // Index 0 is preselected and the list cannot be edited, so any accepted result is one of the
    // items.
    const QString item =
        QInputDialog::getItem(parentWidget(), caption, label, items, 0, false, &ok);
    // Cancelling gives an empty string, the same result as an empty list.
    return ok ? item : QString();
}

QString WidgetPrompts::chooseFolderFrom(const QString &caption, const QString &startFolder)
{
    return QFileDialog::getExistingDirectory(parentWidget(), caption, startFolder);
}

QStringList WidgetPrompts::chooseFiles(const QString &caption, const QString &filter,
                                       const QString &folder, bool several)
{
    if (!several) {
        const QString file =
            QFileDialog::getOpenFileName(parentWidget(), caption, folder, dialogFilter(filter));
        // With a single choice, a cancelled dialog gives an empty list rather than a list holding
        // one empty name.
        return file.isEmpty() ? QStringList() : QStringList{file};
    }
    return QFileDialog::getOpenFileNames(parentWidget(), caption, folder, dialogFilter(filter));
}

QString WidgetPrompts::chooseSaveFile(const QString &caption, const QString &filter,
                                      const QString &folder, const QString &defaultSuffix)
{
    QFileDialog dialog(parentWidget(), caption, folder, dialogFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile allows a name that does not exist yet; the default suffix is added when the typed
    // name has none.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    // Cancelling, or accepting with no file selected, gives an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString WidgetPrompts::dialogFilter(const QString &filter)
{
    // A filter with no '|', or one that already uses ';;', is taken to be in the dialog's form and
    // returned unchanged.
    if (!filter.contains(QLatin1Char('|')) || filter.contains(QLatin1String(";;")))
        return filter;
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Parts are taken in pairs, and a trailing description without patterns is dropped: for
    // example, 'Sound|*.mp3;*.wav|All|*.*' becomes 'Sound (*.mp3 *.wav);;All (*)'.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts.at(i + 1).trimmed();
        // The dialog separates patterns with spaces, while the pipe form uses semicolons.
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // "*.*" names every file here, also those without a dot.
        if (patterns == QLatin1String("*.*"))
            patterns = QStringLiteral("*");
        out << QStringLiteral("%1 (%2)").arg(parts.at(i).trimmed(), patterns);
    }
    return out.join(QLatin1String(";;"));
}

} // namespace belvox
