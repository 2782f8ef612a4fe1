// Lengths of a music folder as a school has one: Belvox's readers against libmpg123's scan,
// ffprobe and GstDiscoverer on the same files in the same run, with a warm and a cold page
// cache, on one core and on all cores; files a second and the error against a full decode.
//
// The corpus (made once, kept in a cache folder, reused by later runs):
// - MP3 of 2 s to 10 min (log-uniform, mean about 105 s), 44.1 kHz stereo, in four kinds:
//   CBR with an Info/LAME header (128 to 320 kbit/s), VBR with a Xing/LAME header (V0 to V5),
//   VBR without a Xing header, and files of those kinds with ID3v2 cover art of 30 KB to 1 MB.
//   One in ten is encoded whole; the others are cut by stream copy from ten-minute encodes
//   (real encoder frames and headers, but a LAME delay and padding of zero), which keeps making
//   the corpus to minutes instead of an hour of encoding;
// - WMA (GStreamer's avenc_wmav2 and asfmux), PCM WAV and standard MIDI files of the same
//   durations.
// True lengths: MP3 decoded whole by libmpg123 (gapless, resynchronising), WMA decoded whole by
// GStreamer (asfdemux ! avdec_wmav2), WAV and MIDI by construction.
//
// bench_lengths [--corpus DIR] [--mp3 N] [--others N] [--ffprobe N] [--cold drop|fadvise]
//               [--threads N]
//   --mp3 N      MP3 files in the corpus (default 1550); --others N: WMA, WAV and MIDI each (100)
//   --ffprobe N  files measured with ffprobe, spread over the corpus (default 240; 0 = all)
//   --cold       how the page cache is emptied before a cold pass: drop = echo 3 >
//                /proc/sys/vm/drop_caches (the default where permitted), fadvise =
//                posix_fadvise(DONTNEED) on every file of the corpus

#include "../tests/integration/gst_fixtures.h"
#include "../tests/integration/mpeg_oracle.h"
#include "GstLengthProbe.h"
#include "media/LengthService.h"
#include "media/MpegAudioLength.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

#include <gst/gst.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

using namespace belvox;
using namespace belvox::test;

namespace {

// The kind strings are written into the manifest and compared by value when it is read back. Every
// MP3 kind starts with "mp3", which isMp3 relies on, so a new MP3 kind must keep that prefix.
const QString kCbr = QStringLiteral("mp3 cbr");
const QString kVbrXing = QStringLiteral("mp3 vbr+xing");
const QString kVbr = QStringLiteral("mp3 vbr");
const QString kCover = QStringLiteral("mp3 cover");
const QString kWma = QStringLiteral("wma");
const QString kWav = QStringLiteral("wav");
const QString kMidi = QStringLiteral("mid");

// One corpus file as the manifest records it. trueMs is set at construction for WAV and MIDI and
// by measureTruth for MP3 and WMA, where -1 marks a failed decode. bytes is not stored in the
// manifest; load() reads it from the file.
struct Entry
{
    QString kind;
    QString path; // absolute
    double trueMs = 0;
    QString origin; // "encoded", "cut" or "written"
    qint64 bytes = 0;
};

// Groups all four MP3 kinds, the cover-art kind included, by their shared prefix.
bool isMp3(const Entry &e)
{
    return e.kind.startsWith(QLatin1String("mp3"));
}

// Hands out the indexes 0 to count-1 from one shared atomic counter, so each index goes to exactly
// one thread and faster threads take more of them. work must tolerate concurrent calls for
// different indexes. Zero threads run nothing; the callers here pass the clamped thread count of
// at least 1. It returns only after every thread has joined, so work may capture the caller's
// locals by reference.
template <typename F> void parallelFor(int count, int threads, F &&work)
{
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            // next++ is an atomic fetch-add that returns the old value. Each thread stops once it
            // draws a value at or past count, so the counter can end above count.
            for (int i = next++; i < count; i = next++)
                work(i);
        });
    }
    for (std::thread &thread : pool)
        thread.join();
}

// Runs a tool to completion with no time limit. Success needs a normal exit with code 0. On
// failure the tool's trimmed standard error goes into error when it is given; a program that
// cannot start fails here too, because waitForFinished then returns false.
bool run(const QString &program, const QStringList &args, QString *error = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

// Decodes a file completely with GStreamer and counts the samples that come out.
std::optional<double> gstDecodedMs(const QString &path, const char *decoderChain)
{
    // The decoder chain goes between filesrc and audioconvert. Converting to S16LE fixes each
    // sample at two bytes, which the length formula at the end assumes.
    const QString description = QStringLiteral("filesrc location=%1 ! %2 ! audioconvert ! "
                                               "audio/x-raw,format=S16LE ! fakesink name=out")
                                    .arg(gstQuoted(path), QString::fromLatin1(decoderChain));
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    if (!pipeline)
        return std::nullopt;
    // The pad probe fills this on the streaming thread while this thread waits for the end. It is
    // read only after the pipeline is set to NULL, when streaming has stopped.
    struct Count
    {
        qint64 bytes = 0;
        int rate = 0;
        int channels = 0;
    } count;
    // The probe sits on the fakesink's sink pad, after audioconvert, so it counts converted S16LE
    // bytes rather than the decoder's own output format.
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *p, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
            auto *c = static_cast<Count *>(data);
            c->bytes += qint64(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)));
            // Rate and channels are taken once, from the caps current at the first buffer; later
            // buffers only add their byte sizes.
            if (!c->rate) {
                GstCaps *caps = gst_pad_get_current_caps(p);
                gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &c->rate);
                gst_structure_get_int(gst_caps_get_structure(caps, 0), "channels", &c->channels);
                gst_caps_unref(caps);
            }
            return GST_PAD_PROBE_OK;
        },
        &count, nullptr);
    // The references from get_by_name and get_static_pad are released here. The pipeline keeps the
    // sink and its pad alive, and the probe stays installed.
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Waits up to ten minutes for end-of-stream or an error. A timeout returns no message, and
    // only an EOS message counts as success, so a timeout fails just as an error does.
    GstMessage *msg = gst::waitForMessage(pipeline, GST_MESSAGE_EOS | GST_MESSAGE_ERROR, 600000);
    const bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg)
        gst_message_unref(msg);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!ok || !count.rate || !count.channels)
        return std::nullopt;
    // Bytes divided by two bytes a sample and by the channel count give frames, and frames over
    // the rate give time. Example: 17,640,000 bytes at 44100 Hz stereo are 4,410,000 frames, which
    // is 100,000 ms.
    return double(count.bytes) / (2.0 * count.channels) * 1000.0 / count.rate;
}

