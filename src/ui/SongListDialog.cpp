/*
 * A modal front end for a SongListEditor. The buttons call the editor's slots, and the editor's
 * signals redraw the grid, the count, the busy state and the progress bar. At the end of the
 * constructor the editor's current state is read once, so the dialog is correct even if the editor
 * changed before the dialog was built. Every way of ending the dialog passes through done, which
 * closes the editor exactly once.
 */
#include "SongListDialog.h"

#include "ValueGridModel.h"
#include "editors/SongListEditor.h"
#include "store/SqlTime.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

namespace belvox {

SongListDialog::SongListDialog(SongListEditor &editor, QWidget *parent)
    : QDialog(parent), m_editor(editor),
      m_model(new ValueGridModel({QStringLiteral("歌曲所在目录"), QStringLiteral("播放时间时长")},
                                 this)),
      m_grid(new QTableView(this))
{
    setObjectName(QStringLiteral("TFormxzgqlb"));
    setWindowTitle(QStringLiteral("编辑歌曲列表"));
    setModal(true);

    // autoDefault is turned off so that Enter does not click whichever button last had the focus.
    const auto button = [this](const char *name, const char *caption) {
        auto *b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        b->setMinimumWidth(96);
        return b;
    };
    m_add = button("BitBtn1", "添加歌曲");
    m_clear = button("BitBtn2", "清除全部");
    m_remove = button("BitBtn3", "删除一首");
    m_save = button("BitBtn4", "保存列表");
    m_back = button("BitBtn5", "返回");

    ValueGridModel::setUpView(m_grid, QStringLiteral("DBGrid1"));
    m_grid->setModel(m_model);
    // The path takes the room; the length column is as wide as its text.
    m_grid->horizontalHeader()->setStretchLastSection(false);
    m_grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    m_status = new QStatusBar(this);
    m_status->setObjectName(QStringLiteral("sb1"));
    m_status->setSizeGripEnabled(false);
    auto *caption = new QLabel(QStringLiteral("总记录数："), m_status);
    caption->setObjectName(QStringLiteral("sb1Panel0"));
    m_count = new QLabel(m_status);
    m_count->setObjectName(QStringLiteral("sb1Panel1"));
    m_count->setMinimumWidth(80);
    m_busyText = new QLabel(m_status);
    m_busyText->setObjectName(QStringLiteral("busyText"));
    m_progress = new QProgressBar(m_status);
    m_progress->setObjectName(QStringLiteral("songProgress"));
    m_progress->setMaximumWidth(240);
    m_status->addWidget(caption);
    m_status->addWidget(m_count, 1);
    m_status->addPermanentWidget(m_busyText);
    m_status->addPermanentWidget(m_progress);
    m_busyText->hide();
    m_progress->hide();

    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {m_add, m_clear, m_remove, m_save, m_back})
        buttons->addWidget(b);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_status);
    resize(760, 480);

    connect(m_add, &QPushButton::clicked, &m_editor, &SongListEditor::addSongs);
    connect(m_clear, &QPushButton::clicked, &m_editor, &SongListEditor::clearAll);
    // The editor gets the iid of the grid's current row. If that key is not a number, toInt gives
    // 0.
    connect(m_remove, &QPushButton::clicked, this, [this] { m_editor.removeSong(selectedIid()); });
    connect(m_save, &QPushButton::clicked, &m_editor, &SongListEditor::save);
    // Both reject here and accept on closeRequested end in done, which closes the editor.
    connect(m_back, &QPushButton::clicked, this, &QDialog::reject);

    connect(&m_editor, &SongListEditor::songsChanged, this, &SongListDialog::showSongs);
    connect(&m_editor, &SongListEditor::countChanged, m_count, &QLabel::setText);
    connect(&m_editor, &SongListEditor::busyChanged, this, &SongListDialog::showBusy);
    connect(&m_editor, &SongListEditor::progress, this, &SongListDialog::showProgress);
    connect(&m_editor, &SongListEditor::closeRequested, this, &QDialog::accept);

    // The editor's state is read once here, because its signals only report later changes.
    showSongs();
    m_count->setText(m_editor.countText());
    // isBusy gives only a bool, so a non-empty ellipsis is passed to put the dialog into its busy
    // state without a description.
    showBusy(m_editor.isBusy() ? QStringLiteral("……") : QString());
}

void SongListDialog::showSongs()
{
    QList<ValueGridModel::Row> rows;
    rows.reserve(m_editor.songs().size());
    // Each song becomes a row keyed by its iid, holding its path and its length as formatted by
    // SqlTime::timeText.
    for (const Song &song : m_editor.songs())
        rows.append({song.iid, {song.wjpath, SqlTime::timeText(song.zsc)}});
    ValueGridModel::showRows(m_grid, std::move(rows));
}

void SongListDialog::showBusy(const QString &what)
{
    // An empty text means idle and any other text means busy. m_back is left out of the loop, so
    // the operator can always leave.
    const bool busy = !what.isEmpty();
    for (QPushButton *b : {m_add, m_clear, m_remove, m_save})
        b->setEnabled(!busy);
    m_busyText->setText(what);
    m_busyText->setVisible(busy);
    m_progress->setVisible(busy);
    // A 0..0 range makes the bar an indeterminate busy indicator until showProgress gives it a
    // real range.
    m_progress->setRange(0, 0);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void SongListDialog::showProgress(qint64 done, qint64 total)
{
    // A total of zero or less would divide by zero, so the bar stays indeterminate.
    if (total <= 0)
        return;
    m_progress->setRange(0, 1000);
    // The value is in thousandths, computed in 64 bits. For example, done 3 of total 8 gives
    // 3*1000/8 = 375. qBound keeps a done larger than total at 1000.
    m_progress->setValue(int(qBound(qint64(0), done * 1000 / total, qint64(1000))));
}

int SongListDialog::selectedIid() const
{
    return ValueGridModel::currentKey(m_grid).toInt();
}

void SongListDialog::done(int result)
{
    // "返回", the close box, Esc, or a save the operator is done with: the working list goes.
    if (!m_closed) {
        // The flag keeps a second call of done from closing the editor again.
        m_closed = true;
        m_editor.close();
    }
    QDialog::done(result);
}

} // namespace belvox
