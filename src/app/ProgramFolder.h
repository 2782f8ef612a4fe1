#pragma once

#include <QString>

namespace belvox {

// The folder that holds the database, the settings file, the play-list file and the logs: the
// one given on the command line, else the executable's folder when it holds the delivered
// database and is writable, else the per-user data folder (where the delivered database is
// copied on first use).
struct ProgramFolder
{
    QString path;
    QString error;

    static ProgramFolder choose(const QString &dataDir, const QString &executableDir);
};

} // namespace belvox