// A PCM WAV of the given length whose data is a hole in the file: the readers look at the
// header only, and a corpus of real song lengths stays small on the disk.
bool writeSparseWav(const QString &path, int rate, int channels, qint64 frames)
{
    // 16-bit samples, so frames × channels × 2. The RIFF size fields are 32-bit; the longest
    // corpus WAV, 600 s at 48000 Hz stereo, needs 115,200,000 data bytes.
    const quint32 dataBytes = quint32(frames * channels * 2);
    QByteArray out("RIFF");
    // RIFF stores its numbers little-endian, low byte first.
    const auto le32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out += char(v >> (8 * i));
    };
    const auto le16 = [&](quint16 v) {
        out += char(v);
        out += char(v >> 8);
    };
    // The RIFF size counts everything after its own 8 bytes: "WAVE" (4), the fmt chunk with its
    // header (24) and the data header (8), which make 36, plus the data.
    le32(36 + dataBytes);
    out += "WAVEfmt ";
    // A 16-byte fmt chunk: format 1 (PCM), channels, rate, byte rate, block align, then 16 bits a
    // sample.
    le32(16);
    le16(1);
    le16(quint16(channels));
    le32(quint32(rate));
    // Example: 44100 Hz stereo gives a byte rate of 176,400 and a block align of 4.
    le32(quint32(rate * channels * 2));
    le16(quint16(channels * 2));
    le16(16);
    out += "data";
    le32(dataBytes);
    // resize extends the file past the 44 header bytes without writing the data. On file systems
    // with sparse files the data stays a hole that reads as zeros.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size() &&
           file.resize(out.size() + dataBytes);
}

// A two-track MIDI file of about the wanted length under a random tempo map; its true length
// follows from the ticks and tempos written.
QByteArray midiOfLength(QRandomGenerator &rng, double wantedSeconds, double *trueMs)
{
    // 480 ticks a quarter note. Tempos are microseconds a quarter, so one tick lasts tempo / 480
    // µs.
    const quint16 division = 480;
    // 300,000 to 1,200,000 µs a quarter is 200 down to 50 beats a minute.
    const double meanTempo = rng.bounded(300000, 1200000); // microseconds a quarter
    // The tick count that would last wantedSeconds at meanTempo. Example: 120 s at 600,000 µs a
    // quarter is 200 quarters, or 96,000 ticks. It is at least 1, so the later rng.bounded always
    // gets a positive bound.
    const quint32 endTick = quint32(std::max(1.0, wantedSeconds * 1e6 / meanTempo * division));
    std::vector<std::pair<quint32, quint32>> changes; // tick, tempo
    QByteArray conductor;
    quint32 at = 0;
    // One to seven tempo events, the first always at tick 0. A random later tick below the
    // previous event is skipped, so the events stay in order and delta times never go negative.
    const int count = rng.bounded(1, 8);
    for (int i = 0; i < count; ++i) {
        const quint32 tick = i == 0 ? 0 : quint32(rng.bounded(int(endTick)));
        if (tick < at)
            continue;
        // Each tempo is 70% to 129% of meanTempo, since bounded(60) gives 0 to 59.
        const quint32 tempo = quint32(meanTempo * (0.7 + rng.bounded(60) / 100.0));
        // MIDI events carry the delta from the previous event, hence tick - at.
        conductor += midiTempo(tick - at, tempo);
        changes.push_back({tick, tempo});
        at = tick;
    }
    // The notes are 240 ticks long and there are enough of them to cover endTick, rounded up: an
    // endTick of 1000 gives 5 notes ending at tick 1200.
    const quint32 noteTicks = 240;
    const int notes = int((endTick + noteTicks - 1) / noteTicks);
    // The file ends at the later of the last note's end and the last tempo event.
    const quint32 end = std::max(at, quint32(notes) * noteTicks);
    double us = 0;
    quint32 last = 0;
    // 500,000 µs a quarter is the MIDI default before any tempo event. The first change here is
    // always at tick 0, so the default covers no ticks.
    quint32 tempo = 500000;
    // Sums each stretch between tempo events at the tempo in force. Example: (0, 600000) and
    // (48000, 400000) with the end at 96,000 give 60 s plus 40 s, so 100,000 ms.
    for (const auto &[tick, value] : changes) {
        us += double(tick - last) * tempo / division;
        last = tick;
        tempo = value;
    }
    us += double(end - last) * tempo / division;
    *trueMs = us / 1000.0;
    // A format-1 file: the first track holds the tempo map, the second the notes.
    return midiFile(1, division, {midiTrack(conductor), midiTrack(midiNotes(notes, noteTicks))});
}

// Draws the log of the length uniformly between ln 2 and ln 600, so every tenfold span of lengths
// is equally likely. The mean is (600 − 2) / ln 300, about 105 s. The result is rounded to
// hundredths of a second, the same precision the ffmpeg cuts and the WMA buffer count use.
double logUniformSeconds(QRandomGenerator &rng)
{
    const double low = std::log(2.0);
    const double high = std::log(600.0);
    return std::round(std::exp(low + (high - low) * rng.generateDouble()) * 100.0) / 100.0;
}

// Builds the corpus folder once and reads it back. load() reads manifest.tsv. make() writes
// masters, covers and files, decodes MP3 and WMA whole for their true lengths, then writes the
// manifest and loads it, so entries always come from the manifest. Files are written under a part
// name and renamed when done, so a rerun after an interruption keeps finished files and redoes the
// rest.
class Corpus
{
public:
    // The folder need not exist yet; make() creates it along with its subfolders.
    Corpus(const QString &folder, int mp3Count, int otherCount, int threads)
        : m_dir(folder), m_mp3Count(mp3Count), m_otherCount(otherCount), m_threads(threads)
    {
    }

    QString folder() const { return m_dir.path(); }
    const std::vector<Entry> &entries() const { return m_entries; }

