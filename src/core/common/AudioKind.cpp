/*
 * The audio kind of a path is found by testing the marks of MP3, WAV, WMA and MIDI in that fixed
 * order under one of three match rules; the first mark that matches wins. For example, "x.mp3.wav"
 * is Mp3 under Anywhere but Wav under Extension.
 */
#include "AudioKind.h"

namespace belvox {

namespace {

struct Mark
{
    AudioKind kind;
    QLatin1StringView text;
};

// In the order the players test them.
constexpr Mark kMarks[] = {
    {AudioKind::Mp3, QLatin1StringView(".mp3")},
    {AudioKind::Wav, QLatin1StringView(".wav")},
    {AudioKind::Wma, QLatin1StringView(".wma")},
    {AudioKind::Midi, QLatin1StringView(".mid")},
};

bool carries(const QString &path, QLatin1StringView mark, AudioMatch match)
{
    switch (match) {
    case AudioMatch::Anywhere:
        return path.contains(mark, Qt::CaseInsensitive);
    case AudioMatch::Extension:
        return path.endsWith(mark, Qt::CaseInsensitive);
    // Only all-lower or all-upper marks count, so ".Mp3" matches under this rule but not the other
    // way round: it matches neither ".mp3" nor ".MP3".
    case AudioMatch::AnywhereLowerOrUpper:
        return path.contains(mark) || path.contains(QString(mark).toUpper());
    }
    // Reached only for a match value outside the enum.
    return false;
}

} // namespace

AudioKind audioKindOf(const QString &path, AudioMatch match)
{
    for (const Mark &m : kMarks) {
        if (carries(path, m.text, match))
            return m.kind;
    }
    return AudioKind::None;
}

} // namespace belvox
