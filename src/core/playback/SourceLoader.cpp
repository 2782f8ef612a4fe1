#include "SourceLoader.h"

#include "PlayList.h"
#include "ports/Media.h"
#include "ports/Prompts.h"
#include "store/Dbhouse.h"
#include "store/Programme.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

Q_DECLARE_LOGGING_CATEGORY(lcPlayback)

namespace belvox {

namespace {

const QStringList &folderPatterns()
{
    static const QStringList patterns = {QStringLiteral("*.mp3"), QStringLiteral("*.wav"),
                                         QStringLiteral("*.mid")};
    return patterns;
}

bool isExistingFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

void scanInto(const QString &folder, const QStringList &filter, QStringList &found,
              QStringList *actual, QSet<QString> &visited)
{
    const QString d = SourceLoader::withTrailingSeparator(folder);
    const QDir dir(d);
    const QString canonical = dir.canonicalPath();
    if (canonical.isEmpty() || visited.contains(canonical))
        return; // missing, or a link back into a folder already scanned
    visited.insert(canonical);

    const QStringList files = dir.entryList(filter, QDir::Files | QDir::Hidden | QDir::System,
                                            QDir::Name | QDir::IgnoreCase);
    for (const QString &name : files) {
        found.append((d + name).toLower());
        if (actual)
            actual->append(d + name);
    }
    const QStringList folders =
        dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : folders) {
        if (!SourceLoader::isDotEntry(name))
            scanInto(d + name, filter, found, actual, visited);
    }
}

} // namespace

SourceLoader::SourceLoader(const QString &programFolder, PlayList &playList, Tdbhouse &db,
                           UrlPlayer &urlPlayer, Prompts &prompts, QObject *parent)
    : QObject(parent), m_programFolder(programFolder), m_playList(playList), m_db(db),
      m_urlPlayer(urlPlayer), m_prompts(prompts)
{
}

QString SourceLoader::withTrailingSeparator(const QString &folder)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

bool SourceLoader::isDotEntry(const QString &name)
{
    return name == QLatin1String(".") || name == QLatin1String("..");
}

QString SourceLoader::resolvePath(const QString &path) const
{
    if (path.isEmpty())
        return {};
    if (QDir::isAbsolutePath(path))
        return path;
    return QDir::cleanPath(QDir(m_programFolder).absoluteFilePath(path));
}

void SourceLoader::scanFolder(const QString &folder, const QString &pattern, QStringList &found,
                              QStringList *actual)
{
    QSet<QString> visited;
    scanInto(folder, QStringList{pattern}, found, actual, visited);
}

void SourceLoader::scanFolder(const QString &folder, const QString &pattern)
{
    m_lbfiles2.clear();
    scanFolder(resolvePath(folder), pattern, m_lbfiles2);
}

void SourceLoader::showPanels(bool urlPanel)
{
    if (m_urlPanelVisible == urlPanel && m_transportPanelVisible == !urlPanel)
        return;
    m_urlPanelVisible = urlPanel;
    m_transportPanelVisible = !urlPanel;
    emit panelsChanged();
}

void SourceLoader::BitBtn26Click()
{
    const QueryObject *q = m_db.qjrjmcxls;
    importSource(q->text(QStringLiteral("wjbz")), q->text(QStringLiteral("wjpath")));
}

void SourceLoader::importSource(const QString &kind, const QString &source)
{
    m_playList.clearAndSave();
    try {
        if (kind == SourceKind::File || kind == SourceKind::SongList ||
            kind == SourceKind::Folder) {
            showPanels(false);
            appendSource(kind, source);
        } else if (kind == SourceKind::Broadcast) {
            showPanels(true);
            m_urlPlayer.setUrl(source);
            m_urlPlayer.play();
        }
    } catch (...) {
        if (!m_playList.isEmpty())
            m_playList.save();
        throw;
    }
    if (!m_playList.isEmpty())
        m_playList.save();
    m_playList.setCurrentIndex(m_playList.currentIndex() + 1);
}

void SourceLoader::BitBtn6Click()
{
    QueryObject *q = m_db.qjrjm;
    if (!q->isOpen() || q->isEmpty())
        return;
    m_playList.clearAndSave();
    try {
        for (int row = 0; row < q->rowCount(); ++row) {
            const QString kind = q->valueAt(row, QStringLiteral("wjbz")).toString();
            if (kind == SourceKind::File || kind == SourceKind::SongList ||
                kind == SourceKind::Folder)
                appendSource(kind, q->valueAt(row, QStringLiteral("wjpath")).toString());
        }
    } catch (...) {
        if (!m_playList.isEmpty())
            m_playList.save();
        q->first();
        throw;
    }
    if (!m_playList.isEmpty())
        m_playList.save();
    q->first();
}

void SourceLoader::BitBtn7Click()
{
    m_playList.clearAndSave();
}

void SourceLoader::N18Click()
{
    m_playList.clearAndSave();
}

void SourceLoader::appendSource(const QString &kind, const QString &source)
{
    if (kind == SourceKind::File) {
        const QString path = resolvePath(source);
        if (isExistingFile(path))
            m_playList.append(path);
    } else if (kind == SourceKind::SongList) {
        appendSongList(source);
    } else if (kind == SourceKind::Folder) {
        appendFolder(source);
    }
}

void SourceLoader::appendSongList(const QString &name)
{
    QueryObject *q = m_db.qjy;
    q->close();
    q->setSql(QStringLiteral("select * from b_gqlbmxbak where lbmc= :lbmc order by iid "));
    q->bindText(QStringLiteral("lbmc"), name);
    q->open();
    QStringList paths;
    for (int row = 0; row < q->rowCount(); ++row) {
        const QString path = resolvePath(q->valueAt(row, QStringLiteral("wjpath")).toString());
        if (isExistingFile(path))
            paths.append(path);
    }
    q->close();
    m_playList.append(paths);
}

void SourceLoader::appendFolder(const QString &folder)
{
    const QString root = resolvePath(folder);
    if (root.isEmpty())
        return;
    QStringList paths;
    for (const QString &pattern : folderPatterns()) {
        m_lbfiles2.clear();
        QStringList actual;
        scanFolder(root, pattern, m_lbfiles2, &actual);
        for (int i = 0; i < m_lbfiles2.size(); ++i) {
            if (isExistingFile(actual.at(i)))
                paths.append(m_lbfiles2.at(i));
        }
    }
    m_playList.append(paths);
}

bool SourceLoader::addFolder(const QString &folder)
{
    const QDir dir(resolvePath(folder));
    const QStringList files = folder.isEmpty()
                                  ? QStringList()
                                  : dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (files.isEmpty()) {
        m_prompts.notice(QStringLiteral("没有播放文件存在！　　"));
        return false;
    }
    static const QStringList marks = {QStringLiteral(".mp3"), QStringLiteral(".MP3"),
                                      QStringLiteral(".wma"), QStringLiteral(".WMA"),
                                      QStringLiteral(".wav"), QStringLiteral(".WAV"),
                                      QStringLiteral(".mid"), QStringLiteral(".MID")};
    for (int i = 0; i < files.size(); ++i) {
        const QString &name = files.at(i);
        const bool audio = std::any_of(marks.begin(), marks.end(),
                                       [&](const QString &m) { return name.contains(m); });
        if (!audio)
            continue;
        m_playList.append(dir.filePath(name));
        m_playList.setCurrentIndex(i);
    }
    m_playList.save();
    return true;
}

} // namespace belvox
