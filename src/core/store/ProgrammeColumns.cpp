/*
 * Maps each Programme field to a stored column through one table of column descriptions, each
 * holding a name, an SQL declaration, a value type, a Written rule, and a getter and reader. The
 * insert text, parameter binding, the CREATE TABLE text that migrations use, and reading a
 * Programme from a record all walk this table in its order, so a change to an entry reaches all of
 * them together. Enum and time fields translate between typed values and stored codes or texts. A
 * stored value the types cannot express is kept in Programme::asStored and written back unchanged.
 */
#include "ProgrammeColumns.h"

#include "SqlTime.h"
#include "Statement.h"

#include <array>

namespace belvox {

namespace {

// The stored codes (functions, so that they may be used while statics are made).
QString fileCode()
{
    return QStringLiteral("1");
}
QString songListCode()
{
    return QStringLiteral("2");
}
QString folderCode()
{
    return QStringLiteral("3");
}
QString broadcastCode()
{
    return QStringLiteral("4");
}
QString randomText()
{
    return QStringLiteral("随机播放");
}
QString sequentialText()
{
    return QStringLiteral("顺序播放");
}
QString loopText()
{
    return QStringLiteral("顺序循环");
}
QString notPlayedText()
{
    return QStringLiteral("未播放");
}
QString playedText()
{
    return QStringLiteral("已播放");
}
QString stillToPlayMark()
{
    return QStringLiteral("N");
}
QString doneMarkText()
{
    return QStringLiteral("Y");
}

// A NULL text, as a text column binds it.
QVariant nullText()
{
    // A variant holding a null QString rather than an invalid variant, so the bound value keeps
    // the string type; storesAsNull counts it as NULL.
    return QVariant(QString());
}

// What an enum field stores: its code, or what was read when it is Other.
template <typename Enum> QVariant codeOrKept(Enum value, const QString &code, const QVariant &kept)
{
    // Example: a play mode read from an unknown text is Other with that text kept, so the same
    // text is written back; Other with nothing kept writes NULL.
    if (value == Enum::Other)
        return kept.isValid() ? kept : nullText();
    return code;
}

QString sourceKindCode(SourceKind kind)
{
    switch (kind) {
    case SourceKind::File:
        return fileCode();
    case SourceKind::SongList:
        return songListCode();
    case SourceKind::Folder:
        return folderCode();
    case SourceKind::Broadcast:
        return broadcastCode();
    case SourceKind::Other:
        break;
    }
    // For Other this empty text is computed by the caller but then ignored by codeOrKept.
    return {};
}

SourceKind sourceKindOfCode(const QString &code)
{
    if (code == fileCode())
        return SourceKind::File;
    if (code == songListCode())
        return SourceKind::SongList;
    if (code == folderCode())
        return SourceKind::Folder;
    if (code == broadcastCode())
        return SourceKind::Broadcast;
    // The comparison is exact, so a code with spaces or any unlisted value reads as Other.
    return SourceKind::Other;
}

PlayStatus playStatusOfText(const QString &text)
{
    if (text == notPlayedText())
        return PlayStatus::NotPlayed;
    if (text == playedText())
        return PlayStatus::Played;
    return PlayStatus::Other;
}

// The time a stored value reads as; the value itself is kept when it is not the time's own text.
QTime readTime(const QVariant &stored, QVariant &kept)
{
    // Cleared first so that a value kept by an earlier read does not survive this one.
    kept = {};
    const QTime t = SqlTime::toTime(stored);
    // Keeps the stored value when it does not read as a time, or when it does but is written
    // differently from timeText's form, so that value is written back as it was.
    if (!t.isValid() || stored.toString() != SqlTime::timeText(t))
        kept = stored;
    return t;
}

QVariant timeToStore(const QTime &t, const QVariant &kept)
{
    // A kept value wins over the time; otherwise the time's timeText form is stored.
    return kept.isValid() ? kept : QVariant(SqlTime::timeText(t));
}

using Type = ProgrammeColumn::Type;
using Written = ProgrammeColumn::Written;

// Entry order sets the column order of the insert's names and parameters and of the generated
// CREATE TABLE; each entry's Written value decides, through writtenTo, whether inserts and binds
// for a table include it.
const std::array<ProgrammeColumn, 13> kColumns = {{
    {QLatin1StringView("iid"), QLatin1StringView("INTEGER PRIMARY KEY AUTOINCREMENT"),
     Type::Integer, Written::Never, [](const Programme &p) { return QVariant(p.iid); },
     [](Programme &p, const QVariant &v) { p.iid = v.toInt(); }},
    {QLatin1StringView("sjmc"), QLatin1StringView("VARCHAR(100) COLLATE NOCASE"), Type::Text,
     Written::Always, [](const Programme &p) { return QVariant(p.timetable); },
     [](Programme &p, const QVariant &v) { p.timetable = v.toString(); }},
    {QLatin1StringView("jmmc"), QLatin1StringView("VARCHAR(200)"), Type::Text, Written::Always,
     [](const Programme &p) { return QVariant(p.name); },
     [](Programme &p, const QVariant &v) { p.name = v.toString(); }},
    {QLatin1StringView("kssj"), QLatin1StringView("TEXT"), Type::Text, Written::Always,
     [](const Programme &p) { return p.startStored(); },
     [](Programme &p, const QVariant &v) { p.start = readTime(v, p.asStored.start); }},
    {QLatin1StringView("jssj"), QLatin1StringView("TEXT"), Type::Text, Written::Always,
     [](const Programme &p) { return p.endStored(); },
     [](Programme &p, const QVariant &v) { p.end = readTime(v, p.asStored.end); }},
    {QLatin1StringView("wjpath"), QLatin1StringView("VARCHAR(255)"), Type::Text, Written::Always,
     [](const Programme &p) { return QVariant(p.source); },
     [](Programme &p, const QVariant &v) { p.source = v.toString(); }},
    {QLatin1StringView("bfsc"), QLatin1StringView("VARCHAR(50)"), Type::Text, Written::Always,
     [](const Programme &p) { return QVariant(p.duration); },
     [](Programme &p, const QVariant &v) { p.duration = v.toString(); }},
    {QLatin1StringView("yldx"), QLatin1StringView("REAL"), Type::Real, Written::Always,
     [](const Programme &p) { return QVariant(p.volume); },
     [](Programme &p, const QVariant &v) { p.volume = v.toDouble(); }},
    {QLatin1StringView("bffs"), QLatin1StringView("VARCHAR(50)"), Type::Text, Written::Always,
     [](const Programme &p) {
         return codeOrKept(p.playMode, playModeText(p.playMode), p.asStored.playMode);
     },
     [](Programme &p, const QVariant &v) {
         // An unknown text becomes Other and is kept whole so that it survives a read and write; a
         // known text clears any kept value.
         p.playMode = playModeOfText(v.toString()).value_or(PlayMode::Other);
         p.asStored.playMode = p.playMode == PlayMode::Other ? v : QVariant();
     }},
    {QLatin1StringView("bfzt"), QLatin1StringView("VARCHAR(30)"), Type::Text, Written::Always,
     [](const Programme &p) {
         return codeOrKept(p.status, playStatusText(p.status), p.asStored.status);
     },
     [](Programme &p, const QVariant &v) {
         p.status = playStatusOfText(v.toString());
         p.asStored.status = p.status == PlayStatus::Other ? v : QVariant();
     }},
    {QLatin1StringView("wjbz"), QLatin1StringView("VARCHAR(20)"), Type::Text, Written::Always,
     [](const Programme &p) { return codeOrKept(p.kind, sourceKindCode(p.kind), p.asStored.kind); },
     [](Programme &p, const QVariant &v) {
         p.kind = sourceKindOfCode(v.toString());
         p.asStored.kind = p.kind == SourceKind::Other ? v : QVariant();
     }},
    // Anything but "N" counts as done.
    {QLatin1StringView("over"), QLatin1StringView("VARCHAR(10) DEFAULT 'N'"), Type::Text,
     Written::TodayOnly,
     [](const Programme &p) {
         // A row that is not done always stores the still-to-play mark, dropping any kept mark.
         if (!p.done)
             return QVariant(stillToPlayMark());
         // A done row writes back the mark it was read with when that was not the done mark;
         // otherwise it writes the done mark.
         return p.asStored.done.isValid() ? p.asStored.done : QVariant(doneMarkText());
     },
     [](Programme &p, const QVariant &v) {
         const QString text = v.toString();
         // Any text other than the still-to-play mark, an empty one included, reads as done; only
         // marks other than the done mark are kept.
         p.done = text != stillToPlayMark();
         p.asStored.done = p.done && text != doneMarkText() ? v : QVariant();
     }},
    {QLatin1StringView("ixh"), QLatin1StringView("SMALLINT"), Type::Integer, Written::TodayOnly,
     [](const Programme &p) { return QVariant(p.position); },
     [](Programme &p, const QVariant &v) { p.position = v.toInt(); }},
}};

} // namespace

QString playModeText(PlayMode mode)
{
    switch (mode) {
    case PlayMode::Random:
        return randomText();
    case PlayMode::Sequential:
        return sequentialText();
    case PlayMode::Loop:
        return loopText();
    case PlayMode::Other:
        break;
    }
    return {};
}

QString playStatusText(PlayStatus status)
{
    switch (status) {
    case PlayStatus::NotPlayed:
        return notPlayedText();
    case PlayStatus::Played:
        return playedText();
    case PlayStatus::Other:
        break;
    }
    return {};
}

// Tries only the three known modes, so Other's empty text never matches and an empty text gives
// nullopt.
std::optional<PlayMode> playModeOfText(const QString &text)
{
    for (const PlayMode mode : {PlayMode::Random, PlayMode::Sequential, PlayMode::Loop}) {
        if (text == playModeText(mode))
            return mode;
    }
    return std::nullopt;
}

bool storesAsNull(const QVariant &value)
{
    // True for a null variant and for a string-typed one holding a null QString, as nullText
    // makes; an empty but non-null string is not NULL.
    return value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isNull());
}

