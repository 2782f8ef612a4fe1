/*
 * Reads an ini file into one decoded text plus a list of sections whose lines are offsets into
 * that text, edits it by swapping in lines that own their text, and writes it back line by line.
 * parse() decodes the bytes, splits the lines and fills two hash indexes keyed by case-folded
 * views. One holds the first section of each name, chained through nextOfSameName to later ones;
 * the other holds the first line of each key in each section. m_text is not changed after parse(),
 * so views into it stay valid, and reindex() rebuilds the indexes when a section is inserted.
 */
#include "IniFile.h"

#include "DurableFile.h"

#include <QFile>
#include <QStringDecoder>

namespace belvox {

namespace {

// The text of an ini file, and whether its bytes were text at all.
struct DecodedText
{
    QString text;
    // Set only for UTF-8 input that began with EF BB BF; serialize() puts the mark back.
    bool utf8Mark = false;
    // Stays empty when the bytes decoded without error.
    QString problem;
};

DecodedText decode(const QByteArray &bytes)
{
    DecodedText out;
    // UTF-16 with its mark, as some Windows editors save; believed when it reads as lines
    // of an ini file.
    const bool le = bytes.startsWith("\xFF\xFE");
    if (le || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                               QStringConverter::Flag::Stateless);
        const QString text = decoder.decode(bytes.mid(2));
        // A file holding only the mark decodes to empty text and is accepted. A decoding error, or
        // text with neither '[' nor '=', falls through to UTF-8.
        if (!decoder.hasError() &&
            (text.isEmpty() || text.contains(QLatin1Char('[')) || text.contains(QLatin1Char('='))))
            return {text, false, {}};
    }
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF")) {
        data.remove(0, 3);
        out.utf8Mark = true;
    }
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // A stateless decoder turns each bad sequence into U+FFFD and sets hasError(), so the text is
    // kept as far as it reads.
    out.text = decoder.decode(data);
    // NUL bytes are UTF-8 too, but no text file holds them: most likely UTF-16 without its mark.
    if (decoder.hasError() || out.text.contains(QChar(0))) {
        out.problem = QStringLiteral("it is neither UTF-8 text nor UTF-16 text with its mark");
        // Written back as text: what could not be read shows as U+FFFD, as the bad bytes do.
        out.text.replace(QChar(0), QChar::ReplacementCharacter);
    }
    return out;
}

} // namespace

namespace {
// Letter case folded: ASCII at once, the rest through the Unicode tables.
inline char16_t folded(char16_t u)
{
    // ASCII letters shift by 32 without a table lookup. Other code units are folded one at a time
    // with simple case folding, so folding does not change a name's length.
    if (u < 0x80)
        return u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u;
    return QChar::toCaseFolded(u);
}
} // namespace

bool operator==(const IniName &a, const IniName &b)
{
    // Lengths are compared first, which folding one code unit at a time allows. A unit is folded
    // only when the raw units differ, so "Port" equals "PORT". Equal names fold to the same units,
    // and qHash hashes those, so equal names hash alike.
    const qsizetype n = a.text.size();
    if (n != b.text.size())
        return false;
    const char16_t *x = a.text.utf16();
    const char16_t *y = b.text.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        if (x[i] != y[i] && folded(x[i]) != folded(y[i]))
            return false;
    }
    return true;
}

size_t qHash(const IniName &name, size_t seed)
{
    // FNV-1a over the folded characters.
    quint64 h = 0xcbf29ce484222325ull ^ seed;
    const char16_t *p = name.text.utf16();
    for (qsizetype i = 0, n = name.text.size(); i < n; ++i)
        h = (h ^ folded(p[i])) * 0x100000001b3ull;
    // The upper half is folded into the lower, so a 32-bit size_t still keeps bits from all of it.
    return size_t(h ^ (h >> 32));
}

QStringView IniFile::textOf(const Line &line) const
{
    // Lines read from the file are windows of m_text; lines that were set carry their own string.
    return line.owned ? QStringView(line.own) : QStringView(m_text).mid(line.from, line.length);
}

QStringView IniFile::keyOf(const Line &line) const
{
    // Offsets count from the line's own start, whichever storage it uses. A line that is not a
    // key=value pair gives an empty view.
    return line.keyFrom < 0 ? QStringView() : textOf(line).mid(line.keyFrom, line.keyLength);
}

QStringView IniFile::valueOf(const Line &line) const
{
    return line.keyFrom < 0 ? QStringView() : textOf(line).mid(line.valueFrom, line.valueLength);
}

QStringView IniFile::nameOf(const Section &section) const
{
    return textOf(section.header).mid(section.nameFrom, section.nameLength);
}

// Example: ownLine("Port=80", 4) gives keyFrom 0, keyLength 4, valueFrom 5 and valueLength 2. With
// the default -1 the line holds no key, as a header or a blank line.
IniFile::Line IniFile::ownLine(const QString &text, qsizetype keyLength)
{
    Line line;
    line.own = text;
    line.owned = true;
    line.length = text.size();
    if (keyLength >= 0) {
        line.keyFrom = 0;
        line.keyLength = keyLength;
        line.valueFrom = keyLength + 1;
        line.valueLength = text.size() - keyLength - 1;
    }
    return line;
}

