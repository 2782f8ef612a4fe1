/*
 * Keeps two files in the program folder: a line-based journal of schedule marks and a JSON copy of
 * today's rows. Both are written whole through replaceFile, which makes the folder and then calls
 * writeFileDurably, and both are read whole through readWhole before they are parsed. Snapshot
 * rows go through the shared table of programme columns in both directions, jsonOf on save and
 * programmeOf on read, so the JSON holds each column under its stored name. Nothing is cached
 * between calls, so each read returns what the last save wrote.
 */
#include "LocalScheduleCopy.h"

#include "DurableFile.h"
#include "ProgrammeColumns.h"
#include "SqlTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace belvox {

namespace {

// The journal's first line is this prefix followed at once by the day in kDateFormat; readJournal
// matches the prefix with startsWith and parses the rest of the line as the date.
const QByteArray kJournalHeader = "belvox-journal 1 day=";
// Each write line is this word, the iid, the start or "-", and the made-at time in ISO form or
// "-", separated by single spaces.
const QByteArray kMark = "mark";
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

// Replaces a file by new content in one step, making its folder first.
Result<void> replaceFile(const QString &path, const QByteArray &content)
{
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists, so only a folder that cannot be made
    // fails here.
    if (!QDir().mkpath(folder))
        return Failure{QStringLiteral("%1: cannot make the folder").arg(folder)};
    return writeFileDurably(path, content);
}

// Opens the file read-only and reads all of it into memory; an open failure carries the path and
// Qt's error text.
Result<QByteArray> readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("%1: %2").arg(path, file.errorString())};
    return file.readAll();
}

// A row as an object of its stored columns: numbers for the numeric ones, texts (or null) for
// the rest, so that what does not read stays as stored.
QJsonObject jsonOf(const Programme &p)
{
    QJsonObject o;
    for (const ProgrammeColumn &c : programmeColumns()) {
        const QVariant v = c.value(p);
        // Starts as null so that a text column holding NULL stays null in the JSON; numeric
        // columns always get a number, and an empty variant converts to 0.
        QJsonValue json(QJsonValue::Null);
        if (c.type == ProgrammeColumn::Type::Integer)
            json = v.toInt();
        else if (c.type == ProgrammeColumn::Type::Real)
            json = v.toDouble();
        else if (!storesAsNull(v))
            json = v.toString();
        o.insert(c.name, json);
    }
    return o;
}

// Read back as the database's rows are read.
Programme programmeOf(const QJsonObject &o)
{
    Programme p;
    for (const ProgrammeColumn &c : programmeColumns()) {
        const QJsonValue json = o.value(c.name);
        // A missing key and a JSON null both reach the column's reader as an invalid QVariant,
        // which is what programmeFromRecord passes for a column the record lacks.
        c.read(p, json.isNull() || json.isUndefined() ? QVariant() : json.toVariant());
    }
    return p;
}

} // namespace

// Both paths are fixed here under the folder's dat subfolder; no file or folder is made until a
// save.
LocalScheduleCopy::LocalScheduleCopy(const QString &programFolder)
    : m_journalPath(QDir(programFolder).filePath(QStringLiteral("dat/schedule-writes.journal"))),
      m_snapshotPath(QDir(programFolder).filePath(QStringLiteral("dat/today-schedule.json")))
{
}

Result<void> LocalScheduleCopy::saveJournal(const QDate &day, const QList<ScheduleWrite> &writes)
{
    // An empty list means nothing is pending, so the file is removed rather than written with only
    // a header; a file that is already missing counts as success.
    if (writes.isEmpty()) {
        if (QFile::exists(m_journalPath) && !QFile::remove(m_journalPath))
            return Failure{QStringLiteral("%1: cannot remove it").arg(m_journalPath)};
        return {};
    }
    QByteArray text = kJournalHeader + day.toString(kDateFormat).toLatin1() + '\n';
    for (const ScheduleWrite &write : writes) {
        // One line per write, in list order; for example iid 42 with no start and no made-at time
        // gives "mark 42 - -".
        text +=
            kMark + ' ' + QByteArray::number(write.iid) + ' ' +
            (write.start.isValid() ? SqlTime::timeText(write.start).toLatin1() : QByteArray("-")) +
            ' ' +
            (write.madeAt.isValid() ? write.madeAt.toString(Qt::ISODate).toLatin1()
                                    : QByteArray("-")) +
            '\n';
    }
    return replaceFile(m_journalPath, text);
}

