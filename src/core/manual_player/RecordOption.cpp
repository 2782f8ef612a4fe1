/*
 * Keeps the recording folder and file name and joins them into the path of the wave file, writes
 * the 44-byte PCM wave header, and repairs the size fields of a wave file that was not ended in
 * order. put16 and put32 write little-endian fields for waveHeader. completeWaveFile reads a
 * header of that layout back and rewrites only its two size fields.
 */
#include "RecordOption.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace belvox {

RecordOption::RecordOption() : m_filePath(QDir::homePath()) {}

bool RecordOption::setFilePath(const QString &folder)
{
    const QString trimmed = folder.trimmed();
    // The folder is checked in trimmed form but stored as given; recordingPath trims it again.
    if (trimmed.isEmpty() || !QFileInfo(trimmed).isDir())
        return false;
    m_filePath = folder;
    return true;
}

QString RecordOption::fileNameProblem(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("请输入录音文件名");
    if (trimmed.contains(QLatin1Char('/')) || trimmed.contains(QLatin1Char('\\')) ||
        trimmed.contains(QChar(0)))
        return QStringLiteral("录音文件名“%1”不能含有“/”或“\\”：录音只保存在所选的文件夹中")
            .arg(trimmed);
    if (trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
        return QStringLiteral("“%1”不能用作录音文件名").arg(trimmed);
    return {};
}

QString RecordOption::recordingPath() const
{
    QString path = m_filePath.trimmed();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += m_fileName.trimmed();
    // Only the last four characters count, compared in lower case: folder "/tmp" and name "song"
    // give "/tmp/song.wav", while "a.WAV" gives "/tmp/a.WAV".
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
    // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus
    // the samples.
    put32(header, 36 + dataBytes);
    header += "WAVE";
    header += "fmt ";
    put32(header, 16);
    put16(header, 1); // PCM
    put16(header, quint16(channels));
    put32(header, quint32(rate));
    // Byte rate, for example 2 channels at 11025 Hz with 16 bits: 2*11025*2 = 44100; the block
    // align below is then 4.
    put32(header, quint32(channels * rate * bytesPerSample));
    put16(header, quint16(channels * bytesPerSample));
    put16(header, quint16(bitsPerSample));
    header += "data";
    put32(header, dataBytes);
    return header;
}

qint64 completeWaveFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return -1;
    const qint64 size = file.size();
    const QByteArray h = file.read(44);
    if (h.size() != 44 || !h.startsWith("RIFF") || h.mid(8, 8) != "WAVEfmt " ||
        h.mid(36, 4) != "data")
        return -1;
    const auto at16 = [&](int i) { return qFromLittleEndian<quint16>(h.constData() + i); };
    const auto at32 = [&](int i) { return qFromLittleEndian<quint32>(h.constData() + i); };
    const quint16 blockAlign = at16(32);
    if (at32(16) != 16 || at16(20) != 1 || blockAlign == 0)
        return -1;
    const qint64 riff = at32(4);
    const qint64 data = at32(40);
    // The sizes already match the file, so nothing is written.
    if (riff == size - 8 && data <= size - 44)
        return data;
    // Rounds down to whole frames and caps the value so that 36 plus it still fits in 32 bits: a
    // 1047-byte file with block align 4 keeps 1000 bytes of samples and is cut to 1044.
    const qint64 samples = qMin<qint64>((size - 44) / blockAlign * blockAlign, 0xFFFFFFFFll - 36);
    if (size != 44 + samples && !file.resize(44 + samples))
        return -1;
    uchar sizes[4];
    qToLittleEndian<quint32>(quint32(36 + samples), sizes);
    if (!file.seek(4) || file.write(reinterpret_cast<const char *>(sizes), 4) != 4)
        return -1;
    qToLittleEndian<quint32>(quint32(samples), sizes);
    if (!file.seek(40) || file.write(reinterpret_cast<const char *>(sizes), 4) != 4)
        return -1;
    return file.flush() ? samples : -1;
}

} // namespace belvox
