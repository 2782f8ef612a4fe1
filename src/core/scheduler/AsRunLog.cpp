#include "AsRunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAsRun, "belvox.asrun")

namespace belvox {

AsRunLog::AsRunLog(const QString &programFolder, const Clock &clock)
    : m_folder(programFolder), m_clock(clock)
{
}

QString AsRunLog::filePath(const QDate &day) const
{
    return QDir(m_folder).filePath(
        QStringLiteral("logs/asrun-%1.csv").arg(day.toString(QStringLiteral("yyyy-MM-dd"))));
}

QString AsRunLog::csvField(const QString &text)
{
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

void AsRunLog::write(const QString &event, const QString &timetable, const QString &programme,
                     const QString &source, const QString &detail)
{
    const QDateTime now = m_clock.now();
    const QString time = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    qCInfo(lcAsRun).noquote() << event << timetable << programme << source << detail;

    const QString path = filePath(now.date());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    const bool fresh = !f.exists() || f.size() == 0;
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        qCWarning(lcAsRun) << "cannot write the as-run log" << path << f.errorString();
        return;
    }
    QByteArray line;
    if (fresh)
        line += "time,event,timetable,programme,source,detail\n";
    const QStringList fields = {time, event, timetable, programme, source, detail};
    QStringList out;
    for (const QString &field : fields)
        out << csvField(field);
    line += out.join(QLatin1Char(',')).toUtf8() + '\n';
    f.write(line);
    f.flush();
}

} // namespace belvox