    // Returns false on a missing manifest, on any line without exactly four tab-separated fields,
    // or when no entries are found. main then runs make() over the same folder. Manifest paths are
    // relative to the folder.
    bool load()
    {
        QFile manifest(m_dir.filePath(QStringLiteral("manifest.tsv")));
        if (!manifest.open(QIODevice::ReadOnly))
            return false;
        m_entries.clear();
        while (!manifest.atEnd()) {
            // readLine keeps the line end; trimmed removes it.
            const QString line = QString::fromUtf8(manifest.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            const QStringList f = line.split(QLatin1Char('\t'));
            if (f.size() != 4)
                return false;
            Entry e{f[0], m_dir.filePath(f[1]), f[2].toDouble(), f[3], 0};
            e.bytes = QFileInfo(e.path).size();
            m_entries.push_back(e);
        }
        return !m_entries.empty();
    }

    // The order matters: files are cut from the masters and carry the covers, and measureTruth
    // needs the files. Any failing step returns before a manifest exists, so the next run's load()
    // fails again and the remaining work resumes.
    bool make()
    {
        QElapsedTimer clock;
        clock.start();
        if (!m_dir.mkpath(QStringLiteral("masters")) || !m_dir.mkpath(QStringLiteral("files")))
            return fail(QStringLiteral("cannot make %1").arg(m_dir.path()));
        std::printf("making the corpus in %s (once; later runs reuse it)\n",
                    qPrintable(m_dir.path()));
        std::fflush(stdout);
        if (!makeMasters() || !makeCovers() || !makeFiles() || !measureTruth())
            return false;
        // QSaveFile writes to a temporary file and replaces the manifest only on commit, so an
        // interrupted make never leaves a partial manifest that load() would accept.
        QSaveFile manifest(m_dir.filePath(QStringLiteral("manifest.tsv")));
        if (!manifest.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write the manifest"));
        manifest.write("# bench_lengths corpus: kind, file, true length in ms, origin\n");
        for (const Entry &e : m_entries) {
            // Four decimals keep the fractional milliseconds of WAV and MIDI lengths through the
            // round trip.
            manifest.write(QStringLiteral("%1\t%2\t%3\t%4\n")
                               .arg(e.kind, m_dir.relativeFilePath(e.path))
                               .arg(e.trueMs, 0, 'f', 4)
                               .arg(e.origin)
                               .toUtf8());
        }
        if (!manifest.commit())
            return fail(QStringLiteral("cannot write the manifest"));
        std::printf("made the corpus in %.0f s\n", clock.elapsed() / 1000.0);
        // Reloading from the written manifest also fills each entry's byte size.
        return load();
    }

private:
    // A ten-minute encode plus the ffmpeg options of its bit rate.
    struct Master
    {
        QString kind;
        QString file;
        QStringList options;
    };

    // Prints the reason and returns false, so callers can return fail(...) in one step. Worker
    // threads call it as well.
    bool fail(const QString &why)
    {
        std::fprintf(stderr, "corpus: %s\n", qPrintable(why));
        return false;
    }

    // Two lavfi noise inputs with the seeds seed and seed + 1, merged into stereo. The volume runs
    // from 0.2 to 1.0 with a period of π / 0.37, about 8.5 s. The caller must map the output label
    // [a].
    static QStringList signal(double seconds, int seed)
    {
        // Two channels of pink noise, swelling and fading: a VBR encoder spreads it over many
        // bit rates, as it does music.
        const QString noise = QStringLiteral("anoisesrc=d=%1:c=pink:r=44100:a=0.3:seed=%2");
        return {QStringLiteral("-f"),
                QStringLiteral("lavfi"),
                QStringLiteral("-i"),
                noise.arg(seconds).arg(seed),
                QStringLiteral("-f"),
                QStringLiteral("lavfi"),
                QStringLiteral("-i"),
                noise.arg(seconds).arg(seed + 1),
                QStringLiteral("-filter_complex"),
                QStringLiteral("[0:a][1:a]amerge=inputs=2,volume='0.2+0.8*abs(sin(t*0.37))':"
                               "eval=frame[a]")};
    }

    // Built once as a function-local static and shared by all threads. makeFiles picks index
    // bounded(3) for CBR and bounded(3) + 3 for VBR, so the three CBR entries must stay first and
    // the three VBR entries after them.
    const std::vector<Master> &masters() const
    {
        static const std::vector<Master> list = {
            {kCbr, QStringLiteral("cbr128.mp3"), {"-b:a", "128k"}},
            {kCbr, QStringLiteral("cbr192.mp3"), {"-b:a", "192k"}},
            {kCbr, QStringLiteral("cbr320.mp3"), {"-b:a", "320k"}},
            {kVbrXing, QStringLiteral("vbr0.mp3"), {"-q:a", "0"}},
            {kVbrXing, QStringLiteral("vbr2.mp3"), {"-q:a", "2"}},
            {kVbrXing, QStringLiteral("vbr5.mp3"), {"-q:a", "5"}},
        };
        return list;
    }

    // Each master holds 605 s of signal, so a cut of up to 600 s from any offset makeFiles draws
    // stays inside it. A master that already exists is kept. Seeds go 0, 10, 20 by index, apart
    // from the per-file seeds that start at 1000.
    bool makeMasters()
    {
        std::atomic<bool> ok{true};
        const auto &list = masters();
        parallelFor(int(list.size()), m_threads, [&](int i) {
            const QString out = m_dir.filePath(QStringLiteral("masters/") + list[i].file);
            if (QFileInfo::exists(out))
                return;
            QString error;
            QStringList args = QStringList{"-v", "error", "-y"} + signal(605, 10 * i);
            args << QStringList{"-map", "[a]"};
            // Written under a .part.mp3 name, whose extension still lets ffmpeg choose MP3 output,
            // and renamed only after the encode succeeds.
            args << QStringList{"-c:a", "libmp3lame"} << list[i].options << out + ".part.mp3";
            if (!run(QStringLiteral("ffmpeg"), args, &error) ||
                !QFile::rename(out + ".part.mp3", out)) {
                fail(QStringLiteral("master %1: %2").arg(list[i].file, error));
                ok = false;
            }
        });
        std::printf("  masters: %zu ten-minute encodes\n", list.size());
        std::fflush(stdout);
        return ok;
    }

    // Six square JPEGs of random luma noise, 160 to 900 pixels a side, which give the cover files
    // their spread of tag sizes. A failure here prints nothing and only makes the step return
    // false.
    bool makeCovers()
    {
        const std::vector<int> sides = {160, 300, 420, 560, 720, 900};
        std::atomic<bool> ok{true};
        parallelFor(int(sides.size()), m_threads, [&](int i) {
            const QString out = m_dir.filePath(QStringLiteral("masters/cover%1.jpg").arg(i));
            if (QFileInfo::exists(out))
                return;
            const QString source =
                QStringLiteral("nullsrc=s=%1x%1,geq=lum='random(1)*255':cb=128:cr=128")
                    .arg(sides[i]);
            if (!run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", source,
                                                "-frames:v", "1", "-q:v", "2", out}))
                ok = false;
        });
        return ok;
    }

