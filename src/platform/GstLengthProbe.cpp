/*
 * Finds a media file's playing length in milliseconds, reading the file's own headers first and
 * turning to slower decoders only when that fails. readFile() opens the file once through
 * FileBytes, sniffs its kind from at most 16 leading bytes (or the suffix for headerless MPEG) and
 * hands it to the matching reader: MPEG frames, WAV chunks, ASF or MIDI tracks. An MPEG stream the
 * frame reader cannot measure is scanned by libmpg123; anything else still without a length,
 * except MIDI, goes to a GstDiscoverer made on first use and kept for the probe's lifetime.
 */
#include "GstLengthProbe.h"

#include "GstSupport.h"
#include "media/AsfLength.h"
#include "media/FileBytes.h"
#include "media/MpegAudioLength.h"

#include <QFile>
#include <QFileInfo>

#include <gst/pbutils/pbutils.h>
#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

namespace belvox {

namespace {

enum class Kind { Mpeg, Midi, Wav, Asf, Other };

// Big- and little-endian readers for 32- and 16-bit fields; each needs its 4 or 2 bytes readable
// at p.
quint32 be32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}
quint16 be16(const uchar *p)
{
    return quint16((p[0] << 8) | p[1]);
}
quint32 le32(const uchar *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}
quint16 le16(const uchar *p)
{
    return quint16(p[0] | (p[1] << 8));
}

Kind kindOf(const QString &path, std::span<const uchar> head)
{
    const auto startsWith = [&](const char *text) {
        const size_t length = strlen(text);
        return head.size() >= length && memcmp(head.data(), text, length) == 0;
    };
    // Signatures are checked before the suffix, so a file named .mp3 that starts with RIFF...WAVE
    // is measured as WAV.
    if (startsWith("MThd"))
        return Kind::Midi;
    if (head.size() >= 12 && startsWith("RIFF") && memcmp(head.data() + 8, "WAVE", 4) == 0)
        return Kind::Wav;
    // An ID3 tag, or an MPEG audio frame sync: 0xFF followed by a byte whose top three bits are
    // set.
    if (startsWith("ID3") || (head.size() >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0))
        return Kind::Mpeg;
    // The ASF header object's GUID.
    static constexpr uchar asfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    if (head.size() >= 16 && memcmp(head.data(), asfHeader, 16) == 0)
        return Kind::Asf;
    // Only when no header matched does the suffix decide, which catches MPEG files whose first
    // bytes are not a frame start.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("mp3") || suffix == QLatin1String("mp2") ||
        suffix == QLatin1String("mpga"))
        return Kind::Mpeg;
    return Kind::Other;
}

// The length of a WAV file's data chunk at the byte rate of its format chunk; nullopt for codings
// without a constant byte rate.
std::optional<qint64> wavLength(FileBytes &file)
{
    const qint64 size = file.size();
    const uchar *riff = file.at(0, 12);
    if (!riff || memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;
    quint16 formatTag = 0;
    quint32 byteRate = 0;
    bool haveFormat = false;
    qint64 pos = 12;
    // Walks the RIFF chunks after the 12-byte header, each an id and a little-endian 4-byte size;
    // fmt must come before data for a length to be known.
    while (pos + 8 <= size) {
        const uchar *chunk = file.at(pos, 8);
        if (!chunk)
            return std::nullopt;
        const quint32 chunkSize = le32(chunk + 4);
        const qint64 body = pos + 8;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            // The first 16 bytes of fmt hold the format tag at offset 0 and the average byte rate
            // at offset 8.
            const uchar *format = chunkSize >= 16 ? file.at(body, 16) : nullptr;
            if (!format)
                return std::nullopt;
            formatTag = le16(format);
            byteRate = le32(format + 8);
            haveFormat = true;
        } else if (memcmp(chunk, "data", 4) == 0) {
            // PCM (1), IEEE float (3) and extensible (0xFFFE) have a constant byte rate.
            if (!haveFormat || byteRate == 0 ||
                (formatTag != 1 && formatTag != 3 && formatTag != 0xFFFE))
                return std::nullopt;
            qint64 dataSize = chunkSize;
            const qint64 available = size - body;
            if (dataSize == 0 || dataSize > available) // written by a stream that never came back
                dataSize = available;
            // E.g. 1,764,000 data bytes at 176,400 bytes a second (44.1 kHz, 16-bit stereo) give
            // 10,000 ms.
            return dataSize * 1000 / byteRate;
        }
        // Chunk bodies are padded to an even length, so an odd size skips one more byte.
        pos = body + qint64(chunkSize) + (chunkSize & 1);
    }
    return std::nullopt;
}

