#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

namespace belvox {

// Message boxes, questions and choosers. Core asks through this; the desktop implements it
// with real dialogs, the headless program writes to the log and declines, tests script it.
class Prompts
{
public:
    enum class Icon { Information, Warning, Error, Question };

    virtual ~Prompts() = default;

    // A plain notice in the application's own box (caption: applicationTitle()).
    virtual void notice(const QString &text) = 0;
    // A notice with a detail under it (a path and a cause, say).
    virtual void noticeWithDetail(const QString &text, const QString &detail)
    {
        notice(detail.isEmpty() ? text : text + QStringLiteral("\n\n") + detail);
    }
    // A box with its own caption and icon.
    virtual void message(const QString &caption, const QString &text, Icon icon) = 0;
    // A Yes/No question; true for Yes.
    virtual bool askYesNo(const QString &caption, const QString &text) = 0;
    // File and folder choosers; an empty result means the user cancelled.
    virtual QString chooseOpenFile(const QString &caption, const QString &filter) = 0;
    virtual QString chooseFolder(const QString &caption) = 0;
    // A folder chooser that opens at startFolder; the plain chooser where there is no such
    // place to start from.
    virtual QString chooseFolderFrom(const QString &caption, const QString &startFolder)
    {
        Q_UNUSED(startFolder);
        return chooseFolder(caption);
    }
    // A file chooser that starts in folder (empty: where it was last): one file, or several at
    // once in the order chosen. Empty when the user cancelled (as it does where there is no
    // screen to choose on).
    virtual QStringList chooseFiles(const QString &caption, const QString &filter,
                                    const QString &folder, bool several)
    {
        Q_UNUSED(caption)
        Q_UNUSED(filter)
        Q_UNUSED(folder)
        Q_UNUSED(several)
        return {};
    }
    // A file to write, chosen starting in folder; defaultSuffix is added to a name typed
    // without one. Empty when the user cancelled.
    virtual QString chooseSaveFile(const QString &caption, const QString &filter,
                                   const QString &folder, const QString &defaultSuffix)
    {
        Q_UNUSED(caption)
        Q_UNUSED(filter)
        Q_UNUSED(folder)
        Q_UNUSED(defaultSuffix)
        return {};
    }

    // One of several texts (a stored song list by name, say); empty when the user cancelled.
    virtual QString chooseItem(const QString &caption, const QString &label,
                               const QStringList &items)
    {
        Q_UNUSED(caption)
        Q_UNUSED(label)
        Q_UNUSED(items)
        return {};
    }

    // A message raised from inside a timer tick: shown once the tick has returned, so that no
    // modal box runs inside it (nor the ticks that would fire while it is open). context ends
    // the wait when it is destroyed first.
    void messageLater(QObject *context, const QString &caption, const QString &text, Icon icon)
    {
        QMetaObject::invokeMethod(
            context, [this, caption, text, icon] { message(caption, text, icon); },
            Qt::QueuedConnection);
    }
};

} // namespace belvox
