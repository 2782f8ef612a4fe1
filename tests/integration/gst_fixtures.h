#pragma once

// Audio fixtures made at test time with GStreamer, and a capture of what reaches the sink.

#include "GstSupport.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QVector>

#include <gst/gst.h>

#include <cmath>
#include <memory>

namespace belvox::test {

// gst-launch quoting for a file name inside a description.
inline QString gstQuoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Runs a finite pipeline to its end; false (with the reason) on an error or after timeoutMs.
inline bool runPipeline(const QString &description, QString *error = nullptr, int timeoutMs = 60000)
{
    gst::ensureInitialized();
    GError *err = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &err);
    if (err) {
        if (error)
            *error = QString::fromUtf8(err->message);
        g_error_free(err);
        if (pipeline)
            gst_object_unref(pipeline);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstMessage *msg = gst::waitForMessage(pipeline, GST_MESSAGE_EOS | GST_MESSAGE_ERROR, timeoutMs);
    bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (error)
        *error = msg ? gst::messageText(msg) : QStringLiteral("timeout");
    if (msg)
        gst_message_unref(msg);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// A steady 440 Hz sine at half amplitude, stereo: seconds of it, in 10 ms buffers.
inline QString toneSource(double seconds, int rate = 44100, int channels = 2,
                          const QString &wave = QStringLiteral("sine"))
{
    return QStringLiteral("audiotestsrc wave=%1 freq=440 volume=0.5 samplesperbuffer=%2 "
                          "num-buffers=%3 ! audio/x-raw,format=S16LE,rate=%4,channels=%5")
        .arg(wave)
        .arg(rate / 100)
        .arg(qRound(seconds * 100))
        .arg(rate)
        .arg(channels);
}

inline bool makeWav(const QString &path, double seconds, int rate = 44100, int channels = 2)
{
    return runPipeline(toneSource(seconds, rate, channels) +
                       QStringLiteral(" ! wavenc ! filesink location=") + gstQuoted(path));
}

inline bool makeMp3Cbr(const QString &path, double seconds, int bitrate = 128)
{
    return runPipeline(toneSource(seconds) +
                       QStringLiteral(" ! lamemp3enc target=bitrate cbr=true bitrate=%1 ! "
                                      "filesink location=")
                           .arg(bitrate) +
                       gstQuoted(path));
}

// An MP3 of a WAV file with LAME's encoder delay and padding in its Info frame, which decoders
// that honour it trim, so that it decodes to exactly the WAV's samples. ffmpeg's libmp3lame
// writes the values but signs the tag with its own name; the lame encoder itself writes
// "LAME", which GStreamer's parser looks for, so the name is put right.
inline bool makeLameMp3(const QString &wav, const QString &mp3)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-loglevel", "error", "-y", "-i", wav, "-c:a",
                                            "libmp3lame", "-b:a", "128k", mp3});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return false;
    QFile file(mp3);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const qsizetype info = bytes.indexOf("Info");
    if (info < 0 || info > 200)
        return false;
    const quint32 flags = quint32(quint8(bytes[info + 4])) << 24 |
                          quint32(quint8(bytes[info + 5])) << 16 |
                          quint32(quint8(bytes[info + 6])) << 8 | quint32(quint8(bytes[info + 7]));
    qsizetype tag = info + 8;
    for (const auto &[bit, size] : {std::pair{1u, 4}, {2u, 4}, {4u, 100}, {8u, 4}}) {
        if (flags & bit)
            tag += size;
    }
    bytes.replace(tag, 9, "LAME3.100");
    return file.seek(0) && file.write(bytes) == bytes.size();
}

// A steady sine of a frequency of its own (to tell tracks apart), 16-bit stereo WAV.
inline bool makeToneWav(const QString &path, double seconds, int freq)
{
    return runPipeline(QStringLiteral("audiotestsrc wave=sine freq=%1 volume=0.5 "
                                      "samplesperbuffer=441 num-buffers=%2 ! "
                                      "audio/x-raw,format=S16LE,rate=44100,channels=2 ! wavenc ! "
                                      "filesink location=")
                           .arg(freq)
                           .arg(qRound(seconds * 100)) +
                       gstQuoted(path));
}

