#pragma once

#include "ports/Media.h"

#include <QByteArray>
#include <QString>

#include <optional>

typedef struct _GstDiscoverer GstDiscoverer;

namespace belvox {

// Lengths of audio files without playing them:
// - MPEG audio: libmpg123 scans every frame (exact, also VBR files without a Xing header);
// - standard MIDI files: ticks, division and the tempo map of all tracks;
// - PCM WAV: the data chunk and the byte rate of the header;
// - everything else (WMA, other WAV codings), and whatever the readers above refuse:
//   GstDiscoverer.
// One instance per thread (the discoverer is not shared between threads).
class GstLengthProbe : public MediaLengthProbe
{
public:
    GstLengthProbe();
    ~GstLengthProbe() override;

    GstLengthProbe(const GstLengthProbe &) = delete;
    GstLengthProbe &operator=(const GstLengthProbe &) = delete;

    std::optional<qint64> lengthMs(const QString &path) override;
    // The length from the file readers alone (MPEG, MIDI, PCM WAV), without the discoverer;
    // nullopt for other files.
    static std::optional<qint64> readerLengthMs(const QString &path);

    // The readers on their own (tests and benchmarks compare them).
    static std::optional<qint64> mpegLengthMs(const QString &path);
    static std::optional<qint64> midiLengthMs(const QByteArray &fileData);
    static std::optional<qint64> wavLengthMs(const QString &path);
    std::optional<qint64> discovererLengthMs(const QString &path);

private:
    GstDiscoverer *m_discoverer = nullptr;
};

} // namespace belvox
