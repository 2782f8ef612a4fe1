#pragma once

#include <QString>

namespace belvox {

// The folder that holds the database, the settings file, the play-list file and the logs:
//
// 1. the one given with --data-dir; when that folder is empty (a new service's state folder,
//    say), the delivered database and its chime are copied into it first;
// 2. else the executable's folder, when it is a portable copy of the program: it holds the
//    delivered database dat/qrtDemo.db, is writable, and is not a system folder (under /usr,
//    /bin or /sbin). An installed program never keeps its data beside itself, also when root
//    runs it (an installation puts the database under share/belvox/dat, not beside it);
// 3. else the per-user data folder (~/.local/share/belvox), where the delivered database is
//    copied on first use from beside the executable or from the installed share/belvox/dat.
//
// A copy of the database (--copy-database-to/-from) takes the folder as it is: the delivered
// database would stand in for the school's own, and a copy into the folder would find it full.
struct ProgramFolder
{
    enum class Use {
        Run,          // the window or the headless program
        CopyDatabase, // a copy of the database into the folder or out of it
    };

    QString path;
    QString error;
    // What was done to make the folder ready, for standard error; empty when nothing was.
    QString note;

    static ProgramFolder choose(const QString &dataDir, const QString &executableDir,
                                Use use = Use::Run);

    // Whether a folder belongs to the system's installed programs.
    static bool isSystemFolder(const QString &folder);
    // Where the delivered database is for an executable in that folder; empty when nowhere.
    static QString deliveredDatabase(const QString &executableDir);
};

} // namespace belvox
