/*
 * Reads the program's ini file into typed public fields and writes it back, changing no more of
 * the file than it must. load() reads every value with its own fallback, keeps the raw text of the
 * nine [Judge] keys in m_stored, and keeps a snapshot of the typed values in m_asRead. save()
 * reads the file again and writes all nine [Judge] keys. Each key that was not changed gets back
 * its text as read, and the other sections are written only where a field differs from the
 * snapshot. m_stored and m_asRead are refreshed only after the file is saved.
 * checkSecretIsPrivate() runs at the end of load() and takes away the read rights of others on a
 * file that holds a database password.
 */
#include "Settings.h"

#include "DurableFile.h"
#include "IniFile.h"
#include "SqlTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace belvox {

namespace {

// The one section that save() always rewrites; the other sections are written only when one of
// their values has changed since the last load or save.
const QString kSection = QStringLiteral("Judge");
const QString kDatabaseSection = QStringLiteral("Database");
const QString kAudioSection = QStringLiteral("Audio");
const QString kWindowSection = QStringLiteral("Window");
const QString kFoldersSection = QStringLiteral("Folders");
const QString kSongFolder = QStringLiteral("song");
const QString kSourceFolder = QStringLiteral("source");
const QString kSink = QStringLiteral("sink");
const QString kConsoleSection = QStringLiteral("Console");
const QString kDistrictSection = QStringLiteral("District");
const QString kTodaySplit = QStringLiteral("todaySplit");
const QString kLogsSection = QStringLiteral("Logs");
const QString kKeepDays = QStringLiteral("keepDays");

// The nine keys of [Judge], used as they stand; load() keeps the text of each one that is present
// in m_stored, and save() writes all nine.
const QString kLastBuilt = QStringLiteral("strrqr");
const QString kMainVolume = QStringLiteral("strposr");
const QString kStartVolume = QStringLiteral("strposr2");
const QString kAutostart = QStringLiteral("strstart");
const QString kStartHidden = QStringLiteral("strmin");
const QString kTimedShutdown = QStringLiteral("stroff");
const QString kShutdownAfterDay = QStringLiteral("strover");
const QString kPresetStartVolume = QStringLiteral("strvolue");
const QString kOffTime = QStringLiteral("strofftime");

QDate readDate(const QString &text)
{
    // Blanks around the text are allowed; empty or unreadable text gives a null QDate, which
    // neverBuilt() tells apart by looking at the stored text.
    return QDate::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd"));
}

// A number out of range is taken to the nearest end; only what is no number at all gives the
// fallback.
int readPosition(const QString &text, int fallback)
{
    bool ok = false;
    // toLongLong rather than toInt, so that a number too big for int still counts as a number and
    // is clamped: "99999999999" gives VolumeScale::MaxPosition, "-5" gives 0, and "abc" or "" give
    // the fallback.
    const qlonglong position = text.trimmed().toLongLong(&ok);
    if (!ok)
        return fallback;
    return int(std::clamp<qlonglong>(position, 0, VolumeScale::MaxPosition));
}

QList<int> readSizes(const QString &text)
{
    QList<int> sizes;
    // All or nothing: "300, 200" gives [300, 200], but "300,x" or "300,-1" give an empty list,
    // which stands for no saved split; empty parts such as ",," are skipped.
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int size = part.trimmed().toInt(&ok);
        if (!ok || size < 0)
            return {};
        sizes.append(size);
    }
    return sizes;
}

QString sizesText(const QList<int> &sizes)
{
    QStringList parts;
    for (const int size : sizes)
        parts << QString::number(size);
    return parts.join(QLatin1Char(','));
}

bool readFlag(const QString &text)
{
    // Only "1" (blanks aside) is on; "true", "yes" and "2" all read as off, and flagText() writes
    // "1" or "0".
    return text.trimmed() == QLatin1String("1");
}

QString flagText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

// The object holds the file's values as soon as it is made; save() writes to the same path.
Settings::Settings(const QString &iniPath) : m_path(iniPath)
{
    load();
}

QString Settings::iniPath(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("belvox.ini"));
}