// Reads a standard MIDI file's track chunks into tick lengths and tempo changes.
class MidiReader
{
public:
    struct Tempo
    {
        quint64 tick;
        quint32 usPerQuarter;
    };
    struct Track
    {
        quint64 endTick = 0;
        std::vector<Tempo> tempos;
    };

    explicit MidiReader(const QByteArray &data)
        : m_data(reinterpret_cast<const uchar *>(data.constData())), m_size(size_t(data.size()))
    {
    }

    bool read()
    {
        // The header needs at least 14 bytes: id, 4-byte length, then format, track count and
        // division as big-endian 16-bit values.
        if (m_size < 14 || memcmp(m_data, "MThd", 4) != 0)
            return false;
        const quint32 headerLength = be32(m_data + 4);
        // A header longer than 6 bytes is accepted and its extra bytes are skipped, since tracks
        // start at 8 + headerLength.
        if (headerLength < 6 || 8 + size_t(headerLength) > m_size)
            return false;
        format = be16(m_data + 8);
        const int declaredTracks = be16(m_data + 10);
        division = be16(m_data + 12);
        // A division of 0 would divide by zero in msAt().
        if (division == 0)
            return false;
        size_t pos = 8 + headerLength;
        // At most the declared number of tracks is read; a track whose length runs past the file
        // is read up to its end, and the next chunk position then lies past the end and stops the
        // loop.
        while (pos + 8 <= m_size && int(tracks.size()) < declaredTracks) {
            const quint32 length = be32(m_data + pos + 4);
            const size_t begin = pos + 8;
            const size_t end = std::min(m_size, begin + size_t(length));
            if (memcmp(m_data + pos, "MTrk", 4) == 0)
                tracks.push_back(readTrack(begin, end));
            pos = begin + size_t(length); // unknown chunks are skipped
        }
        return !tracks.empty();
    }

    // Milliseconds from tick 0 to a tick under a tempo map sorted by tick.
    qint64 msAt(quint64 tick, std::vector<Tempo> tempos) const
    {
        // Bit 15 of the division selects SMPTE timing, where tempo events play no part.
        if (division & 0x8000) {
            // SMPTE: frames per second (negative upper byte) and ticks per frame.
            int fps = -int(qint8(division >> 8));
            const int ticksPerFrame = division & 0xFF;
            const double rate = (fps == 29 ? 29.97 : double(fps)) * ticksPerFrame;
            if (fps <= 0 || ticksPerFrame == 0)
                return 0;
            return qint64(double(tick) * 1000.0 / rate);
        }
        // The tempos arrive by value and are sorted here, since tracks merged by midiLengthMs come
        // in track order, not tick order.
        std::stable_sort(tempos.begin(), tempos.end(),
                         [](const Tempo &a, const Tempo &b) { return a.tick < b.tick; });
        double us = 0;
        quint64 lastTick = 0;
        quint32 usPerQuarter = 500000; // 120 beats a minute until a tempo event says otherwise
        for (const Tempo &tempo : tempos) {
            // Tempo changes at or after the target tick do not affect the time to reach it.
            if (tempo.tick >= tick)
                break;
            us += double(tempo.tick - lastTick) * usPerQuarter / division;
            lastTick = tempo.tick;
            usPerQuarter = tempo.usPerQuarter;
        }
        // E.g. division 480 and a tempo of 1,000,000 µs set at tick 960: ticks 0 to 960 at 500,000
        // µs give 1,000,000 µs, and reaching tick 1440 adds 480 × 1,000,000 / 480 = 1,000,000 µs,
        // 2000 ms in all.
        us += double(tick - lastTick) * usPerQuarter / division;
        return qint64(us / 1000.0);
    }

