/*
 * Turns the program's argument list into an Options value and gives the usage text. parse reads
 * the arguments once, filling a field for each option it meets. Only after the loop does it check
 * which options cannot go together, so where an option stands on the line never matters to those
 * checks. Each failure puts one sentence in error and returns false, and the caller is left with a
 * partly filled Options.
 */
#include "Options.h"

#include "store/DatabaseUrl.h"

namespace belvox {

// Starts from a default Options so that nothing from an earlier call remains, and skips the first
// argument, the program's name. It returns at the first error it finds.
bool Options::parse(const QStringList &arguments, Options *o, QString *error)
{
    *o = Options();
    for (int i = 1; i < arguments.size(); ++i) {
        const QString arg = arguments.at(i);
        // Takes an option's value from after its first '=' (--data-dir=/srv) or from the next
        // argument (--data-dir /srv). In the second case i moves past that argument, so the loop
        // never reads the value as an option. A value after '=' may be empty. An option that comes
        // last on the line with no '=' is an error.
        auto value = [&](QString *target) {
            const qsizetype eq = arg.indexOf(QLatin1Char('='));
            if (eq > 0) {
                *target = arg.mid(eq + 1);
                return true;
            }
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("%1 needs a value").arg(arg);
                return false;
            }
            *target = arguments.at(++i);
            return true;
        };
        // Options that take a value are matched on the part before the first '=', so
        // "--role=viewer" and "--role viewer" both match. Flags are matched on the whole argument,
        // so "--headless=1" is an unknown option.
        const QString name = arg.section(QLatin1Char('='), 0, 0);
        if (arg == QStringLiteral("--headless")) {
            o->headless = true;
        } else if (arg == QStringLiteral("--no-poweroff")) {
            o->noPowerOff = true;
        } else if (arg == QStringLiteral("--help") || arg == QStringLiteral("-h")) {
            o->help = true;
        } else if (arg == QStringLiteral("--version")) {
            o->version = true;
        } else if (name == QStringLiteral("--data-dir")) {
            if (!value(&o->dataDir))
                return false;
            if (o->dataDir.isEmpty()) {
                *error = QStringLiteral("--data-dir needs a folder");
                return false;
            }
        } else if (name == QStringLiteral("--audio-sink")) {
            if (!value(&o->audioSink))
                return false;
        } else if (name == QStringLiteral("--copy-database-to") ||
                   name == QStringLiteral("--copy-database-from")) {
            // A second copy option in either direction is refused, even one that repeats the
            // first.
            if (o->copy != Copy::None) {
                *error = QStringLiteral("give one of --copy-database-to and --copy-database-from, "
                                        "once");
                return false;
            }
            // Only the two copy names reach this line, so the ending picks the direction:
            // "--copy-database-to" gives ToUrl.
            o->copy = name.endsWith(QStringLiteral("-to")) ? Copy::ToUrl : Copy::FromUrl;
            if (!value(&o->copyUrl))
                return false;
            if (o->copyUrl.isEmpty()) {
                *error = QStringLiteral("%1 needs a database URL").arg(name);
                return false;
            }
        } else if (name == QStringLiteral("--add-user")) {
            if (!value(&o->addUser))
                return false;
            if (o->addUser.isEmpty()) {
                *error = QStringLiteral("--add-user needs a name");
                return false;
            }
        } else if (name == QStringLiteral("--role")) {
            if (!value(&o->role))
                return false;
        } else if (arg == QStringLiteral("--district-console")) {
            o->districtConsole = true;
        } else {
            *error = QStringLiteral("unknown option: %1").arg(withoutSecrets(arg));
            return false;
        }
    }
    // None of these checks looks at --help or --version, so either may come with any other option
    // and still parse.
    if (o->copy != Copy::None && (o->headless || o->noPowerOff || !o->audioSink.isEmpty())) {
        *error = QStringLiteral("a copy of the database takes no other option than --data-dir");
        return false;
    }
    // --add-user and --role need each other. The role's text is not checked here, so any non-empty
    // word passes. "--role=" leaves role empty and counts as no --role.
    if (!o->addUser.isEmpty() && o->role.isEmpty()) {
        *error = QStringLiteral("--add-user needs --role viewer, operator, administrator or emergency");
        return false;
    }
    if (!o->role.isEmpty() && o->addUser.isEmpty()) {
        *error = QStringLiteral("--role goes with --add-user");
        return false;
    }
    if (!o->addUser.isEmpty() && (o->headless || o->noPowerOff || !o->audioSink.isEmpty() ||
                                  o->copy != Copy::None || o->districtConsole)) {
        *error = QStringLiteral("--add-user takes no other option than --role and --data-dir");
        return false;
    }
    if (o->districtConsole && (o->noPowerOff || !o->audioSink.isEmpty() || o->copy != Copy::None)) {
        *error = QStringLiteral("--district-console takes no other option than --data-dir");
        return false;
    }
    return true;
}

// Returns the same fixed text on every call.
QString Options::usage()
{
    return QStringLiteral(
        "usage: belvox [--headless] [--data-dir DIR] [--audio-sink DESCRIPTION] [--no-poweroff]\n"
        "       belvox [--data-dir DIR] --copy-database-to URL\n"
        "       belvox [--data-dir DIR] --copy-database-from URL\n"
        "       belvox [--data-dir DIR] --add-user NAME --role ROLE   (password on standard "
        "input)\n"
        "       belvox [--data-dir DIR] --district-console\n"
        "       belvox --version | --help\n"
        "  --headless           run the scheduler without a window; messages go to standard error\n"
        "  --data-dir DIR       the program folder: dat/qrtDemo.db, belvox.ini, zorev.dll, logs/\n"
        "  --audio-sink DESC    where sound goes, as gst-launch-1.0 reads it (default "
        "autoaudiosink)\n"
        "  --no-poweroff        shutdown paths log and end the program instead of powering off\n"
        "  --version            print the version and end\n"
        "  --copy-database-to URL\n"
        "                       copy every table of the program folder's database into the empty\n"
        "                       database URL names, and end\n"
        "  --copy-database-from URL\n"
        "                       copy every table of the database URL names into the program\n"
        "                       folder's database, which must be empty or missing, and end\n"
        "  --add-user NAME --role ROLE\n"
        "                       add a user of the web console (ROLE: viewer, operator or\n"
        "                       administrator; an existing user gets the new password and role);\n"
        "                       the password is read from standard input, and the program ends\n"
        "  --district-console   serve the district's console: every site on the server of\n"
        "                       [Database], no sound\n"
        "  URL: postgresql://user@host:port/name (the password from PGPASSWORD, ~/.pgpass or\n"
        "       [Database] password in belvox.ini) or sqlite:///path/to/qrtDemo.db\n"
        "See belvox(1).\n");
}

} // namespace belvox
