/*
 * Stands in for the user's dialogs. Every message, question and chooser call is recorded, and the
 * answers come from the front of queues the test fills beforehand, one queue for each kind of
 * answer. An empty queue gives an empty string or list, which reads as cancelled. A question with
 * no scripted answer gets defaultAnswer.
 */
#pragma once

#include "common/AppTitle.h"
#include "ports/Prompts.h"

#include <QStringList>

#include <deque>

namespace belvox::test {

// Records every prompt and answers from a script (Yes by default, no file, no folder).
class FakePrompts final : public Prompts
{
public:
    struct Shown
    {
        QString caption;
        QString text;
    };

    // A notice has no caption of its own, so the application title is recorded as its caption.
    void notice(const QString &text) override { shown.push_back({applicationTitle(), text}); }
    void message(const QString &caption, const QString &text, Icon) override
    {
        shown.push_back({caption, text});
    }
    bool askYesNo(const QString &caption, const QString &text) override
    {
        asked.push_back({caption, text});
        if (answers.empty())
            return defaultAnswer;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    // Single open and save choices draw from separate queues: files and saveFiles.
    QString chooseOpenFile(const QString &, const QString &) override { return take(files); }
    QString chooseFolder(const QString &) override { return take(folders); }
    // Records where the chooser starts, then draws from the same folders queue that chooseFolder
    // uses.
    QString chooseFolderFrom(const QString &caption, const QString &startFolder) override
    {
        folderChoosers.push_back(startFolder);
        return chooseFolder(caption);
    }
    QStringList chooseFiles(const QString &, const QString &filter, const QString &folder,
                            bool several) override
    {
        fileChoosers.push_back({folder, filter});
        // A single choice takes from files, the queue chooseOpenFile uses, and an empty answer
        // gives an empty list rather than a list holding one empty name.
        if (!several) {
            const QString file = take(files);
            return file.isEmpty() ? QStringList() : QStringList{file};
        }
        if (fileLists.empty())
            return {};
        QStringList chosen = fileLists.front();
        fileLists.pop_front();
        return chosen;
    }
    QString chooseSaveFile(const QString &, const QString &filter, const QString &folder,
                           const QString &) override
    {
        // Recorded in fileChoosers as the open choosers are, with the folder as the caption and
        // the filter as the text.
        fileChoosers.push_back({folder, filter});
        return take(saveFiles);
    }

    QString chooseItem(const QString &, const QString &, const QStringList &offered) override
    {
        itemLists.push_back(offered);
        return take(items);
    }

    std::vector<Shown> shown;
    std::vector<Shown> asked;
    std::deque<bool> answers;
    bool defaultAnswer = true;
    std::deque<QString> files;
    std::deque<QString> folders;
    std::deque<QStringList> fileLists; // several files at once
    std::deque<QString> saveFiles;
    // The answers of chooseItem, and what each offered.
    std::deque<QString> items;
    std::vector<QStringList> itemLists;
    // Where each file chooser started (caption: the folder) and its filter (text).
    std::vector<Shown> fileChoosers;
    // Where each folder chooser started.
    std::vector<QString> folderChoosers;

private:
    // Takes the queue's front; an empty queue gives an empty string.
    static QString take(std::deque<QString> &q)
    {
        if (q.empty())
            return {};
        QString s = q.front();
        q.pop_front();
        return s;
    }
};

} // namespace belvox::test