QString doneMark(bool done)
{
    return done ? doneMarkText() : stillToPlayMark();
}

// Clears the kept done and status values so that both write back as the standard played marks,
// which is the state isMarkedPlayed checks.
void Programme::markPlayed()
{
    done = true;
    status = PlayStatus::Played;
    asStored.done = {};
    asStored.status = {};
}

bool Programme::isMarkedPlayed() const
{
    // A row that is done through an unusual stored mark does not count, since its kept mark is
    // still set.
    return done && !asStored.done.isValid() && status == PlayStatus::Played;
}

QString Programme::playModeShown() const
{
    return playMode == PlayMode::Other ? asStored.playMode.toString() : playModeText(playMode);
}

QString Programme::statusShown() const
{
    return status == PlayStatus::Other ? asStored.status.toString() : playStatusText(status);
}

QVariant Programme::startStored() const
{
    return timeToStore(start, asStored.start);
}

QVariant Programme::endStored() const
{
    return timeToStore(end, asStored.end);
}

std::span<const ProgrammeColumn> programmeColumns()
{
    return kColumns;
}

QStringList programmeColumnNames()
{
    QStringList names;
    for (const ProgrammeColumn &c : kColumns)
        names.append(c.name);
    return names;
}

QLatin1StringView programmeTableName(ProgrammeTable table)
{
    return table == ProgrammeTable::Today ? QLatin1StringView("b_sjbjr")
                                          : QLatin1StringView("b_sjb");
}

