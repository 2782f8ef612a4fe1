/*
 * Tells whether standard error is connected to the systemd journal, by matching the JOURNAL_STREAM
 * variable's device and inode against descriptor 2, and picks a Qt message pattern to suit: a
 * priority prefix for the journal, a timestamp otherwise.
 */
#include "Journal.h"

#include <QByteArray>
#include <QList>

#include <cstdlib>
#include <sys/stat.h>

namespace belvox {

bool standardErrorIsTheJournal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    // The variable reads "device:inode". When it is unset or has any other number of fields, the
    // answer is no.
    const QList<QByteArray> parts = stream.split(':');
    if (parts.size() != 2)
        return false;
    bool deviceOk = false, inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&deviceOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    struct stat st = {};
    // Both numbers must match descriptor 2 itself. Standard error redirected elsewhere under an
    // inherited variable is therefore not taken for the journal.
    return deviceOk && inodeOk && ::fstat(2, &st) == 0 && qulonglong(st.st_dev) == device &&
           qulonglong(st.st_ino) == inode;
}

// The journal stamps its own time, so its pattern carries only the priority prefix and the
// category.
const char *messagePattern(bool intoTheJournal)
{
    // <7> debug ... <2> critical: the prefixes of sd-daemon(3).
    return intoTheJournal ? "%{if-debug}<7>%{endif}%{if-info}<6>%{endif}%{if-warning}<4>%{endif}"
                            "%{if-critical}<3>%{endif}%{if-fatal}<2>%{endif}"
                            "%{category}: %{message}"
                          : "%{time yyyy-MM-dd HH:mm:ss} %{category}: %{message}";
}

} // namespace belvox
