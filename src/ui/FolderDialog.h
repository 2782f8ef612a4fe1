#pragma once

#include <QDialog>

class QComboBox;
class QFileSystemModel;
class QLineEdit;
class QTreeView;

namespace belvox {

class SourceLoader;

// "打开目录" (TForm9), from "添加目录" of the play list's menu: a place list and a folder tree;
// "确定" appends the audio files of the chosen folder to the play list. When the folder holds
// no file at all the loader says so and the dialog stays open.
class FolderDialog : public QDialog
{
    Q_OBJECT
public:
    FolderDialog(SourceLoader &loader, QWidget *parent = nullptr);

    QString folder() const;
    void setFolder(const QString &path);

    // "确定"
    void confirm();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void placeChosen(int index);

    SourceLoader &m_loader;
    QComboBox *m_places;
    QTreeView *m_tree;
    QLineEdit *m_path;
    QFileSystemModel *m_model;
};

} // namespace belvox