    int format = 0;
    int division = 0;
    std::vector<Track> tracks;

private:
    // A variable-length number: up to four bytes of seven bits each, the high bit set on every
    // byte but the last; a fifth byte or the end of the chunk fails.
    bool readVarLen(size_t &pos, size_t end, quint32 &value) const
    {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos >= end)
                return false;
            const uchar byte = m_data[pos++];
            value = (value << 7) | (byte & 0x7F);
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }

    Track readTrack(size_t pos, size_t end) const
    {
        Track track;
        quint64 tick = 0;
        // Running status: a data byte where a status is due repeats the last channel status; meta
        // and sysex events clear it.
        uchar running = 0;
        while (pos < end) {
            quint32 delta = 0;
            if (!readVarLen(pos, end, delta) || pos >= end)
                break;
            tick += delta;
            uchar status = m_data[pos];
            if (status & 0x80)
                ++pos;
            else if (running)
                status = running;
            else
                break; // data byte without a status: the rest of the chunk is unreadable
            if (status == 0xFF) {
                if (pos >= end)
                    break;
                const uchar type = m_data[pos++];
                quint32 length = 0;
                if (!readVarLen(pos, end, length) || pos + length > end)
                    break;
                // Meta 0x51 is Set Tempo, three big-endian bytes of microseconds per quarter note;
                // a zero tempo is dropped.
                if (type == 0x51 && length == 3) {
                    const quint32 usPerQuarter = (quint32(m_data[pos]) << 16) |
                                                 (quint32(m_data[pos + 1]) << 8) | m_data[pos + 2];
                    if (usPerQuarter > 0)
                        track.tempos.push_back({tick, usPerQuarter});
                }
                pos += length;
                running = 0;
                // Meta 0x2F is End of Track; its tick is the track's length and the rest of the
                // chunk is not read.
                if (type == 0x2F) {
                    track.endTick = tick;
                    return track;
                }
            } else if (status == 0xF0 || status == 0xF7) {
                quint32 length = 0;
                if (!readVarLen(pos, end, length) || pos + length > end)
                    break;
                pos += length;
                running = 0;
            } else if (status >= 0x80 && status < 0xF0) {
                running = status;
                // Program change (0xC_) and channel pressure (0xD_) take one data byte, the other
                // channel messages two.
                const size_t dataBytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
                if (pos + dataBytes > end)
                    break;
                pos += dataBytes;
            } else {
                break; // real-time or undefined status bytes do not belong in a file
            }
            track.endTick = tick;
        }
        // A track that stops on unreadable data or lacks End of Track still counts up to the last
        // delta read.
        track.endTick = std::max(track.endTick, tick);
        return track;
    }

    const uchar *m_data;
    size_t m_size;
};

void initMpg123Once()
{
    static std::once_flag once;
    // call_once runs mpg123_init a single time for the process, whatever thread asks first.
    std::call_once(once, [] { mpg123_init(); });
}

// Standard MIDI files larger than this are not songs.
constexpr qint64 kLargestMidiFile = 64 * 1024 * 1024;

struct Reading
{
    bool opened = false; // a regular file that could be opened
    Kind kind = Kind::Other;
    std::optional<qint64> lengthMs;
};

// One look at the file: its kind from the first bytes, and its length from the reader of that
// kind, which reads only the parts it needs. MPEG streams that the frame reader cannot follow go
// to libmpg123.
Reading readFile(const QString &path)
{
    FileBytes file(path);
    Reading reading;
    reading.opened = file.isOpen();
    // At most 16 bytes are sniffed, enough for the ASF GUID; a shorter file gives a shorter span.
    const qint64 headSize = std::min<qint64>(16, file.size());
    const uchar *head = file.isOpen() ? file.at(0, headSize) : nullptr;
    reading.kind = kindOf(path, head ? std::span<const uchar>(head, size_t(headSize))
                                     : std::span<const uchar>());
    switch (reading.kind) {
    case Kind::Mpeg:
        if (const std::optional<MpegAudioLength> length = readMpegAudioLength(file))
            reading.lengthMs = length->milliseconds();
        break;
    case Kind::Wav:
        reading.lengthMs = wavLength(file);
        break;
    case Kind::Asf:
        reading.lengthMs = readAsfLengthMs(file);
        break;
    case Kind::Midi:
        // A MIDI file is read whole, so one larger than kLargestMidiFile gets no length, and
        // lengthMs() then returns none rather than asking the discoverer.
        if (file.size() <= kLargestMidiFile) {
            if (const uchar *all = file.at(0, file.size()))
                reading.lengthMs = GstLengthProbe::midiLengthMs(
                    QByteArray(reinterpret_cast<const char *>(all), file.size()));
        }
        break;
    case Kind::Other:
        break;
    }
    // After the switch, any MPEG file the frame reader left without a length, a suffix-sniffed one
    // included, gets a full libmpg123 scan.
    if (reading.kind == Kind::Mpeg && !reading.lengthMs && file.isOpen()) {
        qCDebug(lcGst) << "lengths: the frame reader cannot follow" << path
                       << "- libmpg123 scans it";
        reading.lengthMs = GstLengthProbe::mpg123LengthMs(path);
    }
    return reading;
}

} // namespace

GstLengthProbe::GstLengthProbe()
{
    gst::ensureInitialized();
}

