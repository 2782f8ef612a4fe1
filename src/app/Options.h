#pragma once

#include <QString>
#include <QStringList>

namespace belvox {

// The command line: belvox [--headless] [--data-dir DIR] [--audio-sink DESCRIPTION]
// [--no-poweroff], or belvox [--data-dir DIR] --copy-database-to|--copy-database-from URL
struct Options
{
    enum class Copy { None, ToUrl, FromUrl };

    bool headless = false;
    bool noPowerOff = false;
    bool help = false;
    bool version = false;
    QString dataDir;
    QString audioSink;
    // Copy the program folder's database to the database the URL names, or the reverse, and end.
    Copy copy = Copy::None;
    QString copyUrl;
    // --add-user NAME --role ROLE: adds a user of the web console (or gives an existing one a
    // new password and role), the password read from standard input, and ends.
    QString addUser;
    QString role;
    // --district-console: serves the district's page of every site on the server, no sound.
    bool districtConsole = false;

    // false, with error, for an unknown option or a missing value.
    static bool parse(const QStringList &arguments, Options *options, QString *error);
    static QString usage();
};

} // namespace belvox
