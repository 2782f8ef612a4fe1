#pragma once

#include "EditorPage.h"

#include <QString>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace belvox {

class LengthService;
class Prompts;
class SongListLibrary;
class SongLists;
class ValueGridModel;

// The page "歌曲列表编辑": the saved song lists in DBGrid1 (their names are the paths of their
// song-list files), the songs of the clicked list in Memo1 (alphabetically), "新建列表" and
// "打开列表" (the dialog "编辑歌曲列表"), "删除一条", "清除全部", and "解压文件", which unpacks a
// song-list file into a folder.
class SongListPage : public EditorPage
{
    Q_OBJECT
public:
    struct Deps
    {
        SongLists &store;
        LengthService &lengths;
        Prompts &prompts;
        QString programFolder;
    };

    explicit SongListPage(Deps deps, QWidget *parent = nullptr);
    ~SongListPage() override;

    // Arriving on the page reads the lists again.
    void activated() override;

private:
    void showLists();
    void showContents();
    QString selectedList() const;
    void editList(bool openSelected);
    void deleteSelected();
    void deleteAll();

    Deps m_d;
    SongListLibrary *m_library;
    ValueGridModel *m_model;
    QTableView *m_grid;
    QPlainTextEdit *m_memo;
    QPushButton *m_new;
    QPushButton *m_open;
    QPushButton *m_delete;
    QPushButton *m_clear;
    QPushButton *m_undo;
    void fillUndoMenu();
    QPushButton *m_unpack;
    QProgressBar *m_unpackProgress;
};

} // namespace belvox