QString Settings::dateText(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

QString Settings::timeText(const QTime &time)
{
    // Hour without a leading zero, so QTime(8, 5, 0) is written as "8:05:00".
    return time.toString(QStringLiteral("H:mm:ss"));
}

void Settings::load()
{
    IniFile ini;
    QString error;
    // A failed read is only logged; every value below then takes its fallback for whatever the ini
    // object does not hold.
    if (!ini.load(m_path, &error))
        qCWarning(lcStore).noquote() << "cannot read the settings, using the defaults:" << error;
    m_problem.clear();
    m_keepBadCopy = false;
    // A file that reads only in part is flagged here and copied to "<name>.bad" by the next save()
    // before that save rewrites it.
    if (!ini.problem().isEmpty()) {
        m_problem = QStringLiteral("%1: %2; read as far as it goes, and kept as %3 when the "
                                   "settings are next saved")
                        .arg(QDir::toNativeSeparators(m_path), ini.problem(),
                             QFileInfo(m_path).fileName() + QStringLiteral(".bad"));
        m_keepBadCopy = true;
    }

    // Cleared first so that a key removed from the file since the last load no longer counts as
    // present for textFor() or neverBuilt().
    m_stored.clear();
    for (const QString &key : {kLastBuilt, kMainVolume, kStartVolume, kAutostart, kStartHidden,
                               kTimedShutdown, kShutdownAfterDay, kPresetStartVolume, kOffTime}) {
        if (ini.contains(kSection, key))
            m_stored.insert(key, ini.value(kSection, key));
    }
    lastBuilt = readDate(m_stored.value(kLastBuilt));
    mainVolume = readPosition(m_stored.value(kMainVolume), VolumeScale::DefaultPosition);
    startVolume = readPosition(m_stored.value(kStartVolume), VolumeScale::DefaultPosition);
    autostart = readFlag(m_stored.value(kAutostart));
    startHidden = readFlag(m_stored.value(kStartHidden));
    timedShutdown = readFlag(m_stored.value(kTimedShutdown));
    shutdownAfterDay = readFlag(m_stored.value(kShutdownAfterDay));
    presetStartVolume = readFlag(m_stored.value(kPresetStartVolume));
    // An absent key gives 20:00:00, but a key that is present and does not read as a time keeps
    // whatever SqlTime::toTime gives, so that the operator can be told.
    offTime =
        m_stored.contains(kOffTime) ? SqlTime::toTime(m_stored.value(kOffTime)) : QTime(20, 0, 0);

    // Only the nine [Judge] values are snapshotted by this call; the values of the other sections
    // are snapshotted one by one just below.
    rememberAsRead();

    audioSink = ini.value(kAudioSection, kSink).trimmed();
    todaySplit = readSizes(ini.value(kWindowSection, kTodaySplit));
    songFolder = ini.value(kFoldersSection, kSongFolder);
    sourceFolder = ini.value(kFoldersSection, kSourceFolder);
    m_asRead.audioSink = audioSink;
    m_asRead.todaySplit = todaySplit;
    m_asRead.songFolder = songFolder;
    m_asRead.sourceFolder = sourceFolder;

    keepLogDays = DefaultKeepLogDays;
    // A blank value keeps the default; 0 is accepted and keeps every log; a negative or
    // non-numeric value is logged and falls back to DefaultKeepLogDays.
    if (const QString keep = ini.value(kLogsSection, kKeepDays).trimmed(); !keep.isEmpty()) {
        bool ok = false;
        const int days = keep.toInt(&ok);
        if (ok && days >= 0)
            keepLogDays = days;
        else
            qCWarning(lcStore).noquote()
                << "[Logs] keepDays is not a number of days:" << keep << "- the as-run logs are "
                << "kept for" << DefaultKeepLogDays << "days";
    }

    // Reset to the struct's defaults, so each consoleNumber fallback is that default: port "70000"
    // or "x" leaves 8443.
    console = Console();
    const auto consoleValue = [&ini](const char *key) {
        return ini.value(kConsoleSection, QLatin1String(key)).trimmed();
    };
    const auto consoleNumber = [&consoleValue](const char *key, int fallback, int low, int high) {
        bool ok = false;
        const int n = consoleValue(key).toInt(&ok);
        return ok && n >= low && n <= high ? n : fallback;
    };
    console.enabled = readFlag(consoleValue("enabled"));
    if (const QString address = consoleValue("address"); !address.isEmpty())
        console.address = address;
    console.port = consoleNumber("port", console.port, 1, 65535);
    console.plainHttp = readFlag(consoleValue("plainHttp"));
    console.certificate = consoleValue("certificate");
    console.key = consoleValue("key");
    console.sessionMinutes = consoleNumber("sessionMinutes", console.sessionMinutes, 1, 24 * 60);
    console.maxConnections = consoleNumber("maxConnections", console.maxConnections, 1, 10000);
    console.maxConnectionsPerAddress =
        consoleNumber("maxConnectionsPerAddress", console.maxConnectionsPerAddress, 1, 10000);
    console.siteName = consoleValue("siteName");
    console.url = consoleValue("url");
    m_asRead.console = console;
    // The two texts keep their built-in defaults when blank; repeatMinutes must be 1..120 and
    // volume 1..100, or the defaults stay.
    emergency = Emergency();
    const auto emergencyValue = [&ini](const char *key) {
        return ini.value(QStringLiteral("Emergency"), QLatin1String(key));
    };
    emergency.messageFile = emergencyValue("message").trimmed();
    if (const QString text = emergencyValue("messageText").trimmed(); !text.isEmpty())
        emergency.messageText = text;
    emergency.allClearFile = emergencyValue("allClear").trimmed();
    if (const QString text = emergencyValue("allClearText").trimmed(); !text.isEmpty())
        emergency.allClearText = text;
    {
        bool ok = false;
        const int minutes = emergencyValue("repeatMinutes").trimmed().toInt(&ok);
        if (ok && minutes >= 1 && minutes <= 120)
            emergency.repeatMinutes = minutes;
        const int volume = emergencyValue("volume").trimmed().toInt(&ok);
        if (ok && volume >= 1 && volume <= 100)
            emergency.volumePercent = volume;
    }
    // The secret as written, blanks and all: it is compared byte for byte by the caller too.
    emergency.callSecret = emergencyValue("callSecret");
    // Each part is trimmed after the split, so "a, b" gives "a" and "b".
    districtSites.clear();
    for (const QString &site : ini.value(kDistrictSection, QStringLiteral("sites"))
                                   .split(QLatin1Char(','), Qt::SkipEmptyParts))
        districtSites << site.trimmed();

    // The driver falls back to DatabaseConfig's own default; the password is the only value not
    // trimmed.
    database = DatabaseConfig();
    const auto databaseValue = [&ini](const char *key, const QString &fallback) {
        return ini.value(kDatabaseSection, QLatin1String(key), fallback);
    };
    database.driver = databaseValue("driver", database.driver).trimmed();
    database.host = databaseValue("host", {}).trimmed();
    database.name = databaseValue("name", {}).trimmed();
    database.user = databaseValue("user", {}).trimmed();
    database.password = databaseValue("password", {});
    const QString port = databaseValue("port", {}).trimmed();
    // A port that is not a number or lies outside 1..65535 becomes 0, which is not the same as
    // leaving the default.
    if (!port.isEmpty()) {
        bool ok = false;
        const int number = port.toInt(&ok);
        database.port = ok && number > 0 && number <= 65535 ? number : 0;
    }
    // Runs after the password is known, since the check applies only when one is set.
    checkSecretIsPrivate();
}

void Settings::checkSecretIsPrivate()
{
    m_secretWarning.clear();
    // Returns early when there is no password, when stat fails, or when no group or other bit is
    // set; for mode 0644, st_mode & 077 is 044, so the rights are taken away.
    struct stat st = {};
    const QByteArray path = QFile::encodeName(m_path);
    if (database.password.isEmpty() || ::stat(path.constData(), &st) != 0 ||
        (st.st_mode & 077) == 0)
        return;
    const QString shown = QDir::toNativeSeparators(m_path);
    // The mode as shown to the operator in octal, e.g. "644"; the & 0777 drops the file-type bits
    // of st_mode.
    const QString mode = QString::number(st.st_mode & 0777, 8);
    // Only the owner may read a password: taken away from the others at once.
    if (::chmod(path.constData(), st.st_mode & 0700) == 0) {
        m_secretWarning =
            QStringLiteral("设置文件 %1 中有数据库密码，但其他用户也能读取它（权限 %2）；"
                           "已改为只有文件所有者可以读写（600），请检查密码是否已泄露")
                .arg(shown, mode);
    } else {
        m_secretWarning =
            QStringLiteral("设置文件 %1 中有数据库密码，但其他用户也能读取它（权限 %2），"
                           "而且无法更改（%3）；请让管理员执行 chmod 600 %1")
                .arg(shown, mode, QString::fromLocal8Bit(std::strerror(errno)));
    }
    qCWarning(lcStore).noquote() << m_secretWarning;
}

void Settings::rememberAsRead()
{
    m_asRead.lastBuilt = lastBuilt;
    m_asRead.mainVolume = mainVolume;
    m_asRead.startVolume = startVolume;
    m_asRead.autostart = autostart;
    m_asRead.startHidden = startHidden;
    m_asRead.timedShutdown = timedShutdown;
    m_asRead.shutdownAfterDay = shutdownAfterDay;
    m_asRead.presetStartVolume = presetStartVolume;
    m_asRead.offTime = offTime;
}

bool Settings::neverBuilt() const
{
    // True only for a blank or absent key; text that is there but does not read as a date gives a
    // null lastBuilt yet returns false here.
    return lastBuilt.isNull() && m_stored.value(kLastBuilt).trimmed().isEmpty();
}

QString Settings::textFor(const QString &key, const QString &text, bool unchanged) const
{
    // Example: the file holds strposr " 042", which reads as 42; while mainVolume is still 42, "
    // 042" is written back unchanged. A key that was absent gets the freshly formatted text.
    const auto stored = m_stored.constFind(key);
    return stored != m_stored.constEnd() && unchanged ? *stored : text;
}

Result<void> Settings::save()
{
    IniFile ini;
    QString error;
    // The file is read again, not taken from load(), so that lines changed by others since then
    // are kept; a file that cannot be read fails the save with nothing written.
    if (!ini.load(m_path, &error))
        return Failure{error};
    // The flag is cleared only after the copy is written, so a failed copy fails this save, and
    // the next save tries the copy again.
    if (m_keepBadCopy) {
        QFile original(m_path);
        QByteArray bytes;
        if (original.open(QIODevice::ReadOnly))
            bytes = original.readAll();
        if (Result<void> kept = writeFileDurably(m_path + QStringLiteral(".bad"), bytes,
                                                 !database.password.isEmpty());
            !kept)
            return kept;
        m_keepBadCopy = false;
    }

    // All nine keys are written even when absent from the file, so after the first save the
    // section always holds them.
    const QList<std::pair<QString, QString>> values = {
        {kLastBuilt, textFor(kLastBuilt, dateText(lastBuilt), m_asRead.lastBuilt == lastBuilt)},
        {kMainVolume,
         textFor(kMainVolume, QString::number(mainVolume), m_asRead.mainVolume == mainVolume)},
        {kStartVolume,
         textFor(kStartVolume, QString::number(startVolume), m_asRead.startVolume == startVolume)},
        {kAutostart, textFor(kAutostart, flagText(autostart), m_asRead.autostart == autostart)},
        {kStartHidden,
         textFor(kStartHidden, flagText(startHidden), m_asRead.startHidden == startHidden)},
        {kTimedShutdown,
         textFor(kTimedShutdown, flagText(timedShutdown), m_asRead.timedShutdown == timedShutdown)},
        {kShutdownAfterDay, textFor(kShutdownAfterDay, flagText(shutdownAfterDay),
                                    m_asRead.shutdownAfterDay == shutdownAfterDay)},
        {kPresetStartVolume, textFor(kPresetStartVolume, flagText(presetStartVolume),
                                     m_asRead.presetStartVolume == presetStartVolume)},
        {kOffTime, textFor(kOffTime, timeText(offTime), m_asRead.offTime == offTime)},
    };
    for (const auto &[key, text] : values)
        ini.setValue(kSection, key, text, IniFile::NewSection::AtStart);
    // Sections of their own, written once they hold something.
    if (audioSink != m_asRead.audioSink)
        ini.setValue(kAudioSection, kSink, audioSink);
    if (todaySplit != m_asRead.todaySplit)
        ini.setValue(kWindowSection, kTodaySplit, sizesText(todaySplit));
    // Decides on the whole struct but writes only enabled, address and port; the other console
    // keys in the file stay as they are.
    if (!(console == m_asRead.console)) {
        ini.setValue(kConsoleSection, QStringLiteral("enabled"), flagText(console.enabled));
        ini.setValue(kConsoleSection, QStringLiteral("address"), console.address);
        ini.setValue(kConsoleSection, QStringLiteral("port"), QString::number(console.port));
    }
    if (songFolder != m_asRead.songFolder)
        ini.setValue(kFoldersSection, kSongFolder, songFolder);
    if (sourceFolder != m_asRead.sourceFolder)
        ini.setValue(kFoldersSection, kSourceFolder, sourceFolder);
    // A file that holds the database's password is for its owner alone.
    if (!ini.save(m_path, &error, !database.password.isEmpty()))
        return Failure{error};
    // Reached only when the file was saved: on failure the snapshot still holds the old values, so
    // the next save sees the same changes and writes them again.
    m_asRead.console = console;
    m_asRead.audioSink = audioSink;
    m_asRead.todaySplit = todaySplit;
    m_asRead.songFolder = songFolder;
    m_asRead.sourceFolder = sourceFolder;
    // The texts just written become the stored text, so an unchanged value is written the same way
    // at the next save.
    for (const auto &[key, text] : values)
        m_stored.insert(key, text);
    rememberAsRead();
    return {};
}

} // namespace belvox