    // Every random value is drawn on this thread, from a fixed seed and in a fixed order, before
    // any job runs; the jobs only run tools or write bytes. The same counts therefore give the
    // same corpus whatever the thread count. Changing the order of draws changes every file after
    // the change.
    bool makeFiles()
    {
        QRandomGenerator rng(20240613);
        struct Job
        {
            Entry entry;
            std::function<bool(const QString &out)> make; // writes the file at out
        };
        std::vector<Job> jobs;
        const auto &list = masters();
        for (int i = 0; i < m_mp3Count; ++i) {
            // Kinds follow i mod 20: slots 0–5 CBR, 6–11 VBR with Xing, 12–15 VBR without Xing,
            // 16–19 cover art, so 30%, 30%, 20% and 20%.
            const int slot = i % 20;
            const QString kind = slot < 6 ? kCbr : slot < 12 ? kVbrXing : slot < 16 ? kVbr : kCover;
            const double seconds = logUniformSeconds(rng);
            // One MP3 in ten (i mod 10 == 3) is encoded from its own signal; the rest are
            // stream-copied cuts of a master.
            const bool encodeWhole = i % 10 == 3;
            // Cover-art files come from all three kinds.
            const int flavour = kind == kCover ? rng.bounded(3)
                                : kind == kCbr ? 0
                                : kind == kVbr ? 2
                                               : 1;
            // flavour 0 is CBR, 1 is VBR with Xing and 2 is VBR without. cbr chooses the master
            // group. When xing is false, -write_xing 0 leaves the file without a Xing/Info header,
            // although it is still cut from a VBR master.
            const bool cbr = flavour == 0;
            const bool xing = flavour != 2;
            const Master &master = list[size_t(rng.bounded(3) + (cbr ? 0 : 3))];
            // A double in [0, 600 − length), so offset plus length stays below 601 s, inside the
            // 605 s master.
            const double offset = rng.bounded(std::max(1.0, 600.0 - seconds));
            // The cover index is drawn for every MP3 whether it is used or not.
            const int cover = rng.bounded(6);
            const int seed = 1000 + i;
            const QString title = QStringLiteral("Song %1").arg(i);
            Entry e;
            e.kind = kind;
            // Five-digit zero-padded names sort in index order. The other kinds share the files
            // folder and differ by extension.
            e.path = m_dir.filePath(QStringLiteral("files/%1.mp3").arg(i, 5, 10, QLatin1Char('0')));
            e.origin = encodeWhole ? QStringLiteral("encoded") : QStringLiteral("cut");
            const QString masterPath = m_dir.filePath(QStringLiteral("masters/") + master.file);
            const QString coverPath =
                m_dir.filePath(QStringLiteral("masters/cover%1.jpg").arg(cover));
            const QStringList masterOptions = master.options;
            // The job captures by value, because it runs later on a worker thread after these
            // locals are gone.
            jobs.push_back({e, [=](const QString &out) {
                                QStringList args = {"-v", "error", "-y"};
                                // An encoded file takes the signal's two noise inputs. A cut puts
                                // -ss and -t before -i, which seeks in the master and limits the
                                // input, and later copies the audio frames unchanged.
                                if (encodeWhole)
                                    args << signal(seconds, seed);
                                else
                                    args << QStringList{"-ss", QString::number(offset, 'f', 2),
                                                        "-t",  QString::number(seconds, 'f', 2),
                                                        "-i",  masterPath};
                                if (kind == kCover)
                                    args << QStringList{"-i", coverPath};
                                args << QStringList{"-map", encodeWhole ? "[a]" : "0:a"};
                                // Input numbering: in an encoded file the two noise sources are
                                // inputs 0 and 1, so the cover is input 2; in a cut the master is
                                // 0 and the cover 1.
                                if (kind == kCover)
                                    args << QStringList{"-map",           encodeWhole ? "2" : "1",
                                                        "-c:v",           "copy",
                                                        "-id3v2_version", "3",
                                                        "-metadata:s:v",  "title=Album cover",
                                                        "-metadata:s:v",  "comment=Cover (front)"};
                                if (encodeWhole)
                                    args << QStringList{"-c:a", "libmp3lame"} << masterOptions;
                                else
                                    args << QStringList{"-c:a", "copy"};
                                if (!xing)
                                    args << QStringList{"-write_xing", "0"};
                                args << QStringList{"-metadata", "title=" + title, "-metadata",
                                                    "artist=Belvox bench", out};
                                return run(QStringLiteral("ffmpeg"), args);
                            }});
        }
        // 441 samples a buffer at 44100 Hz is 10 ms, so num-buffers of seconds × 100 sets the
        // length. The first two args fill %1 and %2 and leave %3, which the job fills with its
        // output path.
        const QString toneWma = QStringLiteral(
            "audiotestsrc wave=pink-noise volume=0.4 samplesperbuffer=441 num-buffers=%1 ! "
            "audio/x-raw,format=S16LE,rate=44100,channels=2 ! audioconvert ! avenc_wmav2 "
            "bitrate=%2 ! asfmux ! filesink location=%3");
        for (int i = 0; i < m_otherCount; ++i) {
            const double seconds = logUniformSeconds(rng);
            // The true length stays 0 until measureTruth decodes the file whole.
            Entry e{kWma,
                    m_dir.filePath(QStringLiteral("files/%1.wma").arg(i, 4, 10, QLatin1Char('0'))),
                    0, QStringLiteral("encoded"), 0};
            const QString description =
                toneWma.arg(qRound(seconds * 100)).arg(rng.bounded(2) ? 128000 : 64000);
            jobs.push_back({e, [description](const QString &out) {
                                return runPipeline(description.arg(gstQuoted(out)), nullptr,
                                                   600000);
                            }});
        }
        for (int i = 0; i < m_otherCount; ++i) {
            // Four formats in turn: 44.1 kHz stereo, 22.05 kHz mono, 48 kHz stereo, 16 kHz mono.
            // The table is static, so the pointer format captured by the job stays valid when the
            // job runs.
            static const int rates[4][2] = {{44100, 2}, {22050, 1}, {48000, 2}, {16000, 1}};
            const int *format = rates[i % 4];
            // The true length follows from the whole frames written. Example: 12.34 s at 22050 Hz
            // is 272,097 frames, which is 12,340.0 ms.
            const qint64 frames = qint64(logUniformSeconds(rng) * format[0]);
            Entry e{kWav,
                    m_dir.filePath(QStringLiteral("files/%1.wav").arg(i, 4, 10, QLatin1Char('0'))),
                    double(frames) * 1000.0 / format[0], QStringLiteral("written"), 0};
            jobs.push_back({e, [=](const QString &out) {
                                return writeSparseWav(out, format[0], format[1], frames);
                            }});
        }
        for (int i = 0; i < m_otherCount; ++i) {
            Entry e{kMidi,
                    m_dir.filePath(QStringLiteral("files/%1.mid").arg(i, 4, 10, QLatin1Char('0'))),
                    0, QStringLiteral("written"), 0};
            // The MIDI bytes and their true length are made here, on this thread; the job only
            // writes them out.
            const QByteArray midi = midiOfLength(rng, logUniformSeconds(rng), &e.trueMs);
            jobs.push_back({e, [=](const QString &out) { return writeFile(out, midi); }});
        }

        std::atomic<int> done{0};
        std::atomic<int> failed{0};
        parallelFor(int(jobs.size()), m_threads, [&](int i) {
            // Files made by an earlier, interrupted run stay; a file is whole once renamed.
            const QString path = jobs[size_t(i)].entry.path;
            const QFileInfo info(path);
            const QString part = info.path() + QStringLiteral("/part-") + info.fileName();
            if (!QFileInfo::exists(path) &&
                (!jobs[size_t(i)].make(part) || !QFile::rename(part, path))) {
                ++failed;
                fail(QStringLiteral("cannot make %1").arg(path));
            }
            // done also counts skipped files, so progress reaches the job count on a rerun as
            // well.
            if (++done % 100 == 0) {
                std::printf("  files: %d of %zu\n", int(done), jobs.size());
                std::fflush(stdout);
            }
        });
        // Entries are appended in job order (MP3, WMA, WAV, MIDI), failed files included. make()
        // stops on any failure before they reach a manifest.
        for (const Job &job : jobs)
            m_entries.push_back(job.entry);
        return failed == 0;
    }

    // Only MP3 and WMA are decoded; WAV and MIDI keep the lengths set at construction. Each thread
    // writes only its own entry, so the vector is shared without a lock.
    bool measureTruth()
    {
        std::atomic<int> failed{0};
        std::atomic<int> done{0};
        parallelFor(int(m_entries.size()), m_threads, [&](int i) {
            Entry &e = m_entries[size_t(i)];
            if (isMp3(e)) {
                const std::optional<DecodedLength> decoded = decodeMpegAudio(e.path);
                e.trueMs = decoded ? decoded->milliseconds() : -1;
            } else if (e.kind == kWma) {
                // The decoder chain mirrors the asfmux and avenc_wmav2 the file was made with.
                e.trueMs = gstDecodedMs(e.path, "asfdemux ! avdec_wmav2").value_or(-1);
            }
            if (e.trueMs < 0) {
                ++failed;
                fail(QStringLiteral("cannot decode %1").arg(e.path));
            }
            if (++done % 200 == 0) {
                std::printf("  decoded whole: %d of %zu\n", int(done), m_entries.size());
                std::fflush(stdout);
            }
        });
        return failed == 0;
    }

