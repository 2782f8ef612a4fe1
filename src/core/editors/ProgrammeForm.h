#pragma once

#include "store/Programme.h"

#include <QObject>
#include <QStringList>
#include <QTime>

#include <memory>
#include <optional>

namespace belvox {

class FolderLengths;
class LengthJob;
class LengthService;
class Prompts;
class SongLists;
class Timetables;

// The programme dialog "节目编辑" without its widgets: the fields of one programme, the
// choice of its source (a song or song-list file, a folder, a broadcast address, or text typed
// by hand), the duration measured from the source and the end time proposed from it, and the
// save with its checks. Lengths are measured off the window's thread; while a measurement
// runs the form takes no other source and does not save.
class ProgrammeForm : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        Timetables &timetables;
        SongLists &songLists;
        LengthService &lengths;
        Prompts &prompts;
        // Where the folder chooser opens.
        QString programFolder;
    };

    // What the dialog shows.
    struct Fields
    {
        QString name;      // Edit1, jmmc
        QTime start{0, 0}; // dtp1, kssj
        QTime end{0, 0};   // dtp2, jssj
        QString source;    // Edit2, wjpath
        QString duration;  // edit3, bfsc
        QString volume;    // Edit4, yldx; empty means 100
        QString playMode;  // ComboBox1, bffs; empty when none is selected
        QString timetable; // Edit5, sjmc
    };

    enum class SaveOutcome {
        NotSaved,        // a check failed or the database refused; nothing was written
        SavedToContinue, // saved; the form is empty for the next programme
        SavedToClose,    // saved; the dialog closes
    };

    explicit ProgrammeForm(Deps deps, QObject *parent = nullptr);
    ~ProgrammeForm() override;

    // "新增": an empty form for a new programme of a timetable.
    void beginAdding(const QString &timetable);
    // "修改": the form filled from a programme of a timetable; saving replaces that row. The
    // programme's stored end time is kept: the end is proposed again only when the duration
    // changes.
    void beginChanging(const QString &timetable, const Programme &programme);

    const Fields &fields() const { return m_fields; }
    // The play modes offered (the items of ComboBox1).
    const QStringList &playModes() const { return m_playModes; }
    bool addMode() const { return m_addMode; }
    // Whether the source is a folder chosen with "选择文件夹".
    bool folderSource() const { return m_folderSource; }
    bool isMeasuring() const;

    // The operator's own edits.
    void setName(const QString &name);
    void setStart(const QTime &start);
    void setEnd(const QTime &end);
    // Typing in the source field; a text with "://" is saved as a broadcast address.
    void setSource(const QString &source);
    void setVolume(const QString &volume);
    void setPlayMode(const QString &mode);

    // "选择歌曲": a song (measured) or a song-list file (its stored total).
    void chooseSong();
    // "选择文件夹": a folder, measured whole.
    void chooseFolder();
    // After the address picker of "选择广播网址": the chosen address, or none when it was
    // closed without one.
    void takeBroadcastAddress(const std::optional<QString> &address);
    // "重填"
    void clear();
    // "保存"
    SaveOutcome save();
    // Stops a measurement; the fields stay as they were before it.
    void cancelMeasuring();

    // The caption of the song chooser.
    static QString songChooserCaption();

signals:
    void fieldsChanged();
    void playModesChanged();
    // A measurement began: total is the number of files, 0 while it is not known yet.
    void measuringStarted();
    void measuringProgress(int measured, int total);
    void measuringFinished();
    // A programme was written.
    void saved();

private:
    void setDuration(const QString &duration);
    void setPlayModes(bool songListOrFolder);
    void songMeasured();
    void folderMeasured(qint64 totalSeconds);
    void notice(const QString &text);
    // The check that fails first, as its message; empty when the fields may be saved.
    QString firstRefusal() const;
    std::optional<double> volumeValue();

    Deps m_d;
    Fields m_fields;
    QStringList m_playModes;
    bool m_addMode = true;
    bool m_folderSource = false;
    int m_changedIid = 0;
    std::unique_ptr<LengthJob> m_songJob;
    FolderLengths *m_folder;
};

} // namespace belvox
