#include "MpegAudioLength.h"

#include "FileBytes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace belvox {

namespace {

// A frame header, most significant bit first:
// AAAAAAAA AAABBCCD EEEEFFGH IIJJKLMM
// A sync, B version (0 MPEG 2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1), C layer (0 reserved, 1 III,
// 2 II, 3 I), D no CRC, E bit rate index, F sample rate index, G padding, H private,
// I channel mode (3 mono), J mode extension, K copyright, L original, M emphasis.
constexpr quint32 kSyncMask = 0xFFE00000;
// Frames of one stream agree in version, layer and sample rate; bit rate, padding and the CRC
// bit may change from frame to frame.
constexpr quint32 kStreamMask = 0xFFFE0C00;
constexpr quint32 kModeMask = 0x000000C0;
constexpr quint32 kMonoMode = 0x000000C0;

// The largest frame decoders accept, free-format frames included.
constexpr qint64 kLargestFrame = 3456;

// The delay of the decoder's synthesis filter bank. A LAME tag's delay and padding leave it to
// the decoder, which trims it as well.
constexpr qint64 kDecoderDelay = 529;

// kbit/s by [low sampling frequency][layer - 1][index]; index 0 is the free format, 15 invalid.
constexpr int kBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
// Hz by [MPEG-1, MPEG-2, MPEG-2.5][index].
constexpr int kSampleRates[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

struct Header
{
    quint32 bits = 0;
    int layer = 0;
    bool lowSamplingFrequency = false; // MPEG-2 and 2.5
    int versionRow = 0;                // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int sampleRate = 0;
    int samplesPerFrame = 0;
    int size = 0; // bytes, the header included; 0 for the free format
    bool mono = false;
};

// Splits a header; nullopt for reserved or invalid fields. The free format (bit rate index 0)
// is a valid header of size 0.
constexpr std::optional<Header> splitHeader(quint32 bits)
{
    if ((bits & kSyncMask) != kSyncMask)
        return std::nullopt;
    const int version = int(bits >> 19) & 3;
    const int layerBits = int(bits >> 17) & 3;
    const int bitRateIndex = int(bits >> 12) & 15;
    const int rateIndex = int(bits >> 10) & 3;
    const int padding = int(bits >> 9) & 1;
    if (version == 1 || layerBits == 0 || bitRateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    Header h;
    h.bits = bits;
    h.layer = 4 - layerBits;
    h.lowSamplingFrequency = version != 3;
    h.versionRow = version == 3 ? 0 : version == 2 ? 1 : 2;
    h.sampleRate = kSampleRates[h.versionRow][rateIndex];
    h.samplesPerFrame = h.layer == 1 ? 384 : (h.layer == 3 && h.lowSamplingFrequency) ? 576 : 1152;
    h.mono = (bits & kModeMask) == kMonoMode;
    const long bitRate = kBitRates[h.lowSamplingFrequency][h.layer - 1][bitRateIndex] * 1000L;
    if (bitRateIndex == 0)
        h.size = 0;
    else if (h.layer == 1)
        h.size = int((12 * bitRate / h.sampleRate + padding) * 4);
    else if (h.layer == 2 || !h.lowSamplingFrequency)
        h.size = int(144 * bitRate / h.sampleRate + padding);
    else
        h.size = int(72 * bitRate / h.sampleRate + padding);
    return h;
}

// Frame sizes by the twelve header bits from the version to the padding (the CRC bit among them
// changes nothing); 0 where the header is invalid or of the free format. The walk over the
// frames looks nothing else up.
constexpr std::array<quint16, 4096> makeFrameSizes()
{
    std::array<quint16, 4096> sizes{};
    for (quint32 i = 0; i < 4096; ++i) {
        if (const std::optional<Header> h = splitHeader(kSyncMask | (i << 9)))
            sizes[i] = quint16(h->size);
    }
    return sizes;
}
constexpr std::array<quint16, 4096> kFrameSizes = makeFrameSizes();

inline int frameSize(quint32 bits)
{
    return (bits & kSyncMask) == kSyncMask ? kFrameSizes[(bits >> 9) & 0xFFF] : 0;
}

inline quint32 be32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}
inline quint32 le32(const uchar *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// The four bytes at pos as a header; false when they are not there (outside [0, end)).
inline bool headerAt(FileBytes &b, qint64 pos, qint64 end, quint32 &bits)
{
    const uchar *p = pos + 4 <= end ? b.at(pos, 4) : nullptr;
    if (!p)
        return false;
    bits = be32(p);
    return true;
}

bool matches(FileBytes &b, qint64 pos, qint64 end, const char *text, qint64 length)
{
    const uchar *p = pos >= 0 && pos + length <= end ? b.at(pos, length) : nullptr;
    return p && memcmp(p, text, size_t(length)) == 0;
}

qint64 syncsafe(const uchar *p)
{
    return (qint64(p[0]) << 21) | (qint64(p[1]) << 14) | (qint64(p[2]) << 7) | p[3];
}

// An ID3v2 tag's whole length at pos (header, body and footer); 0 when none starts there.
qint64 id3v2Length(FileBytes &b, qint64 pos, qint64 end)
{
    const uchar *p = pos + 10 <= end ? b.at(pos, 10) : nullptr;
    if (!p || memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF ||
        ((p[6] | p[7] | p[8] | p[9]) & 0x80))
        return 0;
    return 10 + syncsafe(p + 6) + ((p[5] & 0x10) ? 10 : 0);
}

// The length of an APEv2 tag whose header starts at pos (header, items and footer).
qint64 apeTagLength(FileBytes &b, qint64 pos, qint64 end)
{
    const uchar *p = pos + 32 <= end ? b.at(pos, 32) : nullptr;
    if (!p || memcmp(p, "APETAGEX", 8) != 0)
        return 0;
    return 32 + qint64(le32(p + 12));
}

// Tags that may sit where a frame should: their lengths, at least 1 and never past the end.
qint64 tagLengthAt(FileBytes &b, qint64 pos, qint64 end)
{
    qint64 length = id3v2Length(b, pos, end);
    if (!length)
        length = apeTagLength(b, pos, end);
    if (!length && matches(b, pos, end, "TAG", 3))
        length = 128;
    return length ? std::min(length, end - pos) : 0;
}

// The end of the audio once the tags that are appended to files are taken off: ID3v1, APEv2
// (with or without its header), Lyrics3 v2 and an ID3v2 tag with a footer. Binary items of these
// tags (cover art) would otherwise look like frames to the walk.
qint64 endOfAudio(FileBytes &b, qint64 begin, qint64 end)
{
    while (end > begin) {
        if (end - begin >= 128 && matches(b, end - 128, end, "TAG", 3)) {
            end -= 128;
            continue;
        }
        if (end - begin >= 32 && matches(b, end - 32, end, "APETAGEX", 8)) {
            const uchar *footer = b.at(end - 32, 32);
            if (!footer)
                break;
            const qint64 length = qint64(le32(footer + 12)) + ((footer[23] & 0x80) ? 32 : 0);
            if (length >= 32 && length <= end - begin) {
                end -= length;
                continue;
            }
        }
        if (end - begin >= 15 + 11 && matches(b, end - 9, end, "LYRICS200", 9)) {
            const uchar *digits = b.at(end - 15, 6);
            if (!digits)
                break;
            qint64 size = 0;
            bool valid = true;
            for (int i = 0; i < 6; ++i) {
                valid = valid && digits[i] >= '0' && digits[i] <= '9';
                size = size * 10 + (digits[i] - '0');
            }
            const qint64 length = size + 15;
            if (valid && length <= end - begin &&
                matches(b, end - length, end, "LYRICSBEGIN", 11)) {
                end -= length;
                continue;
            }
        }
        if (end - begin >= 20 && matches(b, end - 10, end, "3DI", 3)) {
            const uchar *p = b.at(end - 10, 10);
            if (p && !((p[6] | p[7] | p[8] | p[9]) & 0x80)) {
                const qint64 length = 20 + syncsafe(p + 6);
                if (length <= end - begin && matches(b, end - length, end, "ID3", 3)) {
                    end -= length;
                    continue;
                }
            }
        }
        break;
    }
    return end;
}

// Whether a header belongs to the stream that `reference` started: same version, layer, sample
// rate and channel count.
inline bool sameStream(quint32 reference, quint32 bits)
{
    return (bits & kStreamMask) == (reference & kStreamMask) &&
           ((bits & kModeMask) == kMonoMode) == ((reference & kModeMask) == kMonoMode);
}

// Whether the frame at pos of the given size is followed by another frame of the stream, or
// ends the audio (fewer than four bytes left).
bool followedByFrame(FileBytes &b, qint64 pos, int size, qint64 end, quint32 reference)
{
    const qint64 next = pos + size;
    if (next > end)
        return false;
    if (end - next < 4)
        return true;
    quint32 bits = 0;
    return headerAt(b, next, end, bits) && frameSize(bits) > 0 && sameStream(reference, bits);
}

// Whether a free-format header at pos is followed, within the largest possible frame, by the
// same header: then the stream is one of the free format, whose frame sizes only a decoder finds.
bool startsFreeFormatStream(FileBytes &b, qint64 pos, qint64 end, quint32 bits)
{
    constexpr quint32 mask = kStreamMask | 0xF000;
    const qint64 last = std::min(end - 4, pos + 4 + kLargestFrame);
    for (qint64 next = b.find(0xFF, pos + 4, last + 1); next >= 0;
         next = b.find(0xFF, next + 1, last + 1)) {
        quint32 other = 0;
        if (headerAt(b, next, end, other) && (other & mask) == (bits & mask))
            return true;
    }
    return false;
}

struct FirstFrame
{
    qint64 pos = -1;
    bool freeFormat = false;
};

// The first frame at or after pos: a valid header that the next frame follows where its size
// says, which is how a decoder tells the start of the audio from junk before it.
FirstFrame findFirstFrame(FileBytes &b, qint64 pos, qint64 end)
{
    while (true) {
        const qint64 at = b.find(0xFF, pos, end - 3);
        quint32 bits = 0;
        if (at < 0 || !headerAt(b, at, end, bits))
            return {};
        const int size = frameSize(bits);
        if (size > 0 && followedByFrame(b, at, size, end, bits))
            return {at, false};
        if (size == 0 && splitHeader(bits) && startsFreeFormatStream(b, at, end, bits))
            return {at, true};
        pos = at + 1;
    }
}

// After damage: the next frame of the stream at or after pos that another frame follows;
// -1 when none is left.
qint64 resynchronise(FileBytes &b, qint64 pos, qint64 end, quint32 reference)
{
    while (true) {
        const qint64 at = b.find(0xFF, pos, end - 3);
        quint32 bits = 0;
        if (at < 0 || !headerAt(b, at, end, bits))
            return -1;
        const int size = frameSize(bits);
        if (size > 0 && sameStream(reference, bits) && followedByFrame(b, at, size, end, reference))
            return at;
        pos = at + 1;
    }
}

// Counts the complete frames from pos to the end. A frame cut short by the end of the file is
// not counted: a decoder cannot decode it either.
qint64 walkFrames(FileBytes &b, qint64 pos, qint64 end, quint32 reference)
{
    const quint32 stream = reference & kStreamMask;
    qint64 frames = 0;
    while (pos + 4 <= end) {
        const uchar *p = b.at(pos, 4);
        if (!p)
            break; // the file shrank under the reader
        const quint32 bits = be32(p);
        const int size = (bits & kStreamMask) == stream ? frameSize(bits) : 0;
        if (size > 0) {
            if (pos + size > end)
                break;
            ++frames;
            pos += size;
            continue;
        }
        if (const qint64 tag = tagLengthAt(b, pos, end)) {
            pos += tag;
            continue;
        }
        pos = resynchronise(b, pos + 1, end, reference);
        if (pos < 0)
            break;
    }
    return frames;
}

// The Xing/Info or VBRI header in the first frame of a Layer III stream, and the LAME tag that
// follows a Xing header.
struct InfoFrame
{
    bool found = false;
    MpegAudioLength::Source source = MpegAudioLength::Source::FrameWalk;
    std::optional<quint32> frames; // audio frames, the info frame not counted
    std::optional<quint32> bytes;  // the stream from the info frame on
    bool lameTag = false;
    int encoderDelay = 0;
    int padding = 0;
};

InfoFrame readInfoFrame(FileBytes &b, qint64 pos, const Header &h, qint64 end)
{
    InfoFrame info;
    if (h.layer != 3)
        return info;
    const qint64 size = std::min<qint64>(end - pos, h.size);
    const uchar *frame = b.at(pos, size);
    if (!frame)
        return info;
    const int sideInfo = h.lowSamplingFrequency ? (h.mono ? 9 : 17) : (h.mono ? 17 : 32);
    const qint64 tag = 4 + sideInfo;
    const auto at = [&](qint64 offset, const char *text) {
        return offset + 4 <= size && memcmp(frame + offset, text, 4) == 0;
    };
    // The side information of an info frame is empty (two bytes of CRC aside).
    if (tag + 8 <= size && (at(tag, "Xing") || at(tag, "Info")) &&
        std::all_of(frame + 6, frame + tag, [](uchar c) { return c == 0; })) {
        info.found = true;
        info.source = MpegAudioLength::Source::XingHeader;
        const quint32 flags = be32(frame + tag + 4);
        qint64 p = tag + 8;
        // Fields that the flags announce but the frame does not hold end the header.
        if (flags & 1) {
            if (p + 4 > size)
                return info;
            info.frames = be32(frame + p);
            p += 4;
        }
        if (flags & 2) {
            if (p + 4 > size)
                return info;
            info.bytes = be32(frame + p);
            p += 4;
        }
        p += (flags & 4) ? 100 : 0; // seek table
        p += (flags & 8) ? 4 : 0;   // quality
        // LAME tag: 9 bytes of encoder name, then at 21 two 12-bit numbers, delay and padding.
        if (p + 24 <= size && frame[p] != 0) {
            const uchar *lame = frame + p + 21;
            info.lameTag = true;
            info.encoderDelay = (lame[0] << 4) | (lame[1] >> 4);
            info.padding = ((lame[1] & 0x0F) << 8) | lame[2];
        }
        return info;
    }
    // VBRI sits 32 bytes after the header whatever the channels: version, delay, quality,
    // bytes, frames.
    const qint64 vbri = 4 + 32;
    if (vbri + 18 <= size && at(vbri, "VBRI")) {
        info.found = true;
        info.source = MpegAudioLength::Source::VbriHeader;
        info.bytes = be32(frame + vbri + 10);
        info.frames = be32(frame + vbri + 14);
    }
    return info;
}

// Whether the info frame's count can stand for the stream:
// - a Xing header counts the audio frames only when a LAME tag follows it (the tag's delay and
//   padding are reckoned against that count); other writers count the header's own frame too;
// - its byte count is that of the stream from the info frame to the end of the audio (with or
//   without the appended tags, with or without the info frame), so a file cut short, or one
//   with frames appended after encoding, is walked instead;
// - the frames it counts are of a possible average size.
bool countFitsStream(const InfoFrame &info, const Header &h, qint64 pos, qint64 audioEnd,
                     qint64 fileEnd)
{
    if (!info.frames || !info.bytes || *info.frames == 0)
        return false;
    if (info.source == MpegAudioLength::Source::XingHeader && !info.lameTag)
        return false;
    const qint64 bytes = *info.bytes;
    const qint64 stream = audioEnd - pos;
    const qint64 streamWithTags = fileEnd - pos;
    if (bytes != stream && bytes != streamWithTags && bytes != stream - h.size &&
        bytes != streamWithTags - h.size)
        return false;
    int smallest = 0;
    int largest = 0;
    for (int index = 1; index < 15; ++index) {
        const quint32 bits = (h.bits & ~quint32(0xF200)) | (quint32(index) << 12);
        const int size = frameSize(bits);
        smallest = smallest ? std::min(smallest, size) : size;
        largest = std::max(largest, size + 1);
    }
    const qint64 audio = stream - h.size;
    const qint64 frames = *info.frames;
    return frames * smallest <= audio && audio <= frames * largest;
}

} // namespace

std::optional<MpegAudioLength> readMpegAudioLength(std::span<const uchar> bytes)
{
    FileBytes file(bytes);
    return readMpegAudioLength(file);
}

std::optional<MpegAudioLength> readMpegAudioLength(FileBytes &b)
{
    const qint64 fileEnd = b.size();
    qint64 begin = 0;
    while (const qint64 tag = id3v2Length(b, begin, fileEnd))
        begin = std::min(fileEnd, begin + tag);
    // The start first, the tags at the end after: two reads for most files. The first frame is
    // looked for again when it turns out to lie in those tags or to end where they begin.
    FirstFrame first = findFirstFrame(b, begin, fileEnd);
    quint32 firstBits = 0;
    std::optional<Header> header;
    InfoFrame info;
    if (first.pos >= 0 && !first.freeFormat && headerAt(b, first.pos, fileEnd, firstBits) &&
        (header = splitHeader(firstBits)))
        info = readInfoFrame(b, first.pos, *header, fileEnd);
    const qint64 end = endOfAudio(b, begin, fileEnd);
    if (end - begin < 4)
        return std::nullopt;
    if (first.pos < 0 || !header || first.pos + header->size + 4 > end) {
        first = findFirstFrame(b, begin, end);
        header.reset();
        info = {};
        if (first.pos >= 0 && !first.freeFormat && headerAt(b, first.pos, end, firstBits))
            header = splitHeader(firstBits);
        if (header)
            info = readInfoFrame(b, first.pos, *header, end);
    }
    if (first.freeFormat || !header)
        return std::nullopt;

    MpegAudioLength length;
    length.sampleRate = header->sampleRate;
    length.samplesPerFrame = header->samplesPerFrame;
    if (countFitsStream(info, *header, first.pos, end, fileEnd)) {
        length.frames = *info.frames;
        length.source = info.source;
    } else {
        const qint64 audioStart = info.found ? first.pos + header->size : first.pos;
        length.frames = walkFrames(b, audioStart, end, header->bits);
        length.source = MpegAudioLength::Source::FrameWalk;
    }
    if (length.frames == 0)
        return std::nullopt;

    const qint64 decoded = length.frames * header->samplesPerFrame;
    if (info.lameTag && info.frames && *info.frames > 0) {
        // What a gapless decoder puts out: from the encoder delay on, up to the padding at the
        // end of the frames the tag counts (or to the end of what the file holds).
        const qint64 from = info.encoderDelay + kDecoderDelay;
        const qint64 to =
            qint64(*info.frames) * header->samplesPerFrame - info.padding + kDecoderDelay;
        length.samples = std::max<qint64>(0, std::min(to, decoded) - from);
        length.gapless = true;
    } else {
        length.samples = decoded;
    }
    return length;
}

} // namespace belvox
