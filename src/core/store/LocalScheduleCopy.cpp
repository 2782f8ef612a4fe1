#include "LocalScheduleCopy.h"

#include "Records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlField>
#include <QSqlRecord>

#include <fcntl.h>
#include <unistd.h>

namespace belvox {

namespace {

const QByteArray kJournalHeader = "belvox-journal 1 day=";
const QByteArray kMark = "mark";
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

// Replaces a file by new content in one step: written to a temporary file, flushed to the disk,
// renamed over the old one, and the rename itself flushed.
Result<void> replaceFile(const QString &path, const QByteArray &content)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return Failure{QStringLiteral("%1: cannot make the folder").arg(folder)};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Failure{QStringLiteral("%1: %2").arg(path, file.errorString())};
    if (file.write(content) != content.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return Failure{QStringLiteral("%1: %2").arg(path, error)};
    }
    // QSaveFile flushes the temporary file to the disk before it renames it.
    if (!file.commit())
        return Failure{QStringLiteral("%1: %2").arg(path, file.errorString())};
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<QByteArray> readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("%1: %2").arg(path, file.errorString())};
    return file.readAll();
}

QJsonValue jsonOf(const QVariant &stored)
{
    return stored.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(stored.toString());
}

QJsonObject jsonOf(const Programme &p)
{
    return {{QStringLiteral("iid"), p.iid},
            {QStringLiteral("sjmc"), p.sjmc},
            {QStringLiteral("jmmc"), p.jmmc},
            {QStringLiteral("kssj"), jsonOf(p.kssjToStore())},
            {QStringLiteral("jssj"), jsonOf(p.jssjToStore())},
            {QStringLiteral("wjpath"), p.wjpath},
            {QStringLiteral("bfsc"), p.bfsc},
            {QStringLiteral("yldx"), p.yldx},
            {QStringLiteral("bffs"), p.bffs},
            {QStringLiteral("bfzt"), p.bfzt},
            {QStringLiteral("wjbz"), p.wjbz},
            {QStringLiteral("over"), p.over},
            {QStringLiteral("ixh"), p.ixh}};
}

// Read back as the database's rows are read, so that times that do not read stay as stored.
Programme programmeOf(const QJsonObject &o)
{
    QSqlRecord record;
    for (auto it = o.begin(); it != o.end(); ++it) {
        QSqlField field(it.key());
        field.setValue(it.value().isNull() ? QVariant() : it.value().toVariant());
        record.append(field);
    }
    return programmeFromRecord(record);
}

} // namespace

LocalScheduleCopy::LocalScheduleCopy(const QString &programFolder)
    : m_journalPath(QDir(programFolder).filePath(QStringLiteral("dat/schedule-writes.journal"))),
      m_snapshotPath(QDir(programFolder).filePath(QStringLiteral("dat/today-schedule.json")))
{
}

Result<void> LocalScheduleCopy::saveJournal(const QDate &day, const QList<ScheduleWrite> &writes)
{
    if (writes.isEmpty()) {
        if (QFile::exists(m_journalPath) && !QFile::remove(m_journalPath))
            return Failure{QStringLiteral("%1: cannot remove it").arg(m_journalPath)};
        return {};
    }
    QByteArray text = kJournalHeader + day.toString(kDateFormat).toLatin1() + '\n';
    for (const ScheduleWrite &write : writes) {
        text += kMark + ' ' + QByteArray::number(write.iid) + ' ' +
                (write.start.isValid() ? write.start.toString(QStringLiteral("HH:mm:ss")).toLatin1()
                                       : QByteArray("-")) +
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
    if (!QFile::exists(m_journalPath))
        return journal;
    const Result<QByteArray> text = readWhole(m_journalPath);
    if (!text)
        return Failure{text.error()};
    QList<QByteArray> lines = text->split('\n');
    // Every line ends with a newline; what follows the last one is not a line.
    lines.removeLast();
    auto bad = [this](int line) {
        return Failure{QStringLiteral("%1: line %2 does not read").arg(m_journalPath).arg(line)};
    };
    if (lines.isEmpty() || !lines.first().startsWith(kJournalHeader))
        return bad(1);
    journal.day = QDate::fromString(QString::fromLatin1(lines.first().mid(kJournalHeader.size())),
                                    kDateFormat);
    if (!journal.day.isValid())
        return bad(1);
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(' ');
        bool ok = false;
        ScheduleWrite write;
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
    const QJsonObject root{{QStringLiteral("day"), snapshot.day.toString(kDateFormat)},
                           {QStringLiteral("timetable"), snapshot.timetable},
                           {QStringLiteral("rows"), rows}};
    return replaceFile(m_snapshotPath, QJsonDocument(root).toJson(QJsonDocument::Indented));
}

Result<LocalScheduleCopy::Snapshot> LocalScheduleCopy::readSnapshot() const
{
    const Result<QByteArray> text = readWhole(m_snapshotPath);
    if (!text)
        return Failure{text.error()};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*text, &error);
    if (!doc.isObject())
        return Failure{QStringLiteral("%1: %2").arg(m_snapshotPath, error.errorString())};
    const QJsonObject root = doc.object();
    Snapshot snapshot;
    snapshot.day = QDate::fromString(root.value(QStringLiteral("day")).toString(), kDateFormat);
    if (!snapshot.day.isValid())
        return Failure{QStringLiteral("%1: no day").arg(m_snapshotPath)};
    snapshot.timetable = root.value(QStringLiteral("timetable")).toString();
    for (const QJsonValue &row : root.value(QStringLiteral("rows")).toArray())
        snapshot.rows.append(programmeOf(row.toObject()));
    return snapshot;
}

} // namespace belvox
