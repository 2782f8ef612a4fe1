/*
 * Chooses and prepares the folder that holds the program's data. choose tries a folder given by
 * the caller first, then the executable's own folder, then the per-user data folder. For a run, it
 * can seed the chosen folder through copyDeliveredDatabase, which finds its source with
 * deliveredDatabase and writes it with copyWhole. Only an unusable folder fills error; a failed
 * copy fills note instead.
 */
#include "ProgramFolder.h"

#include "store/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace belvox {

namespace {

bool writable(const QString &folder)
{
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

// The added slash keeps a sibling such as "/usrlocal" from counting as under "/usr", while "/usr"
// itself matches by equality.
bool isUnder(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Copies a file whole or not at all: a start cut off in the middle never leaves half a
// database to be taken for the real one.
bool copyWhole(const QString &source, const QString &target, QFileDevice::Permissions permissions,
               QString *error)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(source, in.errorString());
        return false;
    }
    // QSaveFile writes a temporary file and only commit moves it over the target. The permissions
    // are set on that file before the commit, so the target never exists with other ones.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(in.readAll()) < 0 ||
        !out.setPermissions(permissions) || !out.commit()) {
        *error = QStringLiteral("%1: %2").arg(target, out.errorString());
        return false;
    }
    return true;
}

// Puts the delivered database (and the chime its sample timetable rings) into a folder that
// has none. Empty on success; else why not.
QString copyDeliveredDatabase(const QString &folder, const QString &executableDir, QString *note)
{
    const QString source = ProgramFolder::deliveredDatabase(executableDir);
    if (source.isEmpty())
        return QStringLiteral("no delivered database beside %1 or in ../share/belvox/dat to "
                              "start the program folder %2 with")
            .arg(executableDir, folder);
    const QString target = Database::databasePath(folder);
    // The database's parent folder may not exist yet in a fresh folder, and the copy cannot create
    // it.
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return QStringLiteral("cannot make the folder %1").arg(QFileInfo(target).absolutePath());
    QString error;
    if (!copyWhole(source, target, QFile::ReadOwner | QFile::WriteOwner, &error))
        return QStringLiteral("cannot copy the delivered database: %1").arg(error);
    const QString chime = QFileInfo(source).absoluteDir().filePath(QStringLiteral("chime.wav"));
    const QString chimeTarget = QDir(folder).filePath(QStringLiteral("dat/chime.wav"));
    // The chime is optional: it is copied only when one lies beside the source and none is in the
    // target yet. If it fails, the note starts with why, and the "+=" below appends the main
    // message.
    if (QFileInfo::exists(chime) && !QFileInfo::exists(chimeTarget) &&
        !copyWhole(chime, chimeTarget,
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther,
                   &error))
        *note = QStringLiteral("the sample chime was not copied: %1; ").arg(error);
    *note += QStringLiteral("a new program folder %1: the delivered database was copied from %2")
                 .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(source));
    return {};
}

} // namespace

bool ProgramFolder::isSystemFolder(const QString &folder)
{
    // Resolving links lets a link into /usr still count as a system folder. canonicalFilePath is
    // empty for a missing path, so the cleaned path is used instead, e.g. "/usr/./bin/.." becomes
    // "/usr".
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QString path = canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
    for (const QString &system :
         {QStringLiteral("/usr"), QStringLiteral("/bin"), QStringLiteral("/sbin")}) {
        if (isUnder(path, system))
            return true;
    }
    return false;
}

QString ProgramFolder::deliveredDatabase(const QString &executableDir)
{
    // The copy beside the executable wins over the installed one. Cleaning turns
    // "/opt/b/bin/../share/..." into "/opt/b/share/...", so notes show a plain path.
    const QStringList candidates = {
        Database::databasePath(executableDir),
        QDir(executableDir).filePath(QStringLiteral("../share/belvox/dat/qrtDemo.db")),
    };
    for (const QString &c : candidates) {
        if (QFileInfo(c).isFile())
            return QDir::cleanPath(c);
    }
    return {};
}

ProgramFolder ProgramFolder::choose(const QString &dataDir, const QString &executableDir, Use use)
{
    ProgramFolder f;
    // A database copy takes the folder as found, so only Use::Run ever seeds a folder.
    const bool giveDelivered = use == Use::Run;
    if (!dataDir.isEmpty()) {
        f.path = QDir(dataDir).absolutePath();
        if (!QFileInfo(f.path).isDir()) {
            f.error = QStringLiteral("%1: no such folder").arg(f.path);
            return f;
        }
        // Only a folder with nothing in it: a folder that holds settings or logs and lost its
        // database is reported ("data error"), never quietly started afresh.
        if (giveDelivered && QDir(f.path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                  QDir::Hidden | QDir::System)) {
            // A failed copy lands in note, not error: the path is still returned, so the failure
            // surfaces when the database is opened.
            if (const QString error = copyDeliveredDatabase(f.path, executableDir, &f.note);
                !error.isEmpty())
                f.note = error;
        }
        return f;
    }
    // A portable copy needs all three: a writable folder, one outside the system folders, and a
    // database already beside the executable.
    if (writable(executableDir) && !isSystemFolder(executableDir) &&
        QFileInfo::exists(Database::databasePath(executableDir))) {
        f.path = executableDir;
        return f;
    }
    f.path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // The location is empty when Qt knows none for the platform, and then the message names an
    // empty folder.
    if (f.path.isEmpty() || !QDir().mkpath(f.path)) {
        f.error = QStringLiteral("cannot make the per-user data folder %1").arg(f.path);
        return f;
    }
    // Unlike a given folder, the per-user folder is seeded whenever its database file is missing,
    // even if it already holds other files.
    if (giveDelivered && !QFileInfo::exists(Database::databasePath(f.path))) {
        if (const QString error = copyDeliveredDatabase(f.path, executableDir, &f.note);
            !error.isEmpty())
            f.note = error;
    }
    return f;
}

} // namespace belvox
