#pragma once

#include <QString>

namespace belvox {

// The audio files the program plays, and the rule that tells them apart. MP3 and WAV files
// play on the MP3 engine, WMA and MIDI files on the media device.
enum class AudioKind { None, Mp3, Wav, Wma, Midi };

// How a path is matched against the marks ".mp3", ".wav", ".wma" and ".mid".
enum class AudioMatch {
    // The mark anywhere in the path, letter case ignored: what the players go by, so that
    // "/m/a.mp3.d/track" plays on the MP3 engine.
    Anywhere,
    // The file name ends with the mark, letter case ignored: what a folder scan takes.
    Extension,
    // The mark anywhere in the name, spelt all lower or all upper case: what the folder
    // dialog "添加目录" takes.
    AnywhereLowerOrUpper,
};

// The first of MP3, WAV, WMA and MIDI whose mark the path carries; None for anything else.
AudioKind audioKindOf(const QString &path, AudioMatch match = AudioMatch::Anywhere);

inline bool playsOnMp3Engine(AudioKind kind)
{
    return kind == AudioKind::Mp3 || kind == AudioKind::Wav;
}
inline bool playsOnMediaDevice(AudioKind kind)
{
    return kind == AudioKind::Wma || kind == AudioKind::Midi;
}

// What a folder source plays, in this order: all MP3 files of the tree, then all WAV files,
// then all MIDI files (no WMA).
inline constexpr AudioKind kFolderSourceKinds[] = {AudioKind::Mp3, AudioKind::Wav, AudioKind::Midi};

} // namespace belvox