// VBR without a Xing/Info header (lamemp3enc writes none; xingmux would add it): a quiet
// opening followed by noise, so that the first frames say nothing about the average bitrate.
inline bool makeMp3VbrNoXing(const QString &path, double quietSeconds, double loudSeconds)
{
    const QString quiet = path + QStringLiteral(".part1");
    const QString loud = path + QStringLiteral(".part2");
    const QString encoder = QStringLiteral(" ! lamemp3enc target=quality quality=2 ! filesink "
                                           "location=");
    const bool ok = runPipeline(toneSource(quietSeconds, 44100, 2, QStringLiteral("silence")) +
                                encoder + gstQuoted(quiet)) &&
                    runPipeline(toneSource(loudSeconds, 44100, 2, QStringLiteral("white-noise")) +
                                encoder + gstQuoted(loud));
    QFile a(quiet), b(loud), out(path);
    bool written = false;
    if (ok && a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) &&
        out.open(QIODevice::WriteOnly))
        written = out.write(a.readAll() + b.readAll()) > 0;
    a.remove();
    b.remove();
    return written;
}

// Whether an MPEG-1 Layer III file carries a Xing or Info header in its first frame.
inline bool hasXingHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4096);
    const qsizetype xing = head.indexOf("Xing");
    const qsizetype info = head.indexOf("Info");
    return (xing >= 0 && xing < 64) || (info >= 0 && info < 64);
}

inline bool makeWma(const QString &path, double seconds)
{
    return runPipeline(toneSource(seconds) +
                       QStringLiteral(" ! audioconvert ! avenc_wmav2 ! asfmux ! filesink "
                                      "location=") +
                       gstQuoted(path));
}

// Standard MIDI file pieces.
inline QByteArray midiVarLen(quint32 value)
{
    QByteArray bytes(1, char(value & 0x7F));
    while (value >>= 7)
        bytes.prepend(char((value & 0x7F) | 0x80));
    return bytes;
}
inline QByteArray midiTrack(const QByteArray &events, bool endOfTrack = true)
{
    QByteArray body = events;
    if (endOfTrack)
        body += midiVarLen(0) + QByteArray("\xFF\x2F\x00", 3);
    QByteArray chunk("MTrk");
    const quint32 n = quint32(body.size());
    chunk += char(n >> 24);
    chunk += char(n >> 16);
    chunk += char(n >> 8);
    chunk += char(n);
    return chunk + body;
}
inline QByteArray midiFile(int format, quint16 division, const QVector<QByteArray> &tracks)
{
    QByteArray header("MThd\x00\x00\x00\x06", 8);
    header += char(0);
    header += char(format);
    header += char(tracks.size() >> 8);
    header += char(tracks.size());
    header += char(division >> 8);
    header += char(division);
    for (const QByteArray &track : tracks)
        header += track;
    return header;
}
inline QByteArray midiTempo(quint32 delta, quint32 usPerQuarter)
{
    return midiVarLen(delta) + QByteArray("\xFF\x51\x03", 3) + char(usPerQuarter >> 16) +
           char(usPerQuarter >> 8) + char(usPerQuarter);
}
// Piano notes of the given tick length one after another (running status for note-offs).
inline QByteArray midiNotes(int count, quint32 ticksEach, quint32 leadIn = 0)
{
    QByteArray events = midiVarLen(0) + QByteArray("\xC0\x00", 2);
    for (int i = 0; i < count; ++i) {
        const char note = char(60 + i % 24); // data bytes stay below 0x80
        events += midiVarLen(i == 0 ? leadIn : 0) + char(0x90) + note + char(100);
        events += midiVarLen(ticksEach) + note + char(0); // note-on velocity 0 = off
    }
    return events;
}

