/*
 * Shows a button that opens the help folder in the file manager, with two fixed hints about the
 * tray icon. helpFolder tries these places in order: the given program folder, the executable's
 * folder, share/belvox beside the executable's parent, and belvox under each generic data
 * location. It returns the first one that is an existing directory. When the file manager does not
 * open it, openHelp logs that and shows a warning naming the folder.
 */
#include "HelpPage.h"
#include "ErrorReport.h"

#include "common/AppTitle.h"
#include "ports/Prompts.h"
#include "ports/System.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace belvox {

HelpPage::HelpPage(System &system, Prompts &prompts, const QString &programFolder, QWidget *parent)
    : QWidget(parent), m_system(system), m_prompts(prompts), m_programFolder(programFolder)
{
    auto *open = new QPushButton(QStringLiteral("打开帮助文件"), this);
    open->setObjectName(QStringLiteral("openHelpButton"));
    // Wide enough for the caption plus 48 pixels, and at least 36 pixels high.
    open->setMinimumSize(open->fontMetrics().horizontalAdvance(open->text()) + 48, 36);
    connect(open, &QPushButton::clicked, this, &HelpPage::openHelp);

    auto *hint1 =
        new QLabel(QStringLiteral("在电脑右下角找到小喇叭图标鼠标右键可以隐藏主界面！"), this);
    hint1->setObjectName(QStringLiteral("helpHint1"));
    auto *hint2 = new QLabel(
        QStringLiteral(
            "在电脑右下角有一个喇叭一样的图标，先用鼠标点中它，然后右键可以显示或隐藏软件主界面！"),
        this);
    hint2->setObjectName(QStringLiteral("helpHint2"));
    for (QLabel *l : {hint1, hint2})
        l->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    auto *row = new QHBoxLayout;
    row->addWidget(open);
    row->addStretch();
    layout->addLayout(row);
    layout->addWidget(hint1);
    layout->addWidget(hint2);
    layout->addStretch();
}

QString HelpPage::helpFolder(const QString &programFolder)
{
    QStringList candidates;
    candidates << QDir(programFolder).filePath(folderName());
    const QString exeDir = QCoreApplication::applicationDirPath();
    candidates << QDir(exeDir).filePath(folderName());
    // Relative to the executable: with the program in /usr/bin this becomes /usr/share/belvox/
    // plus the folder name after cleanPath.
    candidates << QDir(exeDir).filePath(QStringLiteral("../share/belvox/") + folderName());
    for (const QString &dataDir :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        candidates << QDir(dataDir).filePath(QStringLiteral("belvox/") + folderName());
    for (const QString &c : std::as_const(candidates)) {
        // Only an existing directory counts; a file of that name is passed over.
        if (QFileInfo(c).isDir())
            return QDir::cleanPath(QFileInfo(c).absoluteFilePath());
    }
    // When none exists, the first candidate, under programFolder, is still returned, so openHelp
    // has a path to try and to name in its warning.
    return QDir::cleanPath(candidates.first());
}

void HelpPage::openHelp()
{
    const QString folder = helpFolder(m_programFolder);
    if (m_system.openInFileManager(folder))
        return;
    qCWarning(lcUi).noquote() << "the file manager did not open" << folder;
    m_prompts.message(applicationTitle(), QStringLiteral("无法打开帮助文件夹：") + folder,
                      Prompts::Icon::Warning);
}

} // namespace belvox