GstLengthProbe::~GstLengthProbe()
{
    if (m_discoverer)
        g_object_unref(m_discoverer);
}

std::optional<qint64> GstLengthProbe::lengthMs(const QString &path)
{
    const Reading reading = readFile(path);
    // A length from the readers is final, and a file FileBytes could not open stops here with
    // none.
    if (reading.lengthMs || !reading.opened)
        return reading.lengthMs;
    // A standard MIDI file that the reader refuses is broken; nothing else reads it better.
    if (reading.kind == Kind::Midi)
        return std::nullopt;
    return discovererLengthMs(path);
}

std::optional<qint64> GstLengthProbe::readerLengthMs(const QString &path)
{
    // Readers and libmpg123 only; the discoverer is never asked.
    return readFile(path).lengthMs;
}

std::optional<qint64> GstLengthProbe::mpegLengthMs(const QString &path)
{
    const Reading reading = readFile(path);
    // Other kinds give nullopt here even when a reader measured them.
    return reading.kind == Kind::Mpeg ? reading.lengthMs : std::nullopt;
}

std::optional<qint64> GstLengthProbe::mpg123LengthMs(const QString &path)
{
    initMpg123Once();
    int err = MPG123_OK;
    mpg123_handle *handle = mpg123_new(nullptr, &err);
    if (!handle)
        return std::nullopt;
    // MPG123_QUIET keeps the library from printing to stderr; MPG123_GAPLESS trims encoder delay
    // and padding so the count matches what plays.
    mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    // Damage longer than a kilobyte would otherwise end the stream there.
    mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0.0);
    std::optional<qint64> result;
    if (mpg123_open(handle, QFile::encodeName(path).constData()) == MPG123_OK) {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(handle, &rate, &channels, &encoding) == MPG123_OK && rate > 0 &&
            mpg123_scan(handle) == MPG123_OK) {
            const off_t samples = mpg123_length(handle);
            if (samples > 0)
                result = qint64(samples) * 1000 / rate;
        }
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return result;
}

std::optional<qint64> GstLengthProbe::midiLengthMs(const QByteArray &fileData)
{
    MidiReader reader(fileData);
    if (!reader.read())
        return std::nullopt;
    if (reader.format == 2) {
        // Independent sequences, one after the other, each with its own tempo.
        qint64 total = 0;
        for (const auto &track : reader.tracks)
            total += reader.msAt(track.endTick, track.tempos);
        return total;
    }
    // Formats 0 and 1: one tempo map (normally in the first track) for all tracks.
    std::vector<MidiReader::Tempo> tempos;
    quint64 endTick = 0;
    for (const auto &track : reader.tracks) {
        // All tracks' tempo events go into one map, sorted later by msAt(), and the longest track
        // sets the end tick.
        tempos.insert(tempos.end(), track.tempos.begin(), track.tempos.end());
        endTick = std::max(endTick, track.endTick);
    }
    return reader.msAt(endTick, std::move(tempos));
}

std::optional<qint64> GstLengthProbe::wavLengthMs(const QString &path)
{
    FileBytes file(path);
    return wavLength(file);
}

std::optional<qint64> GstLengthProbe::discovererLengthMs(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    // Created once with a 5-second timeout per file and reused; if creation fails m_discoverer
    // stays null and the next call tries again.
    if (!m_discoverer) {
        GError *err = nullptr;
        m_discoverer = gst_discoverer_new(5 * GST_SECOND, &err);
        if (err) {
            qCWarning(lcGst) << "discoverer:" << err->message;
            g_error_free(err);
        }
        if (!m_discoverer)
            return std::nullopt;
    }
    GError *err = nullptr;
    GstDiscovererInfo *info =
        gst_discoverer_discover_uri(m_discoverer, gst::fileUri(path).toUtf8().constData(), &err);
    std::optional<qint64> result;
    if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
        GList *audio = gst_discoverer_info_get_audio_streams(info);
        const GstClockTime duration = gst_discoverer_info_get_duration(info);
        // A file with no audio stream or no known duration gets no length, even when discovery
        // succeeded.
        if (audio && GST_CLOCK_TIME_IS_VALID(duration))
            result = qint64(duration / GST_MSECOND);
        gst_discoverer_stream_info_list_free(audio);
    } else if (err) {
        qCDebug(lcGst) << "discoverer" << path << ":" << err->message;
    }
    // err is freed on every path, and the info's reference is dropped once the result is taken.
    if (err)
        g_error_free(err);
    if (info)
        gst_discoverer_info_unref(info);
    return result;
}

} // namespace belvox
