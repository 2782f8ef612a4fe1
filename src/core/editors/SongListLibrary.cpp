/*
 * Carries out the song-list page's actions against the SongLists store, and every question, notice
 * and error goes through Prompts. Reading names or songs shows a failure and gives an empty list.
 * Deleting one list first moves its file into the kept-files folder, then hands that move to the
 * store with the deletion, so an undo through UndoActions can return the file. Unpacking runs at
 * most one BackgroundTask at a time, owned through m_unpacking, and reports its start, progress
 * and end through signals.
 */
#include "SongListLibrary.h"

#include "BackgroundTask.h"
#include "EditorMessages.h"
#include "SongListFile.h"
#include "UndoActions.h"
#include "common/ChooserFilters.h"
#include "ports/Prompts.h"
#include "store/SongLists.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace belvox {

SongListLibrary::SongListLibrary(SongLists &store, Prompts &prompts, QString programFolder,
                                 QObject *parent)
    : QObject(parent), m_store(store), m_prompts(prompts), m_programFolder(std::move(programFolder))
{
}

SongListLibrary::~SongListLibrary() = default;

QStringList SongListLibrary::names()
{
    const Result<QStringList> names = m_store.names();
    if (!names)
        showEditorError(m_prompts, names.error());
    return names.valueOr({});
}

QStringList SongListLibrary::songNamesOf(const QString &name)
{
    const Result<QStringList> songs = m_store.songNamesOf(name);
    if (!songs)
        showEditorError(m_prompts, songs.error());
    return songs.valueOr({});
}

bool SongListLibrary::deleteList(const QString &name)
{
    if (!m_prompts.askYesNo(QStringLiteral("询问"), QStringLiteral("您确定要删除此条记录吗？")))
        return false;
    // The file is moved aside first, so that an undo can put it back; a list whose rows stay
    // gets its file back at once.
    QList<UndoLog::KeptFile> kept;
    // The list name is used as the path of its song-list file; when no such file exists, only the
    // rows are deleted and kept stays empty.
    if (QFileInfo(name).isFile()) {
        QDir().mkpath(keptFilesFolder());
        // The time is put before the file name, down to milliseconds, so the files of two deleted
        // lists with the same file name stay apart in the folder.
        const QString aside =
            QDir(keptFilesFolder())
                .filePath(QStringLiteral("%1-%2").arg(
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")),
                    QFileInfo(name).fileName()));
        QFile file(name);
        // A failed move is shown but does not stop the deletion: the rows are still deleted, and
        // the undo entry has no kept file.
        if (!file.rename(aside)) {
            showEditorError(m_prompts,
                            QStringLiteral("无法删除歌曲列表文件“%1”：%2")
                                .arg(QDir::toNativeSeparators(name), file.errorString()));
        } else {
            kept.append({aside, name});
        }
    }
    if (const Result<void> deleted = m_store.deleteList(
            name, QStringLiteral("删除歌曲列表：%1").arg(QDir::toNativeSeparators(name)), kept);
        !deleted) {
        // The store refused the deletion, so each moved file is renamed back before the error is
        // shown.
        for (const UndoLog::KeptFile &f : std::as_const(kept))
            QFile::rename(f.kept, f.original);
        showEditorError(m_prompts, deleted.error());
        return false;
    }
    return true;
}

bool SongListLibrary::deleteAll()
{
    if (!m_prompts.askYesNo(QStringLiteral("询问"), QStringLiteral("您确定要清除全部记录吗？")))
        return false;
    if (const Result<void> deleted =
            m_store.deleteAllLists(QStringLiteral("清除全部歌曲列表(文件仍在原处)"));
        !deleted) {
        showEditorError(m_prompts, deleted.error());
        return false;
    }
    return true;
}

QString SongListLibrary::keptFilesFolder() const
{
    return QDir(m_programFolder).filePath(QStringLiteral("dat/undo"));
}

QList<UndoLog::Entry> SongListLibrary::undoEntries()
{
    return UndoActions::entries(m_store.undoLog(), UndoLog::Page::SongLists, m_prompts);
}

bool SongListLibrary::undo(int entryIid)
{
    return UndoActions::undo(m_store.undoLog(), UndoLog::Page::SongLists, entryIid, m_prompts)
        .has_value();
}

void SongListLibrary::unpack()
{
    // A second unpack while one is running is ignored; m_unpacking is emptied again when the task
    // finishes.
    if (m_unpacking)
        return;
    // Only one file may be chosen; value(0) gives an empty string when the dialog is cancelled,
    // and that ends the unpack here.
    const QString source = m_prompts
                               .chooseFiles(QStringLiteral("解压文件"), soundOrSongListFilter(),
                                            m_programFolder, false)
                               .value(0);
    if (source.isEmpty())
        return;
    const QString folder = m_prompts.chooseFolder(QStringLiteral("选择解压到的文件夹"));
    if (folder.isEmpty())
        return;
    // The count is written on the worker thread and read in the finished handler on this object's
    // thread, so it is atomic. Both lambdas hold the shared pointer, which keeps the count alive
    // until the last of them is gone.
    auto written = std::make_shared<std::atomic<int>>(0);
    m_unpacking = std::make_unique<BackgroundTask>(
        [source, folder, written](const WorkProgress &progress) -> Result<void> {
            // The plan is made before anything is written, so a file that cannot be unpacked fails
            // here and nothing reaches the folder.
            const Result<SongListFile::UnpackPlan> plan = SongListFile::planUnpack(source, folder);
            if (!plan)
                return Failure{plan.error()};
            const Result<int> count = SongListFile::unpack(*plan, progress);
            if (!count)
                return Failure{count.error()};
            *written = *count;
            return {};
        });
    connect(m_unpacking.get(), &BackgroundTask::progress, this, &SongListLibrary::unpackProgress);
    connect(m_unpacking.get(), &BackgroundTask::finished, this,
            [this, folder, written](const QString &error) {
                // Ownership is released and deletion deferred because this handler runs inside the
                // task's own finished signal. Emptying m_unpacking also lets the next unpack
                // start.
                m_unpacking.release()->deleteLater();
                emit unpackFinished();
                if (!error.isEmpty()) {
                    showEditorError(m_prompts, error);
                    return;
                }
                m_prompts.notice(QStringLiteral("解压完成：%1 首歌曲已写入文件夹“%2”。")
                                     .arg(written->load())
                                     .arg(QDir::toNativeSeparators(folder)));
            });
    emit unpackStarted();
}

} // namespace belvox