    QDir m_dir;
    int m_mp3Count;
    int m_otherCount;
    int m_threads;
    std::vector<Entry> m_entries;
};

// A way of measuring lengths: make() gives each thread its own measuring function.
using Measure = std::function<std::optional<double>(const QString &path)>;
// make is called once on each worker thread of runPass, so a method whose measuring function holds
// a probe gets one probe a thread. The stateless methods just wrap a plain function.
struct MethodInfo
{
    QString name;
    std::function<Measure()> make;
};

// Passes "no length" through as nullopt.
std::optional<double> inMs(std::optional<qint64> ms)
{
    return ms ? std::optional<double>(double(*ms)) : std::nullopt;
}

// Belvox's probe as the program uses it; GstDiscoverer on its own.
Measure belvoxProbe()
{
    // The shared_ptr keeps the probe alive inside the copyable std::function. Each belvoxProbe()
    // call builds a fresh probe, so threads never share one.
    return [probe = std::make_shared<GstLengthProbe>()](const QString &path) {
        return inMs(probe->lengthMs(path));
    };
}
Measure discovererProbe()
{
    return [probe = std::make_shared<GstLengthProbe>()](const QString &path) {
        return inMs(probe->discovererLengthMs(path));
    };
}

// The same frame reader over a memory map of the whole file instead of positional reads: what
// page faults cost against reads on this machine.
std::optional<double> mappedReaderMs(const QString &path)
{
    // An empty file gives no length before any mapping is tried.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return std::nullopt;
    uchar *data = file.map(0, file.size());
    if (!data)
        return std::nullopt;
    const std::optional<MpegAudioLength> length =
        readMpegAudioLength(std::span<const uchar>(data, size_t(file.size())));
    // Unmapped only after the reader returns, because the span points into the mapping.
    file.unmap(data);
    return length ? std::optional<double>(double(length->milliseconds())) : std::nullopt;
}

// ffprobe once a file, as a script over a folder runs it.
std::optional<double> ffprobeMs(const QString &path)
{
    // One minute a file at most. A timeout, empty output or a value that does not parse as a
    // number gives no length. The exit code is not checked; only the parsed output counts.
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    if (!ffprobe.waitForFinished(60000))
        return std::nullopt;
    bool ok = false;
    const double seconds =
        QString::fromLatin1(ffprobe.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? std::optional<double>(seconds * 1000.0) : std::nullopt;
}

// One method over one list of files. ms and fileS are indexed like the list, and each slot is
// written by the one thread that drew that index. runServicePass fills only ms, in job order, and
// leaves fileS empty and diskBytes 0.
struct Pass
{
    int files = 0;
    double wallS = 0;
    double cpuS = 0;      // this process and its children
    qint64 diskBytes = 0; // read from the disk by this process
    std::vector<std::optional<double>> ms;
    std::vector<double> fileS; // time of each file's measuring
    // 0 when no time has passed. Example: 1550 files in 0.25 s is 6200 files/s.
    double filesPerS() const { return wallS > 0 ? files / wallS : 0; }
};

// Process CPU time covers every thread of this process. The children's user and system times cover
// only children that have been waited for, such as the ffprobe processes once they finish.
double cpuSeconds()
{
    timespec self{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &self);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    return double(self.tv_sec) + self.tv_nsec / 1e9 + double(children.ru_utime.tv_sec) +
           children.ru_utime.tv_usec / 1e6 + double(children.ru_stime.tv_sec) +
           children.ru_stime.tv_usec / 1e6;
}

// read_bytes counts bytes this process caused to be fetched from storage, so page-cache hits add
// nothing. mid(11) skips the 11 characters of "read_bytes:". If the file cannot be read the result
// is 0, and so is the difference over a pass.
qint64 diskReadBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("read_bytes:"))
            return line.mid(11).trimmed().toLongLong();
    }
    return 0;
}

// Hands out indexes atomically like parallelFor, but each thread first makes its own measuring
// function. That set-up happens after the wall clock starts, so a probe's set-up cost is counted
// once for each thread.
Pass runPass(const MethodInfo &method, const std::vector<const Entry *> &files, int threads)
{
    Pass pass;
    pass.files = int(files.size());
    pass.ms.resize(files.size());
    pass.fileS.resize(files.size());
    const double cpu = cpuSeconds();
    const qint64 disk = diskReadBytes();
    QElapsedTimer wall;
    wall.start();
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            const Measure measure = method.make();
            for (int i = next++; i < pass.files; i = next++) {
                QElapsedTimer one;
                one.start();
                pass.ms[size_t(i)] = measure(files[size_t(i)]->path);
                pass.fileS[size_t(i)] = one.nsecsElapsed() / 1e9;
            }
        });
    }
    for (std::thread &thread : pool)
        thread.join();
    // Differences over the pass. CPU time includes every thread and any ffprobe children, so CPU
    // over wall can exceed 100% with several threads.
    pass.wallS = wall.nsecsElapsed() / 1e9;
    pass.cpuS = cpuSeconds() - cpu;
    pass.diskBytes = diskReadBytes() - disk;
    return pass;
}

// The same files through the service the dialogs use: its workers, its results through the
// event loop (a fresh service, so its cache serves nothing).
Pass runServicePass(const std::vector<const Entry *> &files, int threads)
{
    QStringList paths;
    for (const Entry *e : files)
        paths << e->path;
    LengthService service([] { return std::make_unique<GstLengthProbe>(); }, threads);
    Pass pass;
    pass.files = int(files.size());
    const double cpu = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const std::unique_ptr<LengthJob> job = service.measure(paths);
    QSignalSpy finished(job.get(), &LengthJob::finished);
    finished.wait(600000);
    pass.wallS = wall.nsecsElapsed() / 1e9;
    pass.cpuS = cpuSeconds() - cpu;
    for (int i = 0; i < job->count(); ++i) {
        // Unreadable is the job's marker for no length; every other value is in milliseconds.
        const qint64 ms = job->lengthMs(i);
        pass.ms.push_back(ms == LengthJob::Unreadable ? std::nullopt : std::optional<double>(ms));
    }
    return pass;
}

// Drop empties cached pages, directory entries and inodes for the whole system. Fadvise only asks
// the kernel to drop each corpus file's cached pages.
enum class Cold { Drop, Fadvise };

