/*
 * Builds the fixed-size dialog that asks where a recording is saved, and reads the operator's
 * folder and file name back as trimmed text. defaultPlaces gathers candidate folders from the home
 * folder, the Music location and the volumes mounted under /media or /mnt.
 */
#include "RecordingPrompt.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QStorageInfo>

namespace belvox {

RecordingPrompt::RecordingPrompt(const QStringList &places, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("TFormlyts"));
    setWindowTitle(QStringLiteral("录音保存文件提示"));

    auto *folderLabel = new QLabel(QStringLiteral("选择保存盘符"), this);
    m_folder = new QComboBox(this);
    m_folder->setObjectName(QStringLiteral("ComboBox1"));
    m_folder->setEditable(true);
    // With NoInsert a typed folder is still returned through currentText but is never added to the
    // list.
    m_folder->setInsertPolicy(QComboBox::NoInsert);
    m_folder->addItems(places);
    // With two or more places the second is preselected, which is the Music entry when
    // defaultPlaces supplied the list; with one place the first is chosen; with none the combo
    // stays blank.
    m_folder->setCurrentIndex(places.size() > 1 ? 1 : 0);
    m_folder->setMinimumContentsLength(28);
    folderLabel->setBuddy(m_folder);

    auto *nameLabel = new QLabel(QStringLiteral("要保存的文件名称"), this);
    m_fileName = new QLineEdit(QStringLiteral("music1.wav"), this);
    m_fileName->setObjectName(QStringLiteral("Edit1"));
    nameLabel->setBuddy(m_fileName);
    auto *hint = new QLabel(QStringLiteral("(格式如:music1.wav)"), this);
    hint->setStyleSheet(QStringLiteral("color: blue; font-weight: bold;"));

    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("BitBtn1"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("BitBtn2"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *grid = new QGridLayout;
    grid->addWidget(folderLabel, 0, 0);
    grid->addWidget(m_folder, 0, 1);
    grid->addWidget(nameLabel, 1, 0);
    grid->addWidget(m_fileName, 1, 1);
    grid->addWidget(hint, 2, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // Fixed to the size hint once the layouts are in place, so the dialog cannot be resized.
    setFixedSize(sizeHint());
    // The name is what the operator changes most often.
    m_fileName->setFocus();
    m_fileName->selectAll();
}

QString RecordingPrompt::folder() const
{
    return m_folder->currentText().trimmed();
}

QString RecordingPrompt::fileName() const
{
    return m_fileName->text().trimmed();
}

QStringList RecordingPrompt::defaultPlaces()
{
    QStringList places{QDir::homePath()};
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // When the Music location is empty or is the home folder itself, home plus /Music is offered
    // so home is not listed twice; for example, home /home/user with no Music location gives
    // /home/user/Music as the second entry.
    places << (music.isEmpty() || music == QDir::homePath()
                   ? QDir::homePath() + QStringLiteral("/Music")
                   : music);
    QStringList volumes;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        // Only volumes that are valid and ready under /media/ or /mnt/, or /mnt itself, are kept;
        // the root filesystem and other system mounts are left out.
        if (volume.isValid() && volume.isReady() &&
            (root.startsWith(QLatin1String("/media/")) || root.startsWith(QLatin1String("/mnt/")) ||
             root == QLatin1String("/mnt")))
            volumes << root;
    }
    // Sorting before removeDuplicates keeps a root that is mounted twice to a single entry, in a
    // stable order.
    volumes.sort();
    volumes.removeDuplicates();
    return places + volumes;
}

} // namespace belvox
