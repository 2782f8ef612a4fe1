/*
 * Writes each published event as one CSV line to the file of the day it is written, and reads
 * those files back as entries and events. write() escapes the fields with csvField(), and append()
 * adds the line with POSIX calls in append mode. append() cuts a torn tail once per file per run
 * (tracked in m_checked), puts the header before the first line of an empty file, and cuts back a
 * line written only in part. m_failing makes a failing log warn once until a line goes out again.
 * The first line of each day calls removeOldDays() when a keep count is set. parse() undoes
 * csvField() for the reading side, and eventOf() turns an entry back into an Event.
 */
#include "AsRunLog.h"

#include "events/EventHub.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcAsRun, "belvox.asrun")

namespace belvox {

namespace {

// Written only when the file holds nothing, or has been cut back to nothing. Its seven columns
// match the seven fields write() joins.
const QByteArray kHeader = QByteArrayLiteral("time,event,timetable,programme,source,detail,iid\n");

QString systemError()
{
    // Must be read straight after the failing call, before another call can change errno.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The length of a file up to the end of its last complete record: a line end outside quotes
// (a quoted field may hold a line end of its own). 0 when there is none.
off_t completeLength(int fd)
{
    // Reads the file from offset 0 in 8 KiB blocks and flips quoted at each quote, so a doubled
    // quote leaves the state as it was. Example: for the bytes a,"x⏎y"⏎b, the line end at index 4
    // is inside quotes and the one at 7 is not, so complete is 8 and the trailing b is the torn
    // part.
    char buffer[8192];
    off_t offset = 0;
    off_t complete = 0;
    bool quoted = false;
    while (true) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        // A read interrupted by a signal is tried again at the same offset.
        if (n < 0 && errno == EINTR)
            continue;
        // -1 makes append() leave the file as it is.
        if (n < 0)
            return -1;
        if (n == 0)
            return complete;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '"')
                quoted = !quoted;
            else if (buffer[i] == '\n' && !quoted)
                complete = offset + i + 1;
        }
        offset += n;
    }
}

} // namespace

AsRunLog::AsRunLog(const QString &programFolder, const Clock &clock, QObject *parent)
    : QObject(parent), m_folder(programFolder), m_clock(clock)
{
}

// The day is the caller's choice; write() passes the clock's date, so a line goes to the file of
// the moment it is written, not the event's day.
QString AsRunLog::filePath(const QDate &day) const
{
    return QDir(m_folder).filePath(
        QStringLiteral("logs/asrun-%1.csv").arg(day.toString(QStringLiteral("yyyy-MM-dd"))));
}

