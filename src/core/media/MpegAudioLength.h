#pragma once

#include <QtGlobal>

#include <optional>
#include <span>

namespace belvox {

class FileBytes;

// The length of an MPEG audio stream (Layer I, II or III of MPEG-1, 2 or 2.5) read from its
// frame headers, without decoding a sample:
// - ID3v2 tags at the start, ID3v1, APEv2, Lyrics3 and appended ID3v2 tags at the end are
//   passed over; junk before the first frame is skipped the way a decoder skips it (a header
//   counts only when the next frame starts where it says);
// - the frame count of a Xing/Info header with a LAME tag, or of a VBRI header, is taken when
//   its byte count matches the stream, so that a length costs a look at the start and the end
//   of the file;
// - otherwise the frame headers are walked by their computed sizes, and where a header is
//   damaged or junk sits between frames, the walk resynchronises on the next header that is
//   followed by another one, as a decoder does;
// - the encoder delay and padding of a LAME tag are taken off the way a gapless decoder takes
//   them off, so that the length is the decoder's sample count; without a LAME tag it is the
//   frames' sample count, within one frame of any decoder's.
struct MpegAudioLength
{
    enum class Source { XingHeader, VbriHeader, FrameWalk };

    qint64 samples = 0; // per channel, as a gapless decoder puts them out
    int sampleRate = 0;
    int samplesPerFrame = 0;
    qint64 frames = 0; // audio frames; a Xing or VBRI frame is none
    Source source = Source::FrameWalk;
    bool gapless = false; // a LAME tag's encoder delay and padding were taken off

    // Whole milliseconds, the remainder dropped.
    qint64 milliseconds() const { return sampleRate > 0 ? samples * 1000 / sampleRate : 0; }
};

// nullopt when the bytes hold no MPEG audio stream, or one the reader cannot follow (a
// free-format bit rate, whose frame sizes the headers do not give); a decoder may still know.
// Reads nothing outside the bytes, whatever they hold.
std::optional<MpegAudioLength> readMpegAudioLength(FileBytes &bytes);
std::optional<MpegAudioLength> readMpegAudioLength(std::span<const uchar> bytes);

} // namespace belvox
