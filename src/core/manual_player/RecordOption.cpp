#include "RecordOption.h"

#include <QDir>
#include <QFileInfo>

namespace belvox {

RecordOption::RecordOption() : m_filePath(QDir::homePath()) {}

bool RecordOption::setFilePath(const QString &folder)
{
    const QString trimmed = folder.trimmed();
    if (trimmed.isEmpty() || !QFileInfo(trimmed).isDir())
        return false;
    m_filePath = folder;
    return true;
}

QString RecordOption::recordingPath() const
{
    QString path = m_filePath.trimmed();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += m_fileName.trimmed();
    if (!m_fileName.trimmed().right(4).toLower().endsWith(QLatin1String(".wav")))
        path += QLatin1String(".wav");
    return path;
}

namespace {

void put16(QByteArray &bytes, quint16 value)
{
    bytes += char(value & 0xFF);
    bytes += char(value >> 8);
}

void put32(QByteArray &bytes, quint32 value)
{
    put16(bytes, quint16(value & 0xFFFF));
    put16(bytes, quint16(value >> 16));
}

} // namespace

QByteArray waveHeader(int channels, int rate, int bitsPerSample, quint32 dataBytes)
{
    const int bytesPerSample = bitsPerSample / 8;
    QByteArray header;
    header.reserve(44);
    header += "RIFF";
    put32(header, 36 + dataBytes);
    header += "WAVE";
    header += "fmt ";
    put32(header, 16);
    put16(header, 1); // PCM
    put16(header, quint16(channels));
    put32(header, quint32(rate));
    put32(header, quint32(channels * rate * bytesPerSample));
    put16(header, quint16(channels * bytesPerSample));
    put16(header, quint16(bitsPerSample));
    header += "data";
    put32(header, dataBytes);
    return header;
}

} // namespace belvox
