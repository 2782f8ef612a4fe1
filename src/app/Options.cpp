#include "Options.h"

#include "store/DatabaseUrl.h"

namespace belvox {

bool Options::parse(const QStringList &arguments, Options *o, QString *error)
{
    *o = Options();
    for (int i = 1; i < arguments.size(); ++i) {
        const QString arg = arguments.at(i);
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
        const QString name = arg.section(QLatin1Char('='), 0, 0);
        if (arg == QStringLiteral("--headless")) {
            o->headless = true;
        } else if (arg == QStringLiteral("--no-poweroff")) {
            o->noPowerOff = true;
        } else if (arg == QStringLiteral("--help") || arg == QStringLiteral("-h")) {
            o->help = true;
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
            if (o->copy != Copy::None) {
                *error = QStringLiteral("give one of --copy-database-to and --copy-database-from, "
                                        "once");
                return false;
            }
            o->copy = name.endsWith(QStringLiteral("-to")) ? Copy::ToUrl : Copy::FromUrl;
            if (!value(&o->copyUrl))
                return false;
            if (o->copyUrl.isEmpty()) {
                *error = QStringLiteral("%1 needs a database URL").arg(name);
                return false;
            }
        } else {
            *error = QStringLiteral("unknown option: %1").arg(withoutSecrets(arg));
            return false;
        }
    }
    if (o->copy != Copy::None && (o->headless || o->noPowerOff || !o->audioSink.isEmpty())) {
        *error = QStringLiteral("a copy of the database takes no other option than --data-dir");
        return false;
    }
    return true;
}

QString Options::usage()
{
    return QStringLiteral(
        "usage: belvox [--headless] [--data-dir DIR] [--audio-sink DESCRIPTION] [--no-poweroff]\n"
        "       belvox [--data-dir DIR] --copy-database-to URL\n"
        "       belvox [--data-dir DIR] --copy-database-from URL\n"
        "  --headless           run the scheduler without a window; messages go to standard error\n"
        "  --data-dir DIR       the program folder: dat/qrtDemo.db, belvox.ini, zorev.dll, logs/\n"
        "  --audio-sink DESC    where sound goes, as gst-launch-1.0 reads it (default "
        "autoaudiosink)\n"
        "  --no-poweroff        shutdown paths log and end the program instead of powering off\n"
        "  --copy-database-to URL\n"
        "                       copy every table of the program folder's database into the empty\n"
        "                       database URL names, and end\n"
        "  --copy-database-from URL\n"
        "                       copy every table of the database URL names into the program\n"
        "                       folder's database, which must be empty or missing, and end\n"
        "  URL: postgresql://user@host:port/name (the password from PGPASSWORD, ~/.pgpass or\n"
        "       [Database] password in belvox.ini) or sqlite:///path/to/qrtDemo.db\n");
}

} // namespace belvox
