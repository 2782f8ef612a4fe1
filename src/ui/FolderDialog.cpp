/*
 * Lets the operator pick a folder and hands it to SourceLoader. The combo box lists the home
 * folder and then each valid, ready volume root once. Choosing one roots the tree there and
 * selects it. Selecting a tree node writes its path, in native separators, into the read-only
 * line. folder converts that text back, so the line is the only record of the choice. confirm
 * accepts only when the loader's addFolder returns true.
 */
#include "FolderDialog.h"

#include "playback/SourceLoader.h"

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStorageInfo>
#include <QTreeView>
#include <QVBoxLayout>

namespace belvox {

FolderDialog::FolderDialog(SourceLoader &loader, QWidget *parent)
    : QDialog(parent), m_loader(loader), m_places(new QComboBox(this)), m_tree(new QTreeView(this)),
      m_path(new QLineEdit(this)), m_model(new QFileSystemModel(this))
{
    setObjectName(QStringLiteral("TForm9"));
    setWindowTitle(QStringLiteral("打开目录"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    resize(420, 460);

    m_places->setObjectName(QStringLiteral("DriveComboBox1"));
    m_places->addItem(QDir::toNativeSeparators(QDir::homePath()), QDir::homePath());
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const QString root = volume.rootPath();
        // A root already in the list is not added again, whether it was reported twice or equals
        // the home path.
        if (m_places->findData(root) < 0)
            m_places->addItem(QDir::toNativeSeparators(root), root);
    }

    // Directories and drives only, without . and ..; the empty root path lets the model cover the
    // whole file system.
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setRootPath(QString());
    m_tree->setObjectName(QStringLiteral("DirectoryListBox1"));
    m_tree->setModel(m_model);
    // Only the name column stays visible.
    for (int c = 1; c < m_model->columnCount(); ++c)
        m_tree->hideColumn(c);
    m_tree->header()->hide();
    m_path->setObjectName(QStringLiteral("folderPath"));
    m_path->setReadOnly(true);

    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("Button1"));
    ok->setDefault(true);

    connect(m_places, &QComboBox::currentIndexChanged, this, &FolderDialog::placeChosen);
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid())
                    m_path->setText(QDir::toNativeSeparators(m_model->filePath(current)));
            });
    connect(ok, &QPushButton::clicked, this, &FolderDialog::confirm);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_places);
    layout->addWidget(m_tree, 1);
    layout->addWidget(m_path);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    // The signal was connected after the items were added, so it never fired for the first place;
    // this call roots and selects the home folder.
    placeChosen(0);
}

void FolderDialog::placeChosen(int index)
{
    const QString root = m_places->itemData(index).toString();
    // No data (e.g. index -1 on an empty list) leaves the tree and the path unchanged.
    if (root.isEmpty())
        return;
    m_tree->setRootIndex(m_model->index(root));
    setFolder(root);
}

QString FolderDialog::folder() const
{
    return QDir::fromNativeSeparators(m_path->text());
}

void FolderDialog::setFolder(const QString &path)
{
    m_path->setText(QDir::toNativeSeparators(path));
    // A path the model cannot resolve still fills the line but moves no selection.
    const QModelIndex index = m_model->index(path);
    if (index.isValid()) {
        m_tree->setCurrentIndex(index);
        m_tree->scrollTo(index);
    }
}

void FolderDialog::confirm()
{
    // On false the dialog stays open, so another folder can be chosen.
    if (m_loader.addFolder(folder()))
        accept();
}

void FolderDialog::showEvent(QShowEvent *event)
{
    // Opens at the main window's top left corner.
    if (QWidget *w = parentWidget())
        move(w->window()->frameGeometry().topLeft());
    QDialog::showEvent(event);
}

} // namespace belvox