IniFile IniFile::parse(const QByteArray &bytes)
{
    IniFile ini;
    DecodedText decoded = decode(bytes);
    ini.m_utf8Mark = decoded.utf8Mark;
    ini.m_problem = decoded.problem;
    ini.m_text = std::move(decoded.text);
    const QString &text = ini.m_text;
    // Only the first line's end is looked at: a "\r" before it makes serialize() end every line
    // with CRLF.
    const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
    if (firstBreak > 0 && text.at(firstBreak - 1) == QLatin1Char('\r'))
        ini.m_lineEnd = "\r\n";

    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype to = text.indexOf(QLatin1Char('\n'), from);
        if (to < 0)
            to = text.size();
        qsizetype length = to - from;
        // Splitting on '\n' alone leaves a "\r" on CRLF lines, so it is cut here. Text that ends
        // with a line end yields no empty last line, because from then equals the size.
        if (length > 0 && text.at(to - 1) == QLatin1Char('\r'))
            --length;
        const QStringView line = QStringView(text).mid(from, length);
        const qsizetype lineFrom = from;
        from = to + 1;

        const QStringView trimmed = line.trimmed();
        const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
        // The first ']' closes the name and must not be the first character. Example: "  [ Net ] ;
        // x" names the section "Net", and nameFrom counts from the untrimmed line, spaces
        // included.
        if (trimmed.startsWith(QLatin1Char('[')) && close > 0) {
            Section section;
            section.hasHeader = true;
            section.header.from = lineFrom;
            section.header.length = length;
            const QStringView name = trimmed.mid(1, close - 1).trimmed();
            section.nameFrom = name.data() - line.data();
            section.nameLength = name.size();
            ini.m_sections.append(std::move(section));
            const qsizetype index = ini.m_sections.size() - 1;
            const Folded folded{name};
            const auto first = ini.m_firstSectionOfName.constFind(folded);
            if (first == ini.m_firstSectionOfName.constEnd()) {
                ini.m_firstSectionOfName.insert(folded, index);
            } else {
                // A repeated name is linked to the tail of the chain of earlier sections with that
                // name, so lookups visit them in file order.
                qsizetype i = *first;
                while (ini.m_sections.at(i).nextOfSameName >= 0)
                    i = ini.m_sections.at(i).nextOfSameName;
                ini.m_sections[i].nextOfSameName = index;
            }
            continue;
        }
        if (ini.m_sections.isEmpty())
            ini.m_sections.append(Section()); // lines before any section
        ini.addLine(ini.m_sections.size() - 1, lineFrom, length);
    }
    return ini;
}

void IniFile::addLine(qsizetype section, qsizetype from, qsizetype length)
{
    Section &s = m_sections[section];
    Line line;
    line.from = from;
    line.length = length;
    const QStringView text = QStringView(m_text).mid(from, length);
    const QStringView trimmed = text.trimmed();
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    // A key needs text before '=' on a line that does not start with ';' or '#', so "=x" and ";
    // a=b" stay plain lines. Example: "  Port = 80 " gives key "Port" at 2 and value "80" at 9.
    if (eq > 0 && !trimmed.startsWith(QLatin1Char(';')) && !trimmed.startsWith(QLatin1Char('#'))) {
        const QStringView key = trimmed.left(eq).trimmed();
        const QStringView value = trimmed.mid(eq + 1).trimmed();
        line.keyFrom = key.data() - text.data();
        line.keyLength = key.size();
        line.valueFrom = value.data() - text.data();
        line.valueLength = value.size();
        // The first of repeated keys counts, as with the classic reader.
        const KeyInSection where{section, {key}};
        if (!m_firstLineOfKey.contains(where))
            m_firstLineOfKey.insert(where, s.lines.size());
    }
    s.lines.append(line);
}

void IniFile::reindex()
{
    m_firstSectionOfName.clear();
    m_firstLineOfKey.clear();
    // Tracks the last section seen for each name, so each new one is chained in one step.
    QHash<Folded, qsizetype> lastOfName;
    for (qsizetype i = 0; i < m_sections.size(); ++i) {
        Section &s = m_sections[i];
        s.nextOfSameName = -1;
        if (s.hasHeader) {
            const Folded folded{nameOf(s)};
            const auto last = lastOfName.constFind(folded);
            if (last == lastOfName.constEnd())
                m_firstSectionOfName.insert(folded, i);
            else
                m_sections[*last].nextOfSameName = i;
            lastOfName.insert(folded, i);
        }
        for (qsizetype l = 0; l < s.lines.size(); ++l) {
            if (s.lines.at(l).keyFrom < 0)
                continue;
            const KeyInSection where{i, {keyOf(s.lines.at(l))}};
            if (!m_firstLineOfKey.contains(where))
                m_firstLineOfKey.insert(where, l);
        }
    }
}

