#include "ProgramFolder.h"

#include "store/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace belvox {

namespace {

bool writable(const QString &folder)
{
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

// Where an installed program keeps the database it was delivered with.
QString deliveredDatabase(const QString &executableDir)
{
    const QStringList candidates = {
        Database::databasePath(executableDir),
        QDir(executableDir).filePath(QStringLiteral("../share/belvox/dat/qrtDemo.db")),
    };
    for (const QString &c : candidates) {
        if (QFileInfo::exists(c))
            return QDir::cleanPath(c);
    }
    return {};
}

} // namespace

ProgramFolder ProgramFolder::choose(const QString &dataDir, const QString &executableDir)
{
    ProgramFolder f;
    if (!dataDir.isEmpty()) {
        f.path = QDir(dataDir).absolutePath();
        if (!QFileInfo(f.path).isDir())
            f.error = QStringLiteral("%1: no such folder").arg(f.path);
        return f;
    }
    if (writable(executableDir) && QFileInfo::exists(Database::databasePath(executableDir))) {
        f.path = executableDir;
        return f;
    }
    f.path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(f.path);
    const QString target = Database::databasePath(f.path);
    if (!QFileInfo::exists(target)) {
        const QString source = deliveredDatabase(executableDir);
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!source.isEmpty()) {
            QFile::copy(source, target);
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
            const QString chime =
                QFileInfo(source).absoluteDir().filePath(QStringLiteral("chime.wav"));
            if (QFileInfo::exists(chime))
                QFile::copy(chime, QDir(f.path).filePath(QStringLiteral("dat/chime.wav")));
        }
    }
    return f;
}

} // namespace belvox