// sync first, so that dirty pages can be dropped too. If writing "3" to drop_caches fails, it
// falls back to fadvise even when Drop was asked for; main already switches to Fadvise when the
// file is not writable.
void makeCold(Cold how, const std::vector<Entry> &all)
{
    if (how == Cold::Drop) {
        sync();
        QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
        if (drop.open(QIODevice::WriteOnly) && drop.write("3\n") == 2)
            return;
    }
    for (const Entry &e : all) {
        const int fd = open(QFile::encodeName(e.path).constData(), O_RDONLY);
        if (fd >= 0) {
            // Offset 0 with length 0 means up to the end of the file.
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    }
}

// Reads every corpus file through a 1 MiB buffer and discards the data, so the warm passes find
// the files' pages cached as far as memory holds them.
void makeWarm(const std::vector<Entry> &all)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const Entry &e : all) {
        QFile f(e.path);
        if (f.open(QIODevice::ReadOnly)) {
            while (f.read(buffer.data(), buffer.size()) > 0) {
            }
        }
    }
}

// measured counts files that got a length and none counts those that did not. The mean and maximum
// absolute errors, in ms, are over measured files only.
struct Errors
{
    int measured = 0;
    int none = 0;
    double meanMs = 0;
    double maxMs = 0;
};

// pass.ms must be indexed like files. Example: lengths 1000.4 and 2001 against true lengths 1000
// and 2000 give a mean of 0.7 and a max of 1.0.
Errors errorsOf(const Pass &pass, const std::vector<const Entry *> &files)
{
    Errors e;
    double sum = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!pass.ms[i]) {
            ++e.none;
            continue;
        }
        const double err = std::abs(*pass.ms[i] - files[i]->trueMs);
        sum += err;
        e.maxMs = std::max(e.maxMs, err);
        ++e.measured;
    }
    // The mean is 0 when no file was measured.
    e.meanMs = e.measured ? sum / e.measured : 0;
    return e;
}

// Pointers into all, in its order. They stay valid while the corpus's vector is neither changed
// nor destroyed.
std::vector<const Entry *> select(const std::vector<Entry> &all,
                                  const std::function<bool(const Entry &)> &keep)
{
    std::vector<const Entry *> out;
    for (const Entry &e : all) {
        if (keep(e))
            out.push_back(&e);
    }
    return out;
}

