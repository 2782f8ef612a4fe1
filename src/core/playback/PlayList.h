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

    QString filePath() const { return m_filePath; }
    const QStringList &items() const { return m_items; }
    int count() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    QString at(int index) const { return m_items.value(index); }
    int currentIndex() const { return m_current; }
    // -1, or an index past the end, leaves nothing current.
    void setCurrentIndex(int index);

    // Changes in memory; call save() to mirror them into the file.
    void append(const QString &path);
    void append(const QStringList &paths);
    void removeAt(int index);
    void clear();

    // Writes the whole list to the file; false (and a warning) when it cannot be written.
    bool save();
    // Empties the list and writes the empty file.
    bool clearAndSave();
    // Reads the file (errors ignored); the first item becomes current when there is one.
    void load();

signals:
    void itemsChanged();
    void currentIndexChanged(int index);

private:
    QString m_filePath;
    QStringList m_items;
    int m_current = -1;
};

} // namespace belvox
