#pragma once

#include "ports/Media.h"

#include <QByteArray>
#include <QString>

#include <optional>

typedef struct _GstDiscoverer GstDiscoverer;

namespace belvox {

// Lengths of audio files without playing them, each from the few parts of it its reader needs:
// - MPEG audio: the frame reader of the core (Xing/LAME, VBRI or a walk over the frame headers),
//   exact to the sample against a gapless decoder; libmpg123 scans what it cannot follow;
// - standard MIDI files: ticks, division and the tempo map of all tracks;
// - PCM WAV: the data chunk and the byte rate of the header;
// - ASF (WMA): the play duration and preroll of its header, as GStreamer's demuxer reads them;
// - everything else (other WAV codings, other containers), and whatever the readers above
//   refuse: GstDiscoverer.
// One instance per thread (the discoverer is not shared between threads); the static readers
// may run on any thread.
class GstLengthProbe : public MediaLengthProbe
{
public:
    GstLengthProbe();
    ~GstLengthProbe() override;

    GstLengthProbe(const GstLengthProbe &) = delete;
    GstLengthProbe &operator=(const GstLengthProbe &) = delete;

    std::optional<qint64> lengthMs(const QString &path) override;
    // The length from the file readers alone (MPEG, MIDI, PCM WAV, ASF), without the discoverer;
    // nullopt for other files.
    static std::optional<qint64> readerLengthMs(const QString &path);

    // The readers on their own (tests and benchmarks compare them).
    // MPEG audio: the frame reader, libmpg123's scan where it cannot follow the stream.
    static std::optional<qint64> mpegLengthMs(const QString &path);
    // libmpg123's scan alone.
    static std::optional<qint64> mpg123LengthMs(const QString &path);
    static std::optional<qint64> midiLengthMs(const QByteArray &fileData);
    static std::optional<qint64> wavLengthMs(const QString &path);
    std::optional<qint64> discovererLengthMs(const QString &path);

private:
    GstDiscoverer *m_discoverer = nullptr;
};

} // namespace belvox