Result<LocalScheduleCopy::Journal> LocalScheduleCopy::readJournal() const
{
    Journal journal;
    // No file means no pending writes: the returned journal has an invalid day and an empty list.
    if (!QFile::exists(m_journalPath))
        return journal;
    const Result<QByteArray> text = readWhole(m_journalPath);
    if (!text)
        return Failure{text.error()};
    QList<QByteArray> lines = text->split('\n');
    // Every line ends with a newline; what follows the last one is not a line.
    lines.removeLast();
    // Takes the journal's 1-based line number; the loop passes i + 1 because the header sits at
    // index 0.
    auto bad = [this](int line) {
        return Failure{QStringLiteral("%1: line %2 does not read").arg(m_journalPath).arg(line)};
    };
    if (lines.isEmpty() || !lines.first().startsWith(kJournalHeader))
        return bad(1);
    journal.day = QDate::fromString(QString::fromLatin1(lines.first().mid(kJournalHeader.size())),
                                    kDateFormat);
    if (!journal.day.isValid())
        return bad(1);
    // The first malformed write line fails the whole read, so no partial journal is returned.
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(' ');
        bool ok = false;
        ScheduleWrite write;
        // Exactly four fields are required, so a doubled or trailing space makes the line fail.
        if (fields.size() != 4 || fields.at(0) != kMark)
            return bad(i + 1);
        write.iid = fields.at(1).toInt(&ok);
        if (!ok)
            return bad(i + 1);
        if (fields.at(2) != "-") {
            write.start =
                QTime::fromString(QString::fromLatin1(fields.at(2)), QStringLiteral("HH:mm:ss"));
            if (!write.start.isValid())
                return bad(i + 1);
        }
        if (fields.at(3) != "-")
            write.madeAt = QDateTime::fromString(QString::fromLatin1(fields.at(3)), Qt::ISODate);
        journal.writes.append(write);
    }
    return journal;
}

Result<void> LocalScheduleCopy::saveSnapshot(const Snapshot &snapshot)
{
    QJsonArray rows;
    for (const Programme &p : snapshot.rows)
        rows.append(jsonOf(p));
    // readSnapshot looks up the same three keys: day, timetable and rows.
    const QJsonObject root{{QStringLiteral("day"), snapshot.day.toString(kDateFormat)},
                           {QStringLiteral("timetable"), snapshot.timetable},
                           {QStringLiteral("rows"), rows}};
    return replaceFile(m_snapshotPath, QJsonDocument(root).toJson(QJsonDocument::Indented));
}

Result<LocalScheduleCopy::Snapshot> LocalScheduleCopy::readSnapshot() const
{
    // Unlike readJournal, a missing file is a failure here and carries the open error.
    const Result<QByteArray> text = readWhole(m_snapshotPath);
    if (!text)
        return Failure{text.error()};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*text, &error);
    // Anything but a JSON object at the top fails, with the parser's message.
    if (!doc.isObject())
        return Failure{QStringLiteral("%1: %2").arg(m_snapshotPath, error.errorString())};
    const QJsonObject root = doc.object();
    Snapshot snapshot;
    snapshot.day = QDate::fromString(root.value(QStringLiteral("day")).toString(), kDateFormat);
    if (!snapshot.day.isValid())
        return Failure{QStringLiteral("%1: no day").arg(m_snapshotPath)};
    // A missing timetable reads as empty text, a missing rows key gives no rows, and a row that is
    // not an object reads as an empty object, so every column reads as NULL.
    snapshot.timetable = root.value(QStringLiteral("timetable")).toString();
    for (const QJsonValue &row : root.value(QStringLiteral("rows")).toArray())
        snapshot.rows.append(programmeOf(row.toObject()));
    return snapshot;
}

} // namespace belvox
