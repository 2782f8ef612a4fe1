/*
 * Drives the song-list editor over a working list kept by the store: songs are opened or added,
 * their lengths measured by a LengthJob, and the list saved as a file together with its stored
 * rows. m_busy holds the text of the running measurement or write; adding and saving do nothing
 * while it is set. Each job is held in a unique_ptr until its finished signal, where it is
 * released and deleted later. Saving first writes a temporary file in a BackgroundTask; finishSave
 * then has the store replace the list's rows and put the file in place through a callback. close
 * and the destructor drop any running job and file.
 */
#include "SongListEditor.h"

#include "BackgroundTask.h"
#include "EditorMessages.h"
#include "SongListFile.h"
#include "media/LengthService.h"
#include "ports/Prompts.h"

#include <QFileInfo>

namespace belvox {

namespace {

// The widths of the song tables' text columns.
constexpr qsizetype MaxPathLength = 255;
// Songs whose path or file name is longer than these are skipped when added; a save target path
// longer than MaxNameLength is refused.
constexpr qsizetype MaxNameLength = 200;

QTime lengthAsTime(qint64 ms)
{
    // Whole seconds modulo a day: 90,000,000 ms is 90000 s, which gives 01:00:00; negative lengths
    // count as 0.
    return QTime(0, 0).addSecs(int((qMax<qint64>(0, ms) / 1000) % 86400));
}

int seconds(const QTime &t)
{
    // An invalid time counts as 0 seconds, so it adds nothing to a list's total.
    return t.isValid() ? t.msecsSinceStartOfDay() / 1000 : 0;
}

} // namespace

SongListEditor::SongListEditor(Deps deps, QObject *parent) : QObject(parent), m_d(std::move(deps))
{
}

SongListEditor::~SongListEditor()
{
    // The writer goes before the file its task writes into, which the task holds only as a raw
    // pointer.
    m_writing.reset();
    m_saveFile.reset();
    m_measuring.reset();
}

QString SongListEditor::songFilter()
{
    // Pairs of description and pattern separated by "|".
    return QStringLiteral("音乐格式文件|*.mp3;*.mid;*.wav;*.wma|mid (*.mid)|*.mid|wav(*.wav)|*.wav|"
                          "mp3(*.mp3)|*.mp3|wma(*.wma)|*.wma");
}

QString SongListEditor::listFilter()
{
    return QStringLiteral("列表文件qv|*.qv");
}

bool SongListEditor::isBusy() const
{
    return !m_busy.isEmpty();
}

void SongListEditor::setBusy(const QString &what)
{
    // Emits only on a change; an empty text means idle.
    if (m_busy == what)
        return;
    m_busy = what;
    emit busyChanged(what);
}

void SongListEditor::setCount(const QString &text)
{
    m_countText = text;
    emit countChanged(text);
}

void SongListEditor::reload()
{
    // On a failure the error is shown and the editor shows an empty list.
    const Result<QList<Song>> songs = m_d.store.workingList();
    if (!songs)
        showEditorError(m_d.prompts, songs.error());
    m_songs = songs.valueOr({});
    emit songsChanged();
}

bool SongListEditor::startNew()
{
    // Empty already unless an earlier run ended with the dialog open.
    const Result<void> cleared = m_d.store.clearWorkingList();
    if (!cleared)
        showEditorError(m_d.prompts, cleared.error());
    reload();
    setCount({});
    // False when the clear failed; the count and list are reset either way.
    return cleared.ok();
}

bool SongListEditor::open(const QString &name)
{
    // On a failure nothing is reloaded and no measurement starts.
    const Result<void> copied = m_d.store.openInWorking(name);
    if (!copied) {
        showEditorError(m_d.prompts, copied.error());
        return false;
    }
    reload();
    setCount(QString::number(m_songs.size()));
    QStringList paths;
    // The iids follow the same order as the paths, so result i of the job belongs to row iids[i].
    QList<int> iids;
    for (const Song &song : std::as_const(m_songs)) {
        paths.append(song.wjpath);
        iids.append(song.iid);
    }
    m_measuring = measure(paths);
    connect(m_measuring.get(), &LengthJob::finished, this, [this, iids] { storeMeasured(iids); });
    return true;
}

std::unique_ptr<LengthJob> SongListEditor::measure(const QStringList &paths)
{
    std::unique_ptr<LengthJob> job = m_d.lengths.measure(paths);
    connect(job.get(), &LengthJob::progress, this,
            [this](int measured, int total) { emit progress(measured, total); });
    setBusy(QStringLiteral("正在读取歌曲的播放时长……"));
    emit progress(0, paths.size());
    return job;
}

void SongListEditor::storeMeasured(const QList<int> &iids)
{
    // Let go of the job once its signal has returned.
    LengthJob *job = m_measuring.release();
    job->deleteLater();
    QList<std::pair<int, QTime>> lengths;
    for (int i = 0; i < iids.size(); ++i) {
        const qint64 ms = job->lengthMs(i);
        // An unreadable song keeps its row with a length of 00:00:00.
        lengths.append({iids.at(i), ms == LengthJob::Unreadable ? QTime(0, 0) : lengthAsTime(ms)});
    }
    if (const Result<void> stored = m_d.store.setWorkingLengths(lengths); !stored)
        showEditorError(m_d.prompts, stored.error());
    setBusy({});
    reload();
}

void SongListEditor::addSongs()
{
    if (isBusy())
        return;
    const QStringList files =
        m_d.prompts.chooseFiles(QStringLiteral("导入音乐窗口"), songFilter(), {}, true);
    if (files.isEmpty())
        return;
    m_measuring = measure(files);
    connect(m_measuring.get(), &LengthJob::finished, this, &SongListEditor::addMeasured);
}

void SongListEditor::addMeasured()
{
    LengthJob *job = m_measuring.release();
    job->deleteLater();
    QList<Song> added;
    int skipped = 0;
    // Unreadable files and files with too long a path or name are only counted and logged: of
    // three files with one unreadable, two are added and "1 of 3" is logged.
    for (int i = 0; i < job->count(); ++i) {
        const QString &path = job->paths().at(i);
        const QString name = QFileInfo(path).fileName();
        const qint64 ms = job->lengthMs(i);
        if (ms == LengthJob::Unreadable || path.size() > MaxPathLength ||
            name.size() > MaxNameLength) {
            ++skipped;
            continue;
        }
        added.append({0, path, name, {}, lengthAsTime(ms)});
    }
    if (skipped > 0)
        qCInfo(lcEditors) << skipped << "of" << job->count() << "files could not be added";
    setBusy({});
    const Result<void> stored = m_d.store.addToWorking(added);
    reload();
    if (!stored) {
        showEditorError(m_d.prompts, stored.error());
        return;
    }
    // The list is reloaded either way, but the count changes only when the store took the songs.
    setCount(QString::number(m_songs.size()));
}

void SongListEditor::clearAll()
{
    // Nothing is cleared unless the operator answers yes.
    if (!m_d.prompts.askYesNo(QStringLiteral("询问"), QStringLiteral("您确定要清除全部吗？")))
        return;
    const Result<void> cleared = m_d.store.clearWorkingList();
    reload();
    setCount({});
    if (!cleared)
        showEditorError(m_d.prompts, cleared.error());
}

void SongListEditor::removeSong(int iid)
{
    if (!m_d.prompts.askYesNo(QStringLiteral("询问"),
                              QStringLiteral("您确定要删除选择的一条记录吗？")))
        return;
    const Result<void> removed = m_d.store.removeFromWorking(iid);
    reload();
    setCount(QString::number(m_songs.size()));
    if (!removed)
        showEditorError(m_d.prompts, removed.error());
}

void SongListEditor::save()
{
    if (isBusy())
        return;
    const QString target = m_d.prompts.chooseSaveFile(QStringLiteral("保存歌曲列表"), listFilter(),
                                                      m_d.programFolder, QStringLiteral("qv"));
    // An empty target means the chooser was closed.
    if (target.isEmpty())
        return;
    const Result<QList<Song>> rows = m_d.store.workingList();
    if (!rows) {
        showEditorError(m_d.prompts, rows.error());
        return;
    }
    // An empty working list saves nothing and says nothing.
    if (rows->isEmpty())
        return;
    if (target.size() > MaxNameLength) {
        showEditorError(m_d.prompts,
                        QStringLiteral("歌曲列表文件的路径太长（最多 %1 个字符），请换一个短一些的"
                                       "路径：%2")
                            .arg(MaxNameLength)
                            .arg(target));
        return;
    }
    int totalSeconds = 0;
    QStringList paths;
    for (const Song &song : *rows) {
        totalSeconds += seconds(song.zsc);
        paths.append(song.wjpath);
    }
    // A time of day: a list of a day or more keeps what is left over.
    const QTime total = QTime(0, 0).addSecs(totalSeconds % 86400);

    // The editor owns the file until finishSave; the task gets only its pointer.
    m_saveFile = std::make_unique<DurableFile>(target);
    DurableFile *file = m_saveFile.get();
    m_writing = std::make_unique<BackgroundTask>(
        [file, target, paths](const WorkProgress &progress) -> Result<void> {
            // Planning and writing run in the background task; the file is only written as a
            // temporary here.
            const Result<SongListFile::WritePlan> plan = SongListFile::planWrite(target, paths);
            if (!plan)
                return Failure{plan.error()};
            return SongListFile::writeTemporary(*plan, *file, progress);
        });
    connect(m_writing.get(), &BackgroundTask::progress, this, &SongListEditor::progress);
    connect(m_writing.get(), &BackgroundTask::finished, this,
            [this, target, songs = *rows, total](const QString &error) {
                finishSave(error, target, songs, total);
            });
    setBusy(QStringLiteral("正在写入歌曲列表文件……"));
}

void SongListEditor::finishSave(const QString &error, const QString &target,
                                const QList<Song> &songs, const QTime &total)
{
    // Released and deleted later for the same reason as a finished LengthJob.
    m_writing.release()->deleteLater();
    // The file is put in place inside the transaction that stores the rows: both or neither.
    const std::unique_ptr<DurableFile> file = std::move(m_saveFile);
    setBusy({});
    // After a write error the file is dropped with the local pointer and no rows are stored.
    if (!error.isEmpty()) {
        showEditorError(m_d.prompts, error);
        return;
    }
    const Result<void> stored = m_d.store.replaceList(
        target, songs, total, [&file] { return SongListFile::putInPlace(*file); });
    if (!stored) {
        showEditorError(m_d.prompts, stored.error());
        return;
    }
    emit saved(target);
    // Asked after saved is emitted; the working list is cleared whichever answer is given.
    const bool another = m_d.prompts.askYesNo(QStringLiteral("询问"),
                                              QStringLiteral("保存成功，要继续添加歌列表吗？"));
    const Result<void> cleared = m_d.store.clearWorkingList();
    if (!another) {
        // On "no" the dialog closes and a failed clear is not shown.
        emit closeRequested();
        return;
    }
    setCount({});
    reload();
    if (!cleared)
        showEditorError(m_d.prompts, cleared.error());
}

void SongListEditor::close()
{
    // Same order as the destructor; a failed clear is only logged, yet the editor's own list is
    // emptied.
    m_writing.reset();
    m_saveFile.reset();
    m_measuring.reset();
    setBusy({});
    if (const Result<void> cleared = m_d.store.clearWorkingList(); !cleared)
        qCWarning(lcEditors).noquote() << "the working list stays:" << cleared.error();
    m_songs.clear();
    emit songsChanged();
}

} // namespace belvox
