#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace belvox {

IniFile IniFile::parse(const QByteArray &text)
{
    IniFile ini;
    Section *current = nullptr;
    QByteArray data = text;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    const QList<QByteArray> lines = data.split('\n');
    for (QByteArray raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            if (close < 0)
                continue;
            const QString name = line.mid(1, close - 1).trimmed();
            current = nullptr;
            for (Section &s : ini.m_sections) {
                if (s.name.compare(name, Qt::CaseInsensitive) == 0)
                    current = &s;
            }
            if (!current) {
                ini.m_sections.append({name, {}});
                current = &ini.m_sections.last();
            }
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!current || eq <= 0)
            continue; // junk, or a key outside any section
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        bool seen = false; // the first of repeated keys counts, as with the classic reader
        for (const auto &entry : current->entries) {
            if (entry.first.compare(key, Qt::CaseInsensitive) == 0) {
                seen = true;
                break;
            }
        }
        if (!seen)
            current->entries.append({key, value});
    }
    return ini;
}

QByteArray IniFile::serialize() const
{
    QByteArray out;
    for (const Section &s : m_sections) {
        if (!out.isEmpty())
            out.append('\n');
        out.append('[').append(s.name.toUtf8()).append("]\n");
        for (const auto &[key, value] : s.entries)
            out.append(key.toUtf8()).append('=').append(value.toUtf8()).append('\n');
    }
    return out;
}

bool IniFile::load(const QString &path)
{
    QFile f(path);
    if (!f.exists()) {
        m_sections.clear();
        return true;
    }
    if (!f.open(QIODevice::ReadOnly))
        return false;
    *this = parse(f.readAll());
    return true;
}

bool IniFile::save(const QString &path, QString *error) const
{
    return writeFileAtomically(path, serialize(), error);
}

const IniFile::Section *IniFile::find(const QString &name) const
{
    for (const Section &s : m_sections) {
        if (s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}

bool IniFile::contains(const QString &section, const QString &key) const
{
    const Section *s = find(section);
    if (!s)
        return false;
    for (const auto &entry : s->entries) {
        if (entry.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString IniFile::value(const QString &section, const QString &key, const QString &fallback) const
{
    const Section *s = find(section);
    if (!s)
        return fallback;
    for (const auto &entry : s->entries) {
        if (entry.first.compare(key, Qt::CaseInsensitive) == 0)
            return entry.second;
    }
    return fallback;
}

void IniFile::setSection(const QString &name, const QList<std::pair<QString, QString>> &entries)
{
    for (Section &s : m_sections) {
        if (s.name.compare(name, Qt::CaseInsensitive) == 0) {
            s.entries = entries;
            return;
        }
    }
    m_sections.append({name, entries});
}

bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error)
{
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    const QString tmp = QDir(dir).filePath(QStringLiteral(".%1.tmp").arg(info.fileName()));
    auto fail = [&](const QString &what) {
        if (error)
            *error = QStringLiteral("%1: %2 (%3)")
                         .arg(path, what, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    const QByteArray tmpName = QFile::encodeName(tmp);
    const int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(QStringLiteral("cannot create a temporary file"));
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            ::unlink(tmpName.constData());
            return fail(QStringLiteral("cannot write"));
        }
        done += n;
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        ::unlink(tmpName.constData());
        return fail(QStringLiteral("cannot flush"));
    }
    ::close(fd);
    if (::rename(tmpName.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(tmpName.constData());
        return fail(QStringLiteral("cannot replace the file"));
    }
    const int dfd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace belvox
