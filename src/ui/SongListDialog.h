#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTableView;

namespace belvox {

class SongListEditor;
class ValueGridModel;

// The dialog TFormxzgqlb "编辑歌曲列表": the working song list in the grid DBGrid1 (path and
// length of each song), the count in the status bar sb1, and the buttons to add songs, clear,
// delete one, save the list and go back. While songs are measured or the list's file is
// written, a progress bar shows how far it has come and only "返回" (which stops it) is
// offered. Closing it by any means empties the working list.
class SongListDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SongListDialog(SongListEditor &editor, QWidget *parent = nullptr);

    void done(int result) override;

private:
    void showSongs();
    void showBusy(const QString &what);
    void showProgress(qint64 done, qint64 total);
    int selectedIid() const;

    SongListEditor &m_editor;
    ValueGridModel *m_model;
    QTableView *m_grid;
    QPushButton *m_add;
    QPushButton *m_clear;
    QPushButton *m_remove;
    QPushButton *m_save;
    QPushButton *m_back;
    QStatusBar *m_status;
    QLabel *m_count;
    QLabel *m_busyText;
    QProgressBar *m_progress;
    bool m_closed = false;
};

} // namespace belvox
