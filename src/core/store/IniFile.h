#pragma once

#include <QList>
#include <QString>

#include <utility>

namespace belvox {

// A small ini codec: sections and keys are matched without regard to letter case (as the
// classic ini functions do), the order of sections and keys is kept, junk lines are skipped,
// and the file is written atomically (a temporary file, flushed to disk, renamed over it).
class IniFile
{
public:
    struct Section
    {
        QString name;
        QList<std::pair<QString, QString>> entries;
    };

    static IniFile parse(const QByteArray &text);
    QByteArray serialize() const;

    // A missing file reads as an empty one; false only when it exists and cannot be read.
    bool load(const QString &path);
    // false, with error, when the file cannot be written; the old file is then untouched.
    bool save(const QString &path, QString *error) const;

    bool contains(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &fallback = {}) const;
    // Replaces a section's entries; keeps its place and the spelling of its name unless given.
    void setSection(const QString &name, const QList<std::pair<QString, QString>> &entries);

    const QList<Section> &sections() const { return m_sections; }

private:
    const Section *find(const QString &name) const;
    QList<Section> m_sections;
};

// Writes a file so that a power cut leaves either the old or the new contents, never a
// half-written or empty file.
bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error);

} // namespace belvox
