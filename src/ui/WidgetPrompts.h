#pragma once

#include "ports/Prompts.h"

#include <QPointer>
#include <QWidget>

class QMessageBox;

namespace belvox {

// The prompts of the desktop program: message boxes, Yes/No questions and the file and folder
// choosers, as modal dialogs over the main window. A box is never narrower than its caption.
class WidgetPrompts final : public Prompts
{
public:
    explicit WidgetPrompts(QWidget *parent = nullptr) : m_parent(parent) {}
    // The window the dialogs are centred on; may change once the main window exists.
    void setParentWidget(QWidget *parent) { m_parent = parent; }

    void notice(const QString &text) override;
    void noticeWithDetail(const QString &text, const QString &detail) override;
    void message(const QString &caption, const QString &text, Icon icon) override;
    bool askYesNo(const QString &caption, const QString &text) override;
    QString chooseOpenFile(const QString &caption, const QString &filter) override;
    QString chooseItem(const QString &caption, const QString &label,
                       const QStringList &items) override;
    QString chooseFolder(const QString &caption) override;
    QString chooseFolderFrom(const QString &caption, const QString &startFolder) override;
    QStringList chooseFiles(const QString &caption, const QString &filter, const QString &folder,
                            bool several) override;
    QString chooseSaveFile(const QString &caption, const QString &filter, const QString &folder,
                           const QString &defaultSuffix) override;

    // A filter of the form "description|patterns|description|patterns" as the file dialog
    // wants it ("description (patterns);;..."); other filters pass unchanged.
    static QString dialogFilter(const QString &filter);
    // Widens a box so that its caption shows whole in the title bar.
    static void fitCaption(QMessageBox &box);

private:
    QWidget *parentWidget() const;

    QPointer<QWidget> m_parent;
};

} // namespace belvox