// The one-minute load average, or -1 when the system cannot give it.
double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Whole numbers from 100 files/s up and one decimal below: 6213.7 prints as 6214, 42.26 as 42.3.
QString rate(double filesPerS)
{
    return filesPerS >= 100 ? QString::number(filesPerS, 'f', 0)
                            : QString::number(filesPerS, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Hides debug messages from the program's logging categories, so they do not mix into the
    // printed tables.
    QLoggingCategory::setFilterRules(QStringLiteral("belvox.*.debug=false"));
    // GStreamer must be initialised before the corpus is made, since its WMA files come from
    // GStreamer pipelines, and before any probe runs.
    gst::ensureInitialized();
    QCommandLineParser parser;
    parser.addHelpOption();
    const QString cacheHome =
        qEnvironmentVariable("XDG_CACHE_HOME", QDir::homePath() + QStringLiteral("/.cache"));
    parser.addOption({"corpus", "Folder of the corpus.", "dir"});
    parser.addOption({"mp3", "MP3 files in the corpus.", "n", "1550"});
    parser.addOption({"others", "WMA, WAV and MIDI files each.", "n", "100"});
    parser.addOption({"ffprobe", "Files measured with ffprobe (0 = all).", "n", "240"});
    parser.addOption({"cold", "drop or fadvise.", "how", "drop"});
    parser.addOption({"threads", "Threads for the all-cores passes.", "n",
                      QString::number(QThread::idealThreadCount())});
    parser.process(app);
    // The counts are not clamped. Without --corpus they name the cache folder, so each pair of
    // counts gets its own corpus.
    const int mp3Count = parser.value("mp3").toInt();
    const int otherCount = parser.value("others").toInt();
    const int threads = std::max(1, parser.value("threads").toInt());
    // With the defaults this is belvox-bench/lengths-v1-1550-100 under the cache home.
    const QString folder = parser.isSet("corpus")
                               ? parser.value("corpus")
                               : QStringLiteral("%1/belvox-bench/lengths-v1-%2-%3")
                                     .arg(cacheHome)
                                     .arg(mp3Count)
                                     .arg(otherCount);

    // The load is read before the corpus is made, because making it keeps every core busy.
    const double loadAtStart = loadAverage();
    Corpus corpus(folder, mp3Count, otherCount, threads);
    // A readable manifest is used as it stands, whatever counts were passed; only a missing or
    // unreadable one starts make().
    if (!corpus.load() && !corpus.make())
        return 1;
    const std::vector<Entry> &all = corpus.entries();

    // Any value other than "fadvise" means drop. Drop becomes Fadvise when drop_caches cannot be
    // written (for example without root), so the printed method matches what the passes do.
    Cold cold = parser.value("cold") == QLatin1String("fadvise") ? Cold::Fadvise : Cold::Drop;
    if (cold == Cold::Drop && !QFileInfo(QStringLiteral("/proc/sys/vm/drop_caches")).isWritable())
        cold = Cold::Fadvise;

    const auto mp3 = select(all, isMp3);
    const auto wma = select(all, [](const Entry &e) { return e.kind == kWma; });
    // others holds WMA, WAV and MIDI together; wma is the WMA part alone.
    const auto others = select(all, [](const Entry &e) { return !isMp3(e); });
    // ffprobe takes a process a file: a random sample (the same every run) stands for the rest.
    const int ffprobeWanted = parser.value("ffprobe").toInt();
    // The ffprobe sample is drawn from files of every kind, shuffled with a fixed seed, so runs on
    // the same corpus measure the same files.
    std::vector<const Entry *> ffprobeFiles = select(all, [](const Entry &) { return true; });
    if (ffprobeWanted > 0 && size_t(ffprobeWanted) < ffprobeFiles.size()) {
        std::shuffle(ffprobeFiles.begin(), ffprobeFiles.end(), std::mt19937(20240614));
        ffprobeFiles.resize(size_t(ffprobeWanted));
        // Sorted by address so that binary_search can find entries below. select keeps the
        // vector's order, so address order is also corpus order, and the ffprobe passes run in
        // that order.
        std::sort(ffprobeFiles.begin(), ffprobeFiles.end());
    }
    // The MP3 part of the ffprobe sample, used only for the count printed above the throughput
    // table.
    const auto ffprobeMp3 = select(all, [&](const Entry &e) {
        return isMp3(e) && std::binary_search(ffprobeFiles.begin(), ffprobeFiles.end(), &e);
    });

    // Describe the corpus.
    std::map<QString, int> kinds;
    std::map<QString, int> origins;
    double mp3Seconds = 0;
    // Starts at 1e9 so that the first MP3 always lowers it.
    double shortest = 1e9;
    double longest = 0;
    qint64 bytes = 0;
    for (const Entry &e : all) {
        ++kinds[e.kind];
        bytes += e.bytes;
        if (isMp3(e)) {
            ++origins[e.origin];
            mp3Seconds += e.trueMs / 1000.0;
            shortest = std::min(shortest, e.trueMs / 1000.0);
            longest = std::max(longest, e.trueMs / 1000.0);
        }
    }
    std::printf("\nbench_lengths: lengths of a music folder\n");
    std::printf("corpus: %s, %.1f GB\n", qPrintable(folder), bytes / 1e9);
    std::printf("  %zu MP3: %d CBR with Info/LAME, %d VBR with Xing/LAME, %d VBR without Xing, "
                "%d with ID3v2 cover art; %d encoded whole, %d cut by stream copy\n",
                mp3.size(), kinds[kCbr], kinds[kVbrXing], kinds[kVbr], kinds[kCover],
                origins[QStringLiteral("encoded")], origins[QStringLiteral("cut")]);
    std::printf("  MP3 lengths %.1f s to %.0f s, mean %.0f s; %d WMA, %d WAV, %d MIDI\n", shortest,
                longest, mp3.empty() ? 0.0 : mp3Seconds / double(mp3.size()), kinds[kWma],
                kinds[kWav], kinds[kMidi]);
    std::printf("true lengths: MP3 decoded whole by libmpg123 (gapless); WMA decoded whole by "
                "GStreamer; WAV and MIDI by construction\n");
    std::printf("cold page cache: %s before each cold pass\n",
                cold == Cold::Drop ? "echo 3 > /proc/sys/vm/drop_caches (after sync)"
                                   : "posix_fadvise(POSIX_FADV_DONTNEED) on every corpus file");
    std::printf("machine: %d cores, load average %.2f at the start; all-cores passes use %d "
                "threads\n",
                QThread::idealThreadCount(), loadAtStart, threads);
    std::printf("left out: real music (the signal is noise that makes VBR vary; the readers see "
                "frames, not sound); LAME delay and padding other than zero in the cut files; "
                "damaged files, APE/Lyrics3 tags and layers I/II (the tests have them); WAV "
                "data (sparse files: readers look at headers); network folders; other programs "
                "on the disk\n");
    std::fflush(stdout);

    // belvox and discoverer make one probe for each thread; the other three methods wrap plain
    // functions.
    const MethodInfo belvox{QStringLiteral("belvox"), belvoxProbe};
    const MethodInfo mapped{QStringLiteral("reader over QFile::map"),
                            [] { return Measure(mappedReaderMs); }};
    const MethodInfo mpg123{QStringLiteral("libmpg123 scan"), [] {
                                return Measure([](const QString &path) {
                                    return inMs(GstLengthProbe::mpg123LengthMs(path));
                                });
                            }};
    const MethodInfo ffprobe{QStringLiteral("ffprobe"), [] { return Measure(ffprobeMs); }};
    const MethodInfo discoverer{QStringLiteral("GstDiscoverer"), discovererProbe};

    // Warm passes.
    makeWarm(all);
    // The fast passes run three times; the one of the median speed counts.
    const auto median = [](const std::function<Pass()> &run) {
        // Three runs sorted by files a second. The middle run is returned whole, with its lengths
        // and per-file times, so the later tables use the median run's errors too.
        std::vector<Pass> passes = {run(), run(), run()};
        std::sort(passes.begin(), passes.end(),
                  [](const Pass &a, const Pass &b) { return a.filesPerS() < b.filesPerS(); });
        return passes[1];
    };
    const Pass belvoxWarm1 = median([&] { return runPass(belvox, mp3, 1); });
    const Pass belvoxWarmN = median([&] { return runPass(belvox, mp3, threads); });
    const Pass serviceWarm = median([&] { return runServicePass(mp3, threads); });
    const Pass belvoxOthersWarm = median([&] { return runPass(belvox, others, 1); });
    const Pass mappedWarm1 = median([&] { return runPass(mapped, mp3, 1); });
    // libmpg123, GstDiscoverer and ffprobe run once each, not three times.
    const Pass mpg123Warm1 = runPass(mpg123, mp3, 1);
    const Pass mpg123WarmN = runPass(mpg123, mp3, threads);
    const Pass discovererWarm = runPass(discoverer, wma, 1);
    const Pass ffprobeWarm1 = runPass(ffprobe, ffprobeFiles, 1);
    const Pass ffprobeWarmN = runPass(ffprobe, ffprobeFiles, threads);

    // Cold passes, each after the cache is emptied.
    const auto coldPass = [&](const MethodInfo &m, const std::vector<const Entry *> &files, int t) {
        makeCold(cold, all);
        return runPass(m, files, t);
    };
    const Pass belvoxCold1 = coldPass(belvox, mp3, 1);
    const Pass belvoxColdN = coldPass(belvox, mp3, threads);
    const Pass belvoxOthersCold = coldPass(belvox, others, 1);
    const Pass mappedCold1 = coldPass(mapped, mp3, 1);
    const Pass mpg123Cold1 = coldPass(mpg123, mp3, 1);
    const Pass mpg123ColdN = coldPass(mpg123, mp3, threads);
    const Pass discovererCold = coldPass(discoverer, wma, 1);
    const Pass ffprobeCold1 = coldPass(ffprobe, ffprobeFiles, 1);
    const Pass ffprobeColdN = coldPass(ffprobe, ffprobeFiles, threads);

    // By kind: warm, one core; files a second from the time spent on each file of the kind.
    std::printf("\nBy kind (warm page cache, one core; Belvox passes: the median of three runs)\n");
    std::printf("%-16s %-13s %6s %11s %14s %13s %10s\n", "method", "kind", "files", "files/s",
                "mean |err| ms", "max |err| ms", "no length");
    // Splits a pass by kind and takes each kind's rate from its summed per-file times rather than
    // from wall time, so one pass over mixed kinds gives a rate for each. Example: 300 CBR files
    // whose times add up to 0.05 s give 6000 files/s.
    const auto byKind = [&](const QString &name, const Pass &pass,
                            const std::vector<const Entry *> &files) {
        std::map<QString, std::vector<size_t>> groups;
        for (size_t i = 0; i < files.size(); ++i)
            groups[files[i]->kind].push_back(i);
        for (const auto &[kind, indexes] : groups) {
            Pass part;
            std::vector<const Entry *> subset;
            double seconds = 0;
            for (size_t i : indexes) {
                part.ms.push_back(pass.ms[i]);
                subset.push_back(files[i]);
                seconds += pass.fileS[i];
            }
            const Errors e = errorsOf(part, subset);
            std::printf("%-16s %-13s %6zu %11s %14.2f %13.2f %10d\n", qPrintable(name),
                        qPrintable(kind), indexes.size(),
                        qPrintable(rate(seconds > 0 ? indexes.size() / seconds : 0)), e.meanMs,
                        e.maxMs, e.none);
        }
    };
    byKind(belvox.name, belvoxWarm1, mp3);
    byKind(belvox.name, belvoxOthersWarm, others);
    byKind(mpg123.name, mpg123Warm1, mp3);
    byKind(discoverer.name, discovererWarm, wma);
    byKind(ffprobe.name, ffprobeWarm1, ffprobeFiles);

    // Throughput over all MP3 files.
    std::printf("\nMP3 files a second (all four kinds; ffprobe on %zu of them)\n",
                ffprobeMp3.size());
    std::printf("%-44s %10s %10s %10s %10s %14s\n", "method", "warm 1", "warm all", "cold 1",
                "cold all", "cold CPU/wall");
    // Scales the pass's wall time by the MP3 share of the summed per-file time. Example: a 10 s
    // wall pass whose per-file times add up to 38 s, 19 s of them on MP3, gives the MP3 part 5 s
    // of wall. std::max guards against a zero sum.
    const auto mp3Only = [&](const Pass &pass, const std::vector<const Entry *> &files) {
        // The ffprobe passes ran over a mix; their MP3 share is timed file by file.
        Pass part;
        double seconds = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            if (isMp3(*files[i])) {
                ++part.files;
                seconds += pass.fileS[i];
            }
        }
        part.wallS = seconds * pass.wallS /
                     std::max(1e-9, std::accumulate(pass.fileS.begin(), pass.fileS.end(), 0.0));
        return part.filesPerS();
    };
    // CPU over wall as a percentage; with 8 threads it can reach 800%.
    std::printf(
        "%-44s %10s %10s %10s %10s %13.0f%%\n", "belvox (frame reader, libmpg123 fallback)",
        qPrintable(rate(belvoxWarm1.filesPerS())), qPrintable(rate(belvoxWarmN.filesPerS())),
        qPrintable(rate(belvoxCold1.filesPerS())), qPrintable(rate(belvoxColdN.filesPerS())),
        100.0 * belvoxColdN.cpuS / belvoxColdN.wallS);
    std::printf(
        "%-44s %10s %10s %10s %10s %14s\n",
        qPrintable(QStringLiteral("belvox through LengthService (%1 workers)").arg(threads)), "",
        qPrintable(rate(serviceWarm.filesPerS())), "", "", "");
    std::printf("%-44s %10s %10s %10s %10s %14s\n", "frame reader over QFile::map instead",
                qPrintable(rate(mappedWarm1.filesPerS())), "",
                qPrintable(rate(mappedCold1.filesPerS())), "", "");
    std::printf(
        "%-44s %10s %10s %10s %10s %13.0f%%\n", "libmpg123 scan",
        qPrintable(rate(mpg123Warm1.filesPerS())), qPrintable(rate(mpg123WarmN.filesPerS())),
        qPrintable(rate(mpg123Cold1.filesPerS())), qPrintable(rate(mpg123ColdN.filesPerS())),
        100.0 * mpg123ColdN.cpuS / mpg123ColdN.wallS);
    std::printf("%-44s %10s %10s %10s %10s %13.0f%%\n", "ffprobe (a process a file)",
                qPrintable(rate(mp3Only(ffprobeWarm1, ffprobeFiles))),
                qPrintable(rate(mp3Only(ffprobeWarmN, ffprobeFiles))),
                qPrintable(rate(mp3Only(ffprobeCold1, ffprobeFiles))),
                qPrintable(rate(mp3Only(ffprobeColdN, ffprobeFiles))),
                100.0 * ffprobeColdN.cpuS / ffprobeColdN.wallS);
    // Compares the bytes fetched from storage in the two one-core cold passes with the total size
    // of the MP3 files: the closer a figure is to that total, the more of each file the method
    // read.
    std::printf("disk read in the cold passes (one core): belvox %.0f MB, libmpg123 %.0f MB of "
                "%.0f MB of MP3\n",
                belvoxCold1.diskBytes / 1e6, mpg123Cold1.diskBytes / 1e6,
                std::accumulate(mp3.begin(), mp3.end(), 0.0, [](double sum, const Entry *e) {
                    return sum + double(e->bytes);
                }) / 1e6);

    std::printf("\nWMA files a second (one core)\n");
    std::printf("%-44s %10s %10s\n", "method", "warm", "cold");
    // A rate from the summed per-file times of the WMA entries alone, for passes over mixed lists.
    // The GstDiscoverer passes ran on WMA only and use their wall-time rate instead.
    const auto wmaRate = [&](const Pass &pass, const std::vector<const Entry *> &files) {
        double seconds = 0;
        int n = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i]->kind == kWma) {
                seconds += pass.fileS[i];
                ++n;
            }
        }
        return seconds > 0 ? n / seconds : 0.0;
    };
    const double belvoxWmaWarm = wmaRate(belvoxOthersWarm, others);
    const double discovererWmaWarm = discovererWarm.filesPerS();
    std::printf("%-44s %10s %10s\n", "belvox (ASF header)", qPrintable(rate(belvoxWmaWarm)),
                qPrintable(rate(wmaRate(belvoxOthersCold, others))));
    std::printf("%-44s %10s %10s\n", "GstDiscoverer", qPrintable(rate(discovererWmaWarm)),
                qPrintable(rate(discovererCold.filesPerS())));
    std::printf("%-44s %10s %10s\n", "ffprobe",
                qPrintable(rate(wmaRate(ffprobeWarm1, ffprobeFiles))),
                qPrintable(rate(wmaRate(ffprobeCold1, ffprobeFiles))));

    // Goals.
    const Errors mp3Errors = errorsOf(belvoxWarm1, mp3);
    // The goals are fixed rates in files a second on this machine, so load from other work can
    // change a verdict.
    const bool oneCore = belvoxWarm1.filesPerS() >= 5000;
    const bool allCores = belvoxWarmN.filesPerS() >= 9000;
    const double coldCpuShare = belvoxColdN.cpuS / belvoxColdN.wallS;
    // Disk-bound means less than half the threads' worth of CPU for each wall second: with 8
    // threads, under 4 CPU seconds a second.
    const bool diskBound = coldCpuShare < 0.5 * threads;
    // Needs every MP3 to get a length and no error above 1 ms.
    const bool exact = mp3Errors.none == 0 && mp3Errors.maxMs <= 1.0;
    // Compares the one-core warm WMA rate, taken from per-file times, with GstDiscoverer's
    // wall-time rate on WMA alone.
    const bool wmaFast = belvoxWmaWarm >= discovererWmaWarm;
    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf(
        "\nGoals (load average %.2f at the end; other work on the machine slows the passes)\n",
        loadAverage());
    std::printf("  MP3 >= 5,000 files/s on one core, warm: %s files/s: %s\n",
                qPrintable(rate(belvoxWarm1.filesPerS())), verdict(oneCore));
    std::printf("  MP3 >= 9,000 files/s on all cores (%d), warm: %s files/s: %s\n", threads,
                qPrintable(rate(belvoxWarmN.filesPerS())), verdict(allCores));
    std::printf("  MP3 disk-bound when cold: %s files/s on all cores with %.0f%% of %d cores busy, "
                "the rest waiting for the disk: %s\n",
                qPrintable(rate(belvoxColdN.filesPerS())), 100.0 * coldCpuShare / threads, threads,
                verdict(diskBound));
    std::printf("  MP3 error <= 1 ms against a full decode: mean %.2f ms, max %.2f ms, %d without "
                "a length: %s\n",
                mp3Errors.meanMs, mp3Errors.maxMs, mp3Errors.none, verdict(exact));
    std::printf("  WMA at least as fast as GstDiscoverer: %s against %s files/s: %s\n",
                qPrintable(rate(belvoxWmaWarm)), qPrintable(rate(discovererWmaWarm)),
                verdict(wmaFast));
    // Returns 0 even when a goal is not met; the verdicts are only printed.
    return 0;
}
