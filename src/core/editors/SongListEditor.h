#pragma once

#include "store/Result.h"
#include "store/SongLists.h"

#include <QObject>
#include <QString>

#include <memory>

namespace belvox {

class BackgroundTask;
class DurableFile;
class LengthJob;
class LengthService;
class Prompts;

// The song list being edited in the dialog "编辑歌曲列表": the working list (b_gqlbmx), songs
// added with their lengths, deleted, and the list saved under the path of its song-list file,
// which is also its name. Songs are measured off the window's thread and the file is written
// off it too, with progress; while that runs the list takes no other addition or save.
//
// An opened list has each song measured again (a saved list keeps only its total), so that
// the dialog shows every song's own length and a list saved again carries its true total; a
// song whose file is missing shows 00:00:00.
class SongListEditor : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        SongLists &store;
        LengthService &lengths;
        Prompts &prompts;
        QString programFolder; // where the save dialog starts
    };

    explicit SongListEditor(Deps deps, QObject *parent = nullptr);
    // Stops the work in progress (a save is then not made).
    ~SongListEditor() override;

    static QString songFilter();
    static QString listFilter();

    // "新建列表": an empty working list. false (the failure shown) when it cannot be read.
    bool startNew();
    // "打开列表": a copy of a saved list, its songs being measured. false (the failure shown)
    // when it cannot be copied.
    bool open(const QString &name);

    // The working list as last read.
    const QList<Song> &songs() const { return m_songs; }
    // The second panel of the status bar: the number of songs, or empty.
    QString countText() const { return m_countText; }
    bool isBusy() const;

    // "添加歌曲": files chosen in the file dialog, measured, added in the chosen order; a file
    // that cannot be read (or whose path is longer than the list can store) is left out.
    void addSongs();
    // "清除全部": asks, then empties the working list.
    void clearAll();
    // "删除一首": asks, then deletes the song (iid 0: nothing is selected, nothing deleted).
    void removeSong(int iid);
    // "保存列表": asks for the list's file, writes it and the list's rows, then asks whether
    // to go on with another list.
    void save();
    // The dialog closes: the work in progress stops and the working list is emptied.
    void close();

signals:
    void songsChanged();
    void countChanged(const QString &text);
    // Work that takes a while began (what says which) or ended (empty).
    void busyChanged(const QString &what);
    void progress(qint64 done, qint64 total);
    // A list was saved under this name; the page lists it.
    void saved(const QString &name);
    // The operator is done with the dialog (after a save answered No).
    void closeRequested();

private:
    void reload();
    void setCount(const QString &text);
    void setBusy(const QString &what);
    std::unique_ptr<LengthJob> measure(const QStringList &paths);
    void addMeasured();
    void storeMeasured(const QList<int> &iids);
    void finishSave(const QString &error, const QString &target, const QList<Song> &songs,
                    const QTime &total);

    Deps m_d;
    QList<Song> m_songs;
    QString m_countText;
    QString m_busy;
    std::unique_ptr<LengthJob> m_measuring;
    // The file being written lives until the task that writes it has stopped.
    std::unique_ptr<DurableFile> m_saveFile;
    std::unique_ptr<BackgroundTask> m_writing;
};

} // namespace belvox
