#include "Settings.h"

#include "IniFile.h"

#include <QDir>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace belvox {

namespace {
const QString kSectionRead = QStringLiteral("judge");
const QString kSectionWritten = QStringLiteral("Judge");
const QString kDatabaseSection = QStringLiteral("Database");
} // namespace

TGlobal::TGlobal(const QString &iniPath) : m_path(iniPath)
{
    load();
}

TGlobal::~TGlobal()
{
    if (m_saveOnDestroy && !save())
        qCWarning(lcStore) << "settings not saved:" << m_error;
}

QString TGlobal::iniPath(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("belvox.ini"));
}

void TGlobal::load()
{
    IniFile ini;
    if (!ini.load(m_path))
        qCWarning(lcStore) << "cannot read" << m_path << "- using the defaults";
    auto read = [&](const char *key, const QString &fallback) {
        return ini.value(kSectionRead, QLatin1String(key), fallback);
    };
    strrqr = read("strrqr", QString());
    strposr = read("strposr", QStringLiteral("85"));
    strposr2 = read("strposr2", QStringLiteral("85"));
    strstart = read("strstart", QStringLiteral("0"));
    strmin = read("strmin", QStringLiteral("0"));
    stroff = read("stroff", QStringLiteral("0"));
    strover = read("strover", QStringLiteral("0"));
    strvolue = read("strvolue", QStringLiteral("0"));
    strofftime = read("strofftime", QStringLiteral("20:00:00"));
    database = DatabaseConfig();
    database.driver = ini.value(kDatabaseSection, QStringLiteral("driver"), database.driver);
    database.password = ini.value(kDatabaseSection, QStringLiteral("password"), database.password);
}

bool TGlobal::save()
{
    IniFile ini;
    ini.load(m_path); // keeps the other sections as they are
    QList<IniFile::Section> kept;
    for (const IniFile::Section &s : ini.sections()) {
        if (s.name.compare(kSectionRead, Qt::CaseInsensitive) != 0)
            kept.append(s);
    }
    IniFile out;
    out.setSection(kSectionWritten, {
                                        {QStringLiteral("strrqr"), strrqr},
                                        {QStringLiteral("strposr"), strposr},
                                        {QStringLiteral("strposr2"), strposr2},
                                        {QStringLiteral("strstart"), strstart},
                                        {QStringLiteral("strmin"), strmin},
                                        {QStringLiteral("stroff"), stroff},
                                        {QStringLiteral("strover"), strover},
                                        {QStringLiteral("strvolue"), strvolue},
                                        {QStringLiteral("strofftime"), strofftime},
                                    });
    for (const IniFile::Section &s : kept)
        out.setSection(s.name, s.entries);
    m_error.clear();
    return out.save(m_path, &m_error);
}

QString TGlobal::dateText(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

bool TGlobal::strrqrIsDate(const QDate &day) const
{
    const QDate stored = QDate::fromString(strrqr.trimmed(), QStringLiteral("yyyy-MM-dd"));
    return stored.isValid() && stored == day;
}

} // namespace belvox
