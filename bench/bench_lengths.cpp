// Lengths of 1,000 mixed audio files without playing them: GstLengthProbe against ffprobe on
// the same files in the same run. The true length of each file is known by construction (WAV,
// MIDI) or by decoding it completely with a decoder of another family (MP3 with avdec_mp3,
// WMA with avdec_wmav2).
//
// bench_lengths [count]   (default 1000)

#include "../tests/integration/gst_fixtures.h"
#include "GstLengthProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace belvox;
using namespace belvox::test;

namespace {

struct Sample
{
    QString kind;
    QString path;
    double trueMs = 0;
    std::optional<qint64> oursMs;
    std::optional<double> ffprobeMs;
};

// Decodes a file completely and counts the samples that come out.
std::optional<double> decodedMs(const QString &path, const char *decoderChain)
{
    const QString description = QStringLiteral("filesrc location=%1 ! %2 ! audioconvert ! "
                                               "audio/x-raw,format=S16LE ! fakesink name=out")
                                    .arg(gstQuoted(path), QString::fromLatin1(decoderChain));
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    if (!pipeline)
        return std::nullopt;
    struct Count
    {
        qint64 bytes = 0;
        int rate = 0;
        int channels = 0;
    } count;
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *p, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
            auto *c = static_cast<Count *>(data);
            c->bytes += qint64(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)));
            if (!c->rate) {
                GstCaps *caps = gst_pad_get_current_caps(p);
                gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &c->rate);
                gst_structure_get_int(gst_caps_get_structure(caps, 0), "channels", &c->channels);
                gst_caps_unref(caps);
            }
            return GST_PAD_PROBE_OK;
        },
        &count, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstMessage *msg = gst::waitForMessage(pipeline, GST_MESSAGE_EOS | GST_MESSAGE_ERROR, 30000);
    const bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg)
        gst_message_unref(msg);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!ok || !count.rate || !count.channels)
        return std::nullopt;
    return double(count.bytes) / (2.0 * count.channels) * 1000.0 / count.rate;
}

// A PCM WAV written directly: exact length by construction.
bool writeWav(const QString &path, int rate, int channels, qint64 frames)
{
    const quint32 dataBytes = quint32(frames * channels * 2);
    QByteArray out("RIFF");
    auto le32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out += char(v >> (8 * i));
    };
    auto le16 = [&](quint16 v) {
        out += char(v);
        out += char(v >> 8);
    };
    le32(36 + dataBytes);
    out += "WAVEfmt ";
    le32(16);
    le16(1);
    le16(quint16(channels));
    le32(quint32(rate));
    le32(quint32(rate * channels * 2));
    le16(quint16(channels * 2));
    le16(16);
    out += "data";
    le32(dataBytes);
    QByteArray data(qsizetype(dataBytes), 0);
    for (qint64 i = 0; i < frames * channels; ++i) {
        const qint16 v = qint16(8000 * std::sin(double(i / channels) * 0.06));
        data[i * 2] = char(v);
        data[i * 2 + 1] = char(v >> 8);
    }
    return writeFile(path, out + data);
}

// A MIDI file of random tempo changes across two tracks: exact length by construction.
QByteArray randomMidi(QRandomGenerator &rng, double *trueMs)
{
    const quint16 division = 480;
    struct Change
    {
        quint32 tick;
        quint32 tempo;
    };
    std::vector<Change> changes;
    QByteArray conductor;
    quint32 tick = 0;
    const int count = rng.bounded(1, 6);
    for (int i = 0; i < count; ++i) {
        const quint32 delta = i == 0 ? 0 : quint32(rng.bounded(120, 1920));
        tick += delta;
        const quint32 tempo = quint32(rng.bounded(300000, 1200000));
        changes.push_back({tick, tempo});
        conductor += midiTempo(delta, tempo);
    }
    const int notes = rng.bounded(2, 16);
    const quint32 noteTicks = quint32(rng.bounded(120, 960));
    const quint32 end = std::max<quint32>(tick, quint32(notes) * noteTicks);
    double us = 0;
    quint32 at = 0;
    quint32 tempo = 500000;
    for (const Change &change : changes) {
        us += double(change.tick - at) * tempo / division;
        at = change.tick;
        tempo = change.tempo;
    }
    us += double(end - at) * tempo / division;
    *trueMs = us / 1000.0;
    return midiFile(1, division, {midiTrack(conductor), midiTrack(midiNotes(notes, noteTicks))});
}

