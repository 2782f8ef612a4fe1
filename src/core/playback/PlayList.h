#pragma once

#include <QObject>
#include <QStringList>

namespace belvox {

// The main window's play list: full paths of audio files with one current item (-1 = none),
// mirrored into the play-list file "zorev.dll" (UTF-8, one path per line, CR LF line ends).
class PlayList : public QObject
{
    Q_OBJECT
public:
    explicit PlayList(const QString &filePath, QObject *parent = nullptr);

    // "zorev.dll" in the program folder.
    static QString defaultFilePath(const QString &programFolder);

    QString filePath() const { return m_filePath; }
    const QStringList &items() const { return m_items; }
    int count() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    QString at(int index) const { return m_items.value(index); }
    int currentIndex() const { return m_current; }
    // The current item's path; empty when nothing is current.
    QString currentItem() const { return m_items.value(m_current); }
    // -1, or an index past the end, leaves nothing current.
    void setCurrentIndex(int index);

    // Changes in memory; call save() to mirror them into the file.
    void append(const QString &path);
    void append(const QStringList &paths);
    // Removing the current item leaves nothing current; removing an item before it keeps the
    // same item current.
    void removeAt(int index);
    void clear();

    // Writes the whole list to the file; false (a warning, writeFailed()) when it cannot be
    // written.
    bool save();
    // Empties the list and writes the empty file.
    bool clearAndSave();
    // Reads the file (errors ignored); the first item becomes current when there is one.
    void load();

    // The text of the file for a list: each path followed by CR LF, UTF-8.
    static QByteArray fileText(const QStringList &paths);
    // The paths held by a file text (CR LF, LF or CR line ends, an optional UTF-8 mark).
    static QStringList parseFileText(const QByteArray &text);

signals:
    void itemsChanged();
    void currentIndexChanged(int index);
    // The file could not be written; the list in memory is unchanged.
    void writeFailed(const QString &message);

private:
    QString m_filePath;
    QStringList m_items;
    int m_current = -1;
};

} // namespace belvox
