#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace belvox {

// A section name or key as the ini codec indexes it: a view into the file's text, compared and
// hashed without regard to letter case, so that indexing a large file allocates nothing.
struct IniName
{
    QStringView text;
};
bool operator==(const IniName &a, const IniName &b);
size_t qHash(const IniName &name, size_t seed = 0);

// A small ini codec that rewrites a file in place, as the classic ini functions do: sections
// and keys are matched without regard to letter case, a changed key keeps its place, a
// section keeps the spelling of its name, and comments, unknown keys, other sections and junk
// lines stay as they were. Reading and writing take time in proportion to the file's size.
//
// Text: UTF-8 (with or without its mark), or UTF-16 with its byte-order mark. Bytes that are
// neither are read as far as they go; problem() then says so. Written as UTF-8, with the line
// ends the file had, in one step (DurableFile).
class IniFile
{
public:
    static IniFile parse(const QByteArray &bytes);
    QByteArray serialize() const;

    // A missing file reads as an empty one. false, with error, when it exists and cannot be
    // read.
    bool load(const QString &path, QString *error = nullptr);
    // false, with error, when the file cannot be written; the old file is then untouched.
    // `ownerOnly`: the file holds a secret; only its owner may read and write it.
    bool save(const QString &path, QString *error, bool ownerOnly = false) const;

    // Set when the bytes were not UTF-8 or UTF-16 text: what was wrong with them.
    QString problem() const { return m_problem; }

    bool contains(const QString &section, const QString &key) const;
    // The first value of a key in the first section of that name that has it.
    QString value(const QString &section, const QString &key, const QString &fallback = {}) const;

    enum class NewSection { AtEnd, AtStart };
    // Sets a key: the line of an existing key is rewritten in place (unless it already reads
    // "key=value" with that spelling); a new key goes to the end of its section; a new section
    // goes where asked.
    void setValue(const QString &section, const QString &key, const QString &value,
                  NewSection where = NewSection::AtEnd);

private:
    // A line of the file: a piece of the text as read, or text of its own once set. Key and
    // value are places within it. Held this way, a large file costs few allocations.
    struct Line
    {
        qsizetype from = 0;
        qsizetype length = 0;
        QString own;
        bool owned = false;
        qsizetype keyFrom = -1; // -1: not a "key=value" line
        qsizetype keyLength = 0;
        qsizetype valueFrom = 0;
        qsizetype valueLength = 0;
    };
    struct Section
    {
        Line header; // its "[name]" line; for the lines before the first section, none
        bool hasHeader = false;
        qsizetype nameFrom = 0; // within the header
        qsizetype nameLength = 0;
        QList<Line> lines;
        qsizetype nextOfSameName = -1;
    };

    QStringView textOf(const Line &line) const;
    QStringView keyOf(const Line &line) const;
    QStringView valueOf(const Line &line) const;
    QStringView nameOf(const Section &section) const;
    static Line ownLine(const QString &text, qsizetype keyLength = -1);
    using Folded = IniName;
    void addLine(qsizetype section, qsizetype from, qsizetype length);
    // Builds the indexes again after sections moved.
    void reindex();
    qsizetype firstSection(const QString &name) const;
    const Line *findLine(const QString &section, const QString &key) const;

    QString m_text; // the file as read
    QList<Section> m_sections;
    // One index for the whole file: the first section of each name, and the first line of each
    // key in each section.
    QHash<Folded, qsizetype> m_firstSectionOfName;
    struct KeyInSection
    {
        qsizetype section;
        Folded key;
        friend bool operator==(const KeyInSection &a, const KeyInSection &b)
        {
            return a.section == b.section && a.key == b.key;
        }
        friend size_t qHash(const KeyInSection &k, size_t seed)
        {
            // The section mixed in from the start: the same key in many sections must not
            // land in neighbouring buckets.
            return qHash(k.key, ::qHash(qint64(k.section), seed));
        }
    };
    QHash<KeyInSection, qsizetype> m_firstLineOfKey;
    QByteArray m_lineEnd = "\n";
    bool m_utf8Mark = false;
    QString m_problem;
};

} // namespace belvox