// Two tracks at 480 ticks a quarter: seven quarter notes, the first four at 120 bpm (2 s), the
// last three at 60 bpm after the tempo change in the first track (3 s): 5000 ms in all.
inline QByteArray midiTwoTempos()
{
    const QByteArray conductor = midiTempo(0, 500000) + midiTempo(1920, 1000000);
    return midiFile(1, 480, {midiTrack(conductor), midiTrack(midiNotes(7, 480))});
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Whether the gains measured on the two channels are the wanted ones, within a small part of
// full scale plus a part of the gain itself; `why` says what was measured when they are not.
inline bool gainsMatch(double gotLeft, double gotRight, double wantLeft, double wantRight,
                       QString *why, double absolute = 0.002, double relative = 0.01)
{
    const auto close = [&](double got, double want) {
        return qAbs(got - want) <= absolute + relative * want;
    };
    *why = QStringLiteral("left %1 (want %2), right %3 (want %4)")
               .arg(gotLeft)
               .arg(wantLeft)
               .arg(gotRight)
               .arg(wantRight);
    return close(gotLeft, wantLeft) && close(gotRight, wantRight);
}

// What reached the sinks: install() makes every new sink bin convert to 16-bit stereo and
// records its samples. Use with a description from sinkDescription().
class SinkCapture
{
public:
    struct Stream
    {
        mutable QMutex mutex;
        QVector<qint16> samples; // interleaved left, right
        int rate = 0;
        int buffers = 0;

        qint64 frames() const
        {
            QMutexLocker lock(&mutex);
            return samples.size() / 2;
        }
        int bufferCount() const
        {
            QMutexLocker lock(&mutex);
            return buffers;
        }
        // RMS of one channel (0 left, 1 right) over frames [from, to).
        double rms(int channel, qint64 from = 0, qint64 to = -1) const
        {
            QMutexLocker lock(&mutex);
            const qint64 total = samples.size() / 2;
            if (to < 0 || to > total)
                to = total;
            from = qBound<qint64>(0, from, to);
            if (to <= from)
                return 0.0;
            double sum = 0;
            for (qint64 i = from; i < to; ++i) {
                const double v = samples[int(i * 2 + channel)];
                sum += v * v;
            }
            return std::sqrt(sum / double(to - from));
        }
    };

    static QString sinkDescription(bool sync)
    {
        return QStringLiteral("audioconvert ! audio/x-raw,format=S16LE,channels=2 ! "
                              "fakesink name=capture sync=%1")
            .arg(sync ? QStringLiteral("true") : QStringLiteral("false"));
    }

    explicit SinkCapture(bool sync)
    {
        gst::setSinkDescription(sinkDescription(sync));
        gst::setSinkHook([this](GstElement *bin) { attach(bin); });
    }
    ~SinkCapture() { gst::setSinkHook({}); }

    SinkCapture(const SinkCapture &) = delete;
    SinkCapture &operator=(const SinkCapture &) = delete;

    int count() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_streams.size());
    }
    std::shared_ptr<Stream> stream(int i) const
    {
        QMutexLocker lock(&m_mutex);
        return i >= 0 && i < m_streams.size() ? m_streams[i] : nullptr;
    }
    std::shared_ptr<Stream> last() const { return stream(count() - 1); }
    qint64 totalFrames() const
    {
        QMutexLocker lock(&m_mutex);
        qint64 n = 0;
        for (const auto &s : m_streams)
            n += s->frames();
        return n;
    }

private:
    void attach(GstElement *bin)
    {
        auto stream = std::make_shared<Stream>();
        {
            QMutexLocker lock(&m_mutex);
            m_streams.append(stream);
        }
        GstElement *sink = gst_bin_get_by_name(GST_BIN(bin), "capture");
        if (!sink)
            return;
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        auto *holder = new std::shared_ptr<Stream>(stream);
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *p, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
                auto &s = **static_cast<std::shared_ptr<Stream> *>(data);
                GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                GstMapInfo map;
                if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    QMutexLocker lock(&s.mutex);
                    if (s.rate == 0) {
                        if (GstCaps *caps = gst_pad_get_current_caps(p)) {
                            gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &s.rate);
                            gst_caps_unref(caps);
                        }
                    }
                    const auto *v = reinterpret_cast<const qint16 *>(map.data);
                    s.samples.append(QVector<qint16>(v, v + map.size / 2));
                    ++s.buffers;
                    gst_buffer_unmap(buffer, &map);
                }
                return GST_PAD_PROBE_OK;
            },
            holder, [](gpointer data) { delete static_cast<std::shared_ptr<Stream> *>(data); });
        gst_object_unref(pad);
        gst_object_unref(sink);
    }

    mutable QMutex m_mutex;
    QVector<std::shared_ptr<Stream>> m_streams;
};

} // namespace belvox::test