void printRow(const char *kind, int files, double oursRate, double ffRate, const QString &ours,
              const QString &ff)
{
    std::printf("%-12s %6d %12.0f %12.1f   %-34s %-34s\n", kind, files, oursRate, ffRate,
                qPrintable(ours), qPrintable(ff));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    gst::ensureInitialized();
    const int total = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    QTemporaryDir dir;
    QRandomGenerator rng(20261213);

    // The mix: 30 % VBR MP3 without a Xing header, 20 % CBR MP3, 20 % WAV, 20 % MIDI, 10 % WMA.
    std::vector<Sample> samples;
    QElapsedTimer making;
    making.start();
    for (int i = 0; i < total; ++i) {
        const int slot = i % 10;
        Sample s;
        const double seconds = 1.0 + rng.bounded(700) / 100.0; // 1.00 .. 7.99 s
        if (slot < 3) {
            s.kind = QStringLiteral("mp3 vbr");
            s.path = dir.filePath(QStringLiteral("%1.mp3").arg(i));
            const double quiet = 0.3 + rng.bounded(200) / 100.0;
            if (!makeMp3VbrNoXing(s.path, quiet, seconds))
                return 1;
        } else if (slot < 5) {
            s.kind = QStringLiteral("mp3 cbr");
            s.path = dir.filePath(QStringLiteral("%1.mp3").arg(i));
            if (!makeMp3Cbr(s.path, seconds, slot == 3 ? 128 : 192))
                return 1;
        } else if (slot < 7) {
            s.kind = QStringLiteral("wav");
            s.path = dir.filePath(QStringLiteral("%1.wav").arg(i));
            const int rate = slot == 5 ? 44100 : 22050;
            const int channels = slot == 5 ? 2 : 1;
            const qint64 frames = qint64(seconds * rate);
            if (!writeWav(s.path, rate, channels, frames))
                return 1;
            s.trueMs = double(frames) * 1000.0 / rate;
        } else if (slot < 9) {
            s.kind = QStringLiteral("mid");
            s.path = dir.filePath(QStringLiteral("%1.mid").arg(i));
            if (!writeFile(s.path, randomMidi(rng, &s.trueMs)))
                return 1;
        } else {
            s.kind = QStringLiteral("wma");
            s.path = dir.filePath(QStringLiteral("%1.wma").arg(i));
            if (!makeWma(s.path, seconds))
                return 1;
        }
        samples.push_back(s);
    }
    // True lengths of the encoded files: decode them whole.
    for (Sample &s : samples) {
        if (s.kind.startsWith(QLatin1String("mp3")))
            s.trueMs = decodedMs(s.path, "mpegaudioparse ! avdec_mp3").value_or(-1);
        else if (s.kind == QLatin1String("wma"))
            s.trueMs = decodedMs(s.path, "asfdemux ! avdec_wmav2").value_or(-1);
    }
    std::printf("made %d files in %.1f s\n", total, making.elapsed() / 1000.0);

    // Ours.
    std::map<QString, double> oursSeconds;
    {
        GstLengthProbe probe;
        for (Sample &s : samples) {
            QElapsedTimer t;
            t.start();
            s.oursMs = probe.lengthMs(s.path);
            oursSeconds[s.kind] += t.nsecsElapsed() / 1e9;
            oursSeconds[QStringLiteral("all")] += t.nsecsElapsed() / 1e9;
        }
    }
    // ffprobe, one process a file, as a script would run it.
    std::map<QString, double> ffSeconds;
    for (Sample &s : samples) {
        QElapsedTimer t;
        t.start();
        QProcess ffprobe;
        ffprobe.start(QStringLiteral("ffprobe"),
                      {QStringLiteral("-v"), QStringLiteral("error"),
                       QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
                       QStringLiteral("-of"), QStringLiteral("csv=p=0"), s.path});
        if (ffprobe.waitForFinished(30000)) {
            bool ok = false;
            const double seconds =
                QString::fromLatin1(ffprobe.readAllStandardOutput()).trimmed().toDouble(&ok);
            if (ok)
                s.ffprobeMs = seconds * 1000.0;
        }
        ffSeconds[s.kind] += t.nsecsElapsed() / 1e9;
        ffSeconds[QStringLiteral("all")] += t.nsecsElapsed() / 1e9;
    }

    auto summary = [](const std::vector<const Sample *> &group, bool ours) {
        double sumAbs = 0;
        double maxAbs = 0;
        int wrongSeconds = 0;
        int missing = 0;
        int n = 0;
        for (const Sample *s : group) {
            std::optional<double> got;
            if (ours && s->oursMs)
                got = double(*s->oursMs);
            else if (!ours && s->ffprobeMs)
                got = *s->ffprobeMs;
            if (!got) {
                ++missing;
                continue;
            }
            const double err = qAbs(*got - s->trueMs);
            sumAbs += err;
            maxAbs = std::max(maxAbs, err);
            if (qint64(*got) / 1000 != qint64(s->trueMs) / 1000)
                ++wrongSeconds;
            ++n;
        }
        return QStringLiteral("%1 / %2 ms, %3 s off, %4 none")
            .arg(n ? sumAbs / n : 0.0, 0, 'f', 1)
            .arg(maxAbs, 0, 'f', 0)
            .arg(wrongSeconds)
            .arg(missing);
    };

    std::printf("\n%-12s %6s %12s %12s   %-34s %-34s\n", "format", "files", "ours f/s",
                "ffprobe f/s", "ours: mean/max |error|, whole s", "ffprobe: mean/max |error|");
    std::map<QString, std::vector<const Sample *>> groups;
    for (const Sample &s : samples) {
        groups[s.kind].push_back(&s);
        groups[QStringLiteral("all")].push_back(&s);
    }
    for (const auto &[kind, group] : groups) {
        const double n = double(group.size());
        printRow(qPrintable(kind), int(group.size()), n / oursSeconds[kind], n / ffSeconds[kind],
                 summary(group, true), summary(group, false));
    }
    return 0;
}
