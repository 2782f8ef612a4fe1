/*
 * Resolves a path that does not exist as written by walking it one part at a time. Each part whose
 * exact spelling exists is kept, and any other part is replaced by the first directory entry that
 * equals it once both are lower-cased. As soon as one part has no such entry, the whole input is
 * returned unchanged.
 */
#include "PathCase.h"

#include <QDir>
#include <QFileInfo>

namespace belvox {

QString existingPathIgnoringCase(const QString &path)
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return path;
    // Backslashes become '/' and cleanPath drops "." and ".." parts, so each split part is one
    // real name. For example, "/srv/MUSIC/a.mp3" is absolute, gives the parts srv, MUSIC and
    // a.mp3, and the walk starts at "/".
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    const bool absolute = clean.startsWith(QLatin1Char('/'));
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved = absolute ? QStringLiteral("/") : QString();
    const auto join = [](const QString &dir, const QString &name) {
        if (dir.isEmpty())
            return name;
        // The root "/" already ends in a separator, so joining it with "srv" gives "/srv", not
        // "//srv".
        return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
    };
    for (const QString &part : parts) {
        const QString exact = join(resolved, part);
        if (QFileInfo::exists(exact)) {
            resolved = exact;
            continue;
        }
        // A relative path is searched from the current folder.
        const QDir dir(resolved.isEmpty() ? QStringLiteral(".") : resolved);
        const QStringList entries = dir.entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        // Entries come in name order, so when several differ only in case, the first in that order
        // wins.
        const QString folded = part.toLower();
        QString match;
        for (const QString &entry : entries) {
            if (entry.toLower() == folded) {
                match = entry;
                break;
            }
        }
        // The original path is returned, never a partly resolved one.
        if (match.isEmpty())
            return path;
        resolved = join(resolved, match);
    }
    return resolved;
}

} // namespace belvox