QString programmeInsertText(ProgrammeTable table)
{
    QStringList names;
    QStringList parameters;
    for (const ProgrammeColumn &c : kColumns) {
        if (c.writtenTo(table)) {
            names.append(c.name);
            parameters.append(QLatin1Char(':') + c.name);
        }
    }
    // Spaced as each statement has always been written.
    const QLatin1StringView pad(table == ProgrammeTable::Today ? " " : "");
    return QStringLiteral("insert into %1(%2)\n values(%3%4%3)")
        .arg(programmeTableName(table), names.join(QLatin1Char(',')), pad,
             parameters.join(QLatin1Char(',')));
}

Statement &bindProgramme(Statement &statement, ProgrammeTable table, const Programme &programme)
{
    for (const ProgrammeColumn &c : kColumns) {
        if (c.writtenTo(table))
            statement.bind(c.name, c.value(programme));
    }
    return statement;
}

QString programmeTableDefinition()
{
    // %1 stays in the text; rebuildTable fills it with the temporary table name.
    QString text = QStringLiteral("CREATE TABLE %1 (");
    for (const ProgrammeColumn &c : kColumns) {
        // Comparing addresses finds the first entry, so commas go only between columns.
        if (&c != &kColumns.front())
            text += QLatin1Char(',');
        // Names are padded to six characters so the declarations line up, for example "iid"
        // followed by three spaces and then its declaration.
        text += QStringLiteral("\n    ") + QString(c.name).leftJustified(6) + QLatin1Char(' ') +
                c.declaration;
    }
    return text + QStringLiteral("\n)");
}

Programme programmeFromRecord(const QSqlRecord &r)
{
    Programme p;
    for (const ProgrammeColumn &c : kColumns) {
        // A column absent from the record is read as an invalid QVariant, so a query that selects
        // fewer columns still yields a Programme.
        const int at = r.indexOf(c.name);
        c.read(p, at >= 0 ? r.value(at) : QVariant());
    }
    return p;
}

Result<QList<Programme>> programmesFromRecords(const Result<QList<QSqlRecord>> &records)
{
    // A failed query passes its error on unchanged.
    if (!records)
        return Failure{records.error()};
    QList<Programme> list;
    list.reserve(records->size());
    for (const QSqlRecord &r : *records)
        list.append(programmeFromRecord(r));
    return list;
}

} // namespace belvox
