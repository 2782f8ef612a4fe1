/*
 * Keeps the play list in memory as a string list with one current index, and writes it to its file
 * only when save() is called. load() replaces the list as a whole from that file. Each change
 * emits itemsChanged, and currentIndexChanged when the index moves, so views follow without
 * polling. fileText and parseFileText are the two directions of the file format.
 */
#include "PlayList.h"

#include "store/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPlayback, "belvox.playback")

namespace belvox {

PlayList::PlayList(const QString &filePath, QObject *parent) : QObject(parent), m_filePath(filePath)
{
}

QString PlayList::defaultFilePath(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("zorev.dll"));
}

void PlayList::setCurrentIndex(int index)
{
    // Any index out of range, including count(), is folded to -1, so "nothing current" has one
    // value; no signal is sent when the index is unchanged.
    if (index < 0 || index >= m_items.size())
        index = -1;
    if (index == m_current)
        return;
    m_current = index;
    emit currentIndexChanged(m_current);
}

void PlayList::append(const QString &path)
{
    m_items.append(path);
    emit itemsChanged();
}

void PlayList::append(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    m_items.append(paths);
    emit itemsChanged();
}

void PlayList::removeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    m_items.removeAt(index);
    // For example, with item 3 current: removing 1 makes it 2 (the same path stays current),
    // removing 3 gives -1, and removing 5 leaves 3.
    int current = m_current;
    if (index == current)
        current = -1;
    else if (index < current)
        --current;
    // itemsChanged goes out before currentIndexChanged, so a listener to the index already sees
    // the shorter list.
    emit itemsChanged();
    if (current != m_current) {
        m_current = current;
        emit currentIndexChanged(m_current);
    }
}

void PlayList::clear()
{
    const bool hadItems = !m_items.isEmpty();
    m_items.clear();
    if (hadItems)
        emit itemsChanged();
    // This signals only when something was current.
    setCurrentIndex(-1);
}

QByteArray PlayList::fileText(const QStringList &paths)
{
    QByteArray text;
    for (const QString &p : paths) {
        text += p.toUtf8();
        text += "\r\n";
    }
    return text;
}

QStringList PlayList::parseFileText(const QByteArray &raw)
{
    QByteArray bytes = raw;
    // The UTF-8 mark is dropped so that the first path does not begin with U+FEFF.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.isEmpty())
        return {};
    // Only one final line end is dropped: "a\r\nb\r\n" gives ["a","b"], while "a\n\n" gives
    // ["a",""], so blank lines survive as empty paths.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

bool PlayList::save()
{
    // Replaced as a whole, like the settings file: a symbolic link at the name is replaced by
    // a regular file, never written through to whatever it points at.
    const Result<void> written = writeFileDurably(m_filePath, fileText(m_items));
    if (written)
        return true;
    const QString message = QStringLiteral("cannot write the play list: %1").arg(written.error());
    qCWarning(lcPlayback).noquote() << message;
    emit writeFailed(message);
    return false;
}

bool PlayList::clearAndSave()
{
    clear();
    return save();
}

void PlayList::load()
{
    QFile file(m_filePath);
    QStringList items;
    if (file.open(QIODevice::ReadOnly))
        items = parseFileText(file.readAll());
    else
        qCDebug(lcPlayback) << "no play list read from" << m_filePath << file.errorString();
    m_items = items;
    // Both signals go out even when nothing changed; a file that cannot be opened leaves an empty
    // list with nothing current.
    m_current = m_items.isEmpty() ? -1 : 0;
    emit itemsChanged();
    emit currentIndexChanged(m_current);
}

} // namespace belvox
