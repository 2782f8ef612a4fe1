#pragma once

#include "Database.h"
#include "Result.h"
#include "common/VolumeScale.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QTime>

namespace belvox {

// The system settings and two pieces of day-to-day state, from the ini file "belvox.ini" in the
// program folder, section "[Judge]" (found in any letter case), as typed values. Read when the
// object is made; written only by save(), which rewrites the nine keys in place and leaves
// the file's other lines as they were. A value that was not changed is written back exactly
// as it was read, so that a file stays byte for byte the same when nothing changed.
//
//     Settings settings(Settings::iniPath(folder));
//     settings.shutdownAfterDay = true;
//     if (Result<void> saved = settings.save(); !saved)
//         report(saved.error());
class Settings
{
public:
    explicit Settings(const QString &iniPath);
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    // "belvox.ini" in the program folder.
    static QString iniPath(const QString &programFolder);
    QString path() const { return m_path; }

    // Reads the file again; absent keys and a missing file give the defaults.
    void load();
    // Writes the nine keys. A file that could not be read as text is first kept beside it as
    // "belvox.ini.bad". On failure the values stay in memory for the next save.
    Result<void> save();

    // Set when the file was not readable text (it was read as far as it went, and is kept as
    // "belvox.ini.bad" at the first save); the operator should be told.
    QString loadProblem() const { return m_problem; }
    // Set when the file holds a database password and others could read it (its group or
    // other bits were set): a warning for the log and the window, in Chinese. load() takes the
    // rights of the others away at once when it can, and save() writes such a file for its
    // owner alone from then on.
    QString secretWarning() const { return m_secretWarning; }

    // The text a key had in the file, for a message about a value that does not read.
    QString storedText(const QString &key) const { return m_stored.value(key); }

    // strrqr: the day today's schedule was last built. Null when the file has none, or text
    // that does not read as a date (neverBuilt() tells the two apart).
    QDate lastBuilt;
    // Whether the file names no day at all (an empty strrqr: a first start).
    bool neverBuilt() const;
    // strposr: where the main volume slider stands, 0..169.
    int mainVolume = VolumeScale::DefaultPosition;
    // strposr2: the volume the program starts with, 0..169.
    int startVolume = VolumeScale::DefaultPosition;
    // strstart: the program starts with the desktop session.
    bool autostart = false;
    // strmin: the main window hides itself a second after the start.
    bool startHidden = false;
    // stroff: the computer is shut down at offTime.
    bool timedShutdown = false;
    // strover: the computer is shut down after the day's last programme.
    bool shutdownAfterDay = false;
    // strvolue: the start volume of the settings page is in use.
    bool presetStartVolume = false;
    // strofftime: the time of the timed shutdown; invalid when the file's text is not a time.
    QTime offTime{20, 0, 0};

    // [Database]: driver (QSQLITE, the default, or QPSQL), and for a server host, port, name,
    // user and password. Read only; saving leaves the section as it is.
    DatabaseConfig database;

    // [Audio] sink: where sound goes, as gst-launch-1.0 reads a description; empty for the
    // automatic output. The command line's --audio-sink is kept here, so that a start by the
    // desktop session plays where the operator's start did.
    QString audioSink;
    // [Logs] keepDays: how many days the as-run logs are kept, today's included; older ones
    // are removed by the program. 0 keeps them all. Read only.
    static constexpr int DefaultKeepLogDays = 400;
    int keepLogDays = DefaultKeepLogDays;
    // [Window] todaySplit: the heights of today's grid and of the play list, as the operator
    // left them; empty until he moves the divider.
    QList<int> todaySplit;
    // [Folders] song, source: where the programme dialog's file chooser and folder chooser
    // open, the folder last chosen in each; empty until one was chosen.
    QString songFolder;
    QString sourceFolder;

    // [Console]: the web console. Off by default; plain HTTP only on 127.0.0.1, otherwise
    // HTTPS with the certificate and key named here (empty: a self-signed pair made in the
    // program folder at the first start). siteName and url are what a district's console shows
    // of this site; sessionMinutes is the idle time after which a login ends.
    struct Console
    {
        bool enabled = false;
        QString address = QStringLiteral("127.0.0.1");
        int port = 8443;
        bool plainHttp = false;
        QString certificate;
        QString key;
        int sessionMinutes = 30;
        int maxConnections = 400;
        int maxConnectionsPerAddress = 64;
        QString siteName;
        QString url;
        bool operator==(const Console &) const = default;
    } console;
    // [Emergency]: the lockdown's message and the all-clear's, each a sound file or else a text
    // spoken in Mandarin; how often the message is played again; the level of both; and the
    // shared secret of signed calls (empty: signed calls are refused). Read only.
    struct Emergency
    {
        QString messageFile;
        QString messageText = QStringLiteral(
            "紧急广播：现在进入紧急状态。请所有人立即留在室内，关好门窗，保持安静，等待解除通知。");
        QString allClearFile;
        QString allClearText = QStringLiteral("紧急状态解除。请按照老师的安排，恢复正常活动。");
        int repeatMinutes = 5;
        int volumePercent = 100;
        QString callSecret;
    } emergency;
    // [District] sites: the site databases a district's console lists, comma-separated;
    // empty: every database on the server that its role may open and that holds a site.
    QStringList districtSites;

    // The texts as they are written: dates "yyyy-MM-dd", times "H:mm:ss".
    static QString dateText(const QDate &day);
    static QString timeText(const QTime &time);

private:
    // The text to write for a key: the text as read while the value is unchanged.
    QString textFor(const QString &key, const QString &text, bool unchanged) const;
    void rememberAsRead();
    void checkSecretIsPrivate();

    // The values as last read or written, to tell which ones changed.
    struct Values
    {
        QDate lastBuilt;
        int mainVolume = 0;
        int startVolume = 0;
        bool autostart = false;
        bool startHidden = false;
        bool timedShutdown = false;
        bool shutdownAfterDay = false;
        bool presetStartVolume = false;
        QTime offTime;
        QString audioSink;
        QList<int> todaySplit;
        Console console;
        QString songFolder;
        QString sourceFolder;
    } m_asRead;

    QString m_path;
    QString m_problem;
    QString m_secretWarning;
    QHash<QString, QString> m_stored;
    bool m_keepBadCopy = false;
};

} // namespace belvox
