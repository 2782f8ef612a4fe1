#pragma once

#include <QByteArray>
#include <QString>

namespace belvox {

// Where and in which format the manual player records: the folder, the file name, one or two
// channels, 8-bit unsigned or 16-bit samples, and the sample rate.
class RecordOption
{
public:
    enum class Channel { SingleMono, Stereo };
    enum class Resolution { Bits8, Bits16 };

    static QString missingFolderMessage() { return QStringLiteral("目录不存在"); }

    // The folder starts as the home folder.
    RecordOption();

    QString filePath() const { return m_filePath; }
    // false (and the folder unchanged) when the folder does not exist: missingFolderMessage().
    bool setFilePath(const QString &folder);

    QString fileName() const { return m_fileName; }
    void setFileName(const QString &name) { m_fileName = name; }
    // Why `name` cannot name a recording, for the operator; empty when it can. A name is one
    // file in the chosen folder: not empty, no '/' (nor '\\', nor a NUL), not "." or "..",
    // so that a recording never lands outside the folder.
    static QString fileNameProblem(const QString &name);

    Channel channel() const { return m_channel; }
    void setChannel(Channel channel) { m_channel = channel; }
    Resolution resolution() const { return m_resolution; }
    void setResolution(Resolution resolution) { m_resolution = resolution; }
    int rate() const { return m_rate; }
    void setRate(int rate) { m_rate = rate; }

    int channels() const { return m_channel == Channel::Stereo ? 2 : 1; }
    int bitsPerSample() const { return m_resolution == Resolution::Bits16 ? 16 : 8; }

    // The folder and the file name, both trimmed, with a separator between them unless the
    // folder ends with one, and ".wav" added unless the name already ends with it in any
    // letter case.
    QString recordingPath() const;

private:
    QString m_filePath;
    QString m_fileName = QStringLiteral("test.wav");
    Channel m_channel = Channel::SingleMono;
    Resolution m_resolution = Resolution::Bits8;
    int m_rate = 11025;
};

// The 44-byte header of a PCM wave file holding dataBytes of samples (little-endian).
QByteArray waveHeader(int channels, int rate, int bitsPerSample, quint32 dataBytes = 0);

// Makes a recording that was not ended in order (the sound input broke off, the encoder never
// wrote the final sizes) a wave file that every reader takes: the sizes in its header are set
// to the samples the file holds, in whole frames. A file whose sizes already agree is left as
// it is. The number of bytes of samples; -1 when the file is not a PCM wave file with the
// plain 44-byte header (or cannot be read and written).
qint64 completeWaveFile(const QString &path);

} // namespace belvox
