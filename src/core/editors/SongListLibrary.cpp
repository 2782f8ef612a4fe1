#include "SongListLibrary.h"

#include "BackgroundTask.h"
#include "EditorMessages.h"
#include "SongListFile.h"
#include "common/ChooserFilters.h"
#include "ports/Prompts.h"
#include "store/SongLists.h"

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
    // The rows first: a list whose rows stay keeps its file.
    if (const Result<void> deleted = m_store.deleteList(name); !deleted) {
        showEditorError(m_prompts, deleted.error());
        return false;
    }
    QFile file(name);
    if (QFileInfo(name).isFile() && !file.remove()) {
        showEditorError(m_prompts, QStringLiteral("无法删除歌曲列表文件“%1”：%2")
                                       .arg(QDir::toNativeSeparators(name), file.errorString()));
    }
    return true;
}

bool SongListLibrary::deleteAll()
{
    if (!m_prompts.askYesNo(QStringLiteral("询问"), QStringLiteral("您确定要清除全部记录吗？")))
        return false;
    if (const Result<void> deleted = m_store.deleteAllLists(); !deleted) {
        showEditorError(m_prompts, deleted.error());
        return false;
    }
    return true;
}

void SongListLibrary::unpack()
{
    if (m_unpacking)
        return;
    const QString source = m_prompts
                               .chooseFiles(QStringLiteral("解压文件"), soundOrSongListFilter(),
                                            m_programFolder, false)
                               .value(0);
    if (source.isEmpty())
        return;
    const QString folder = m_prompts.chooseFolder(QStringLiteral("选择解压到的文件夹"));
    if (folder.isEmpty())
        return;
    auto written = std::make_shared<std::atomic<int>>(0);
    m_unpacking = std::make_unique<BackgroundTask>(
        [source, folder, written](const WorkProgress &progress) -> Result<void> {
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
