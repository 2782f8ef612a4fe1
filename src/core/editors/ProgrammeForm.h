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
class Settings;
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
        // Where the choosers opened last ([Folders] of the settings file); none: the program
        // folder every time.
        Settings *settings = nullptr;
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

    // "新增": an empty form for a new programme of a timetable; its start is the end of the
    // previous programme (the timetable's last one), on the next whole minute.
    void beginAdding(const QString &timetable, const std::optional<Programme> &previous = {});
    // "复制": a new programme with the source, duration, volume and play mode of another, a
    // name of its own (the name and a number) and a window of the same length, starting at the
    // end of the programme copied; taken names are those of the timetable.
    void beginCopying(const QString &timetable, const Programme &programme,
                      const QStringList &takenNames);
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
    // "选择歌曲列表": a stored song list chosen by name.
    void chooseSongList();
    // "保存"
    SaveOutcome save();
    // "批量添加": the form's programme at each start time of a list ("07:50, 08:40, 09:35"),
    // named with a number after the name, with a window of the form's length; checked as one
    // save and written in one transaction. True when written.
    bool saveAtTimes(const QString &times);
    // The start times of such a list; nullopt (and the text that is no time) when one is none.
    static std::optional<QList<QTime>> readTimes(const QString &times, QString *bad = nullptr);
    // The first start proposed after a programme: its end, or the next whole minute after it.
    static QTime startAfter(const Programme &previous);
    // The programme as the form would save it.
    Programme programme() const;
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
    // The checks of the window and the volume of one programme; empty when it may be saved.
    static QString windowRefusal(const QTime &start, const QTime &end, const QString &duration);
    std::optional<double> volumeValue();
    // The questions before a save of these programmes: a silent volume, windows overlapping
    // other programmes of the timetable, names taken (replaced). False: not saved.
    bool confirmSaving(const QList<Programme> &programmes, bool replaceByName);
    bool refuseTooLong();
    void rememberFolder(QString Settings::*which, const QString &folder);
    QString startFolder(QString Settings::*which) const;
    // The window the operator set: the end follows a new start while it is the end proposed.
    QTime proposedEndFor(const QTime &start) const;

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