qsizetype IniFile::firstSection(const QString &name) const
{
    return m_firstSectionOfName.value(Folded{name}, -1);
}

QByteArray IniFile::serialize() const
{
    const QString lineEnd = QString::fromLatin1(m_lineEnd);
    QString out;
    out.reserve(m_text.size() + 256);
    // Every line, the last one included, is written with the file's line end; the headerless first
    // section writes no header line.
    for (const Section &s : m_sections) {
        if (s.hasHeader)
            out.append(textOf(s.header)).append(lineEnd);
        for (const Line &line : s.lines)
            out.append(textOf(line)).append(lineEnd);
    }
    // Output is always UTF-8, even when the input was UTF-16.
    QByteArray bytes = out.toUtf8();
    if (m_utf8Mark)
        bytes.prepend("\xEF\xBB\xBF");
    return bytes;
}

bool IniFile::load(const QString &path, QString *error)
{
    QFile f(path);
    // A missing file resets this object to empty and succeeds; a file that cannot be opened leaves
    // the object unchanged.
    if (!f.exists()) {
        *this = IniFile();
        return true;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return false;
    }
    *this = parse(f.readAll());
    return true;
}

bool IniFile::save(const QString &path, QString *error, bool ownerOnly) const
{
    // error may be null. The failure text names the path and gives the system's reason.
    const Result<void> written = writeFileDurably(path, serialize(), ownerOnly);
    if (!written && error)
        *error = written.error();
    return written.ok();
}

const IniFile::Line *IniFile::findLine(const QString &section, const QString &key) const
{
    // Example: with "[A]" holding x=1 and a later "[a]" holding y=2, value("A", "y") finds 2 in
    // the second section.
    for (qsizetype i = firstSection(section); i >= 0; i = m_sections.at(i).nextOfSameName) {
        const auto line = m_firstLineOfKey.constFind({i, {key}});
        if (line != m_firstLineOfKey.constEnd())
            return &m_sections.at(i).lines.at(*line);
    }
    return nullptr;
}

bool IniFile::contains(const QString &section, const QString &key) const
{
    return findLine(section, key) != nullptr;
}

QString IniFile::value(const QString &section, const QString &key, const QString &fallback) const
{
    const Line *line = findLine(section, key);
    return line ? valueOf(*line).toString() : fallback;
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value,
                       NewSection where)
{
    // Key and value are written as given, with no trimming.
    const Line line = ownLine(key + QLatin1Char('=') + value, key.size());
    qsizetype first = firstSection(section);
    if (first < 0) {
        Section fresh;
        fresh.hasHeader = true;
        fresh.header = ownLine(QLatin1Char('[') + section + QLatin1Char(']'));
        fresh.nameFrom = 1;
        fresh.nameLength = section.size();
        qsizetype at = m_sections.size();
        if (where == NewSection::AtStart) {
            // After the lines that stand before any section, which belong to none.
            at = !m_sections.isEmpty() && !m_sections.first().hasHeader ? 1 : 0;
        }
        // A section inserted before another one ends with a blank line. One appended at the end
        // gets a blank line after the previous last line, unless that line is already blank.
        if (at < m_sections.size())
            fresh.lines.append(ownLine(QString())); // a blank line before the next section
        else if (at > 0 && !m_sections.last().lines.isEmpty() &&
                 !textOf(m_sections.last().lines.last()).trimmed().isEmpty())
            m_sections.last().lines.append(ownLine(QString()));
        m_sections.insert(at, std::move(fresh));
        // Inserting shifts the index of every later section, so both indexes are rebuilt and the
        // section is looked up again.
        reindex();
        first = firstSection(section);
    }
    for (qsizetype i = first; i >= 0; i = m_sections.at(i).nextOfSameName) {
        const auto found = m_firstLineOfKey.constFind({i, {key}});
        if (found == m_firstLineOfKey.constEnd())
            continue;
        const qsizetype at = *found;
        Line &existing = m_sections[i].lines[at];
        // keyOf is compared exactly, so setting "port" over "Port=1" rewrites the line with the
        // new spelling even when the value is the same.
        if (keyOf(existing) != key || valueOf(existing) != value) {
            // The index looks at the line's text: point it at the new one.
            m_firstLineOfKey.erase(found);
            existing = line;
            m_firstLineOfKey.insert({i, {keyOf(existing)}}, at);
        }
        return;
    }
    // A new key: after the section's last line that is not blank (only blank lines, which
    // hold no key, move).
    Section &s = m_sections[first];
    qsizetype at = s.lines.size();
    while (at > 0 && textOf(s.lines.at(at - 1)).trimmed().isEmpty())
        --at;
    s.lines.insert(at, line);
    // A new key goes into the first section of that name, even when later sections with the same
    // name exist.
    m_firstLineOfKey.insert({first, {keyOf(s.lines.at(at))}}, at);
}

} // namespace belvox