QString AsRunLog::csvField(const QString &text)
{
    // Only a comma, a quote, CR or LF force quoting. Example: say "hi" becomes "say ""hi""" with
    // its quote doubled and the whole field quoted.
    static const QString special = QStringLiteral(",\"\r\n");
    bool needsQuotes = false;
    for (const QChar c : text) {
        if (special.contains(c)) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void AsRunLog::follow(EventHub &hub)
{
    connect(&hub, &EventHub::published, this, &AsRunLog::write);
}

void AsRunLog::write(const Event &event)
{
    // One reading of the clock gives the line's time, the file's day, the iid check and the
    // cleanup day, so the four agree even across midnight.
    const QDateTime now = m_clock.now();
    const QString time = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString keyword = eventKeyword(event.kind);
    const QString detail = event.text();
    qCInfo(lcAsRun).noquote() << keyword << event.timetable << event.programme << event.source
                              << detail;

    // A row of another day's schedule is not one of the rows this file's iids name.
    const QString iid =
        event.iid > 0 && event.day == now.date() ? QString::number(event.iid) : QString();
    const QStringList fields = {time,   keyword, event.timetable, event.programme, event.source,
                                detail, iid};
    QStringList out;
    for (const QString &field : fields)
        out << csvField(field);
    const QByteArray line = out.join(QLatin1Char(',')).toUtf8() + '\n';

    const QString path = filePath(now.date());
    QString error;
    // Only the change from working to failing gives a warning, and the recovery gives one info
    // line, so a full disk does not flood the log.
    if (append(path, line, &error)) {
        if (m_failing)
            qCInfo(lcAsRun).noquote() << "the as-run log can be written again:" << path;
        m_failing = false;
    } else {
        if (!m_failing)
            qCWarning(lcAsRun).noquote() << "cannot write the as-run log" << path << "-" << error;
        m_failing = true;
    }
    // m_oldDaysRemoved is set before the scan, so the folder is scanned at most once a day, even
    // when a removal fails.
    if (m_keepDays > 0 && m_oldDaysRemoved != now.date()) {
        m_oldDaysRemoved = now.date();
        removeOldDays(now.date());
    }
}

int AsRunLog::removeOldDays(const QDate &today)
{
    if (m_keepDays <= 0 || !today.isValid())
        return 0;
    // Example: with 7 days kept and today the 10th, oldestKept is the 4th, so the files of the 4th
    // to the 10th stay and the 3rd and earlier go. Later days also stay, because they are not
    // before oldestKept.
    const QDate oldestKept = today.addDays(1 - m_keepDays);
    const QDir logs(QDir(m_folder).filePath(QStringLiteral("logs")));
    // The wildcard only pre-filters; the pattern demands a real yyyy-MM-dd name, so other asrun
    // files are left alone.
    static const QRegularExpression dayFile(QStringLiteral(R"(^asrun-(\d{4}-\d{2}-\d{2})\.csv$)"));
    int removed = 0;
    for (const QString &name : logs.entryList({QStringLiteral("asrun-*.csv")}, QDir::Files)) {
        const QRegularExpressionMatch m = dayFile.match(name);
        if (!m.hasMatch())
            continue;
        const QDate day = QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd"));
        if (!day.isValid() || day >= oldestKept)
            continue;
        if (QFile::remove(logs.filePath(name))) {
            ++removed;
            // Forgetting the path makes a file later made again under this name have its tail
            // checked once more.
            m_checked.remove(logs.filePath(name));
        } else {
            qCWarning(lcAsRun).noquote()
                << "cannot remove the old as-run log" << logs.filePath(name);
        }
    }
    if (removed > 0)
        qCInfo(lcAsRun).noquote() << "removed" << removed << "as-run logs of days before"
                                  << oldestKept.toString(Qt::ISODate) << "(kept:" << m_keepDays
                                  << "days)";
    return removed;
}

QList<AsRunEntry> AsRunLog::readDay(const QDate &day) const
{
    QFile file(filePath(day));
    // A file that cannot be opened reads the same as an empty day.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

QList<AsRunEntry> AsRunLog::parse(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QList<AsRunEntry> entries;
    QStringList fields;
    QString field;
    // quoted is set from an opening quote to its closing quote. wasQuoted stops a quote after a
    // closed quoted field from opening quoting again; that quote is kept as text instead.
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Inside quotes, a doubled quote stands for one quote, and the second is skipped.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        // A quote opens quoting only at the start of a field, so a quote in the middle of a bare
        // field is plain text.
        if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
            wasQuoted = false;
        } else if (c == QLatin1Char('\n')) {
            fields << field;
            field.clear();
            wasQuoted = false;
            // Seven fields is the current form and six the older one with no iid. The header line
            // has seven fields, but its first does not read as a time, so it is dropped below.
            if (fields.size() == 6 || fields.size() == 7) {
                // The loop leaves the CR of a CRLF line end on the last field, so it is cut off
                // here.
                QString &last = fields.last();
                if (last.endsWith(QLatin1Char('\r')))
                    last.chop(1);
                const QDateTime time =
                    QDateTime::fromString(fields.at(0), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                bool iidRead = true;
                // An empty iid column reads as 0. A column that is not a number sets iidRead to
                // false, and the line is dropped.
                const int iid = fields.size() == 7 && !fields.at(6).isEmpty()
                                    ? fields.at(6).toInt(&iidRead)
                                    : 0;
                if (time.isValid() && !fields.at(1).isEmpty() && iidRead && iid >= 0)
                    entries.append({time, fields.at(1), fields.at(2), fields.at(3), fields.at(4),
                                    fields.at(5), iid, fields.size() == 6});
            }
            fields.clear();
        } else {
            field += c;
        }
    }
    // What follows the last line end is a line torn by a crash: not a record.
    return entries;
}

QList<Event> AsRunLog::readEvents(const QDate &day) const
{
    QList<Event> events;
    for (const AsRunEntry &entry : readDay(day)) {
        // Lines whose keyword maps to no EventKind are passed over here, so the Failure fallback
        // in eventOf() is reached only by direct callers.
        if (eventKindOf(entry.event))
            events.append(eventOf(entry));
    }
    return events;
}

Event AsRunLog::eventOf(const AsRunEntry &entry)
{
    Event e;
    e.kind = eventKindOf(entry.event).value_or(EventKind::Failure);
    e.iid = entry.iid;
    e.legacyLine = entry.oldFormat;
    e.day = entry.time.date();
    e.at = entry.time;
    e.timetable = entry.timetable;
    e.programme = entry.programme;
    e.source = entry.source;
    e.detail = entry.detail;
    // A check line says whether the source passed: the log's own two forms of its detail.
    if (e.kind == EventKind::Check && entry.detail != checkPassedText()) {
        e.cause.kind = EventCause::Kind::CheckFailed;
        // Example: when the detail is checkFailedPrefix() followed by a cause, the detail becomes
        // the prefix without its last character and the cause text is what follows the prefix.
        if (entry.detail.startsWith(checkFailedPrefix())) {
            e.detail = checkFailedPrefix().chopped(1);
            e.cause.text = entry.detail.mid(checkFailedPrefix().size());
        }
    }
    return e;
}

bool AsRunLog::append(const QString &path, const QByteArray &line, QString *error)
{
    // A folder that cannot be made shows up as the error of the open() below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    // O_APPEND puts each write at the file's current end, even if something else appended in
    // between.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = systemError();
        return false;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        *error = systemError();
        ::close(fd);
        return false;
    }
    // start is where this line begins. It decides whether the header goes first and is where a
    // failed write is cut back to.
    off_t start = st.st_size;
    // The check runs once per path per run, even when the file could not be read for it.
    if (!m_checked.contains(path) && start > 0) {
        // A line torn by an earlier run (killed mid-write, or out of space) is cut away, so
        // that the next line starts on a line of its own.
        const int readFd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (readFd >= 0) {
            const off_t complete = completeLength(readFd);
            ::close(readFd);
            // The file is cut only when the scan found a shorter complete length. A file with no
            // line end outside quotes is cut to 0, and then gets the header again.
            if (complete >= 0 && complete < start && ::ftruncate(fd, complete) == 0) {
                qCWarning(lcAsRun).noquote()
                    << "cut a torn line of" << (start - complete) << "bytes off" << path;
                start = complete;
            }
        }
    }
    m_checked.insert(path);

    const QByteArray bytes = start == 0 ? kHeader + line : line;
    qsizetype done = 0;
    // write() may take fewer bytes than asked, so it is called again for the rest.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes 0 bytes counts as a failure, so the loop cannot spin.
        if (n <= 0) {
            *error = n < 0 ? systemError() : QStringLiteral("nothing written");
            // Whole lines or nothing: take back the part that did go out.
            if (done > 0 && ::ftruncate(fd, start) != 0)
                *error += QStringLiteral("; the line could not be taken back: ") + systemError();
            ::close(fd);
            return false;
        }
        done += n;
    }
    ::close(fd);
    return true;
}

} // namespace belvox
