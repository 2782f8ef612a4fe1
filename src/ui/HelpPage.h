#pragma once

#include <QWidget>

namespace belvox {

class Prompts;
class System;

// The page "帮助": opens the operator's guide, the folder "操作说明" beside the program, in the
// file manager.
class HelpPage : public QWidget
{
    Q_OBJECT
public:
    static QString folderName() { return QStringLiteral("操作说明"); }

    HelpPage(System &system, Prompts &prompts, const QString &programFolder,
             QWidget *parent = nullptr);

    // The help folder: beside the program (its folder, then the executable's), else the
    // installed copy under share/belvox; the first place when none exists.
    static QString helpFolder(const QString &programFolder);

    // "打开帮助文件"
    void openHelp();

private:
    System &m_system;
    Prompts &m_prompts;
    QString m_programFolder;
};

} // namespace belvox
