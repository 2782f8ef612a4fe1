/*
 * Checks a programme's source before its time comes and gives the problem in the operator's words.
 * checkSource chooses by source kind. Files go to checkAudioFile, which checks existence,
 * extension, readability and size, then reads the start of the file to see that its content
 * matches its type. Folders need at least one playable file of a kind in kFolderSourceKinds, song
 * lists need every song to exist, and streams are asked to answer through the optional StreamProbe
 * within the timeout.
 */
#include "SourceCheck.h"

#include "common/AudioKind.h"
#include "media/AsfLength.h"
#include "media/FileBytes.h"
#include "media/MpegAudioLength.h"
#include "playback/PathCase.h"
#include "playback/SourceLoader.h"
#include "ports/StreamProbe.h"
#include "store/Programme.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace belvox {

namespace {

// True only when the bytes at pos equal the magic text, without its terminating zero. It is false
// where at gives no bytes.
bool startsWith(FileBytes &bytes, qint64 pos, const char *magic)
{
    const qint64 n = qint64(std::strlen(magic));
    const uchar *at = bytes.at(pos, n);
    return at && std::memcmp(at, magic, size_t(n)) == 0;
}

Result<void> notAudio(const QString &kindName)
{
    return Failure{QStringLiteral("文件内容不是%1音频，无法播放").arg(kindName)};
}

} // namespace

Result<void> checkAudioFile(const QString &given)
{
    // The case of the path is ignored when it is looked up, but every message shows the path as it
    // was given.
    const QString path = existingPathIgnoringCase(given);
    const QFileInfo info(path);
    if (!info.exists())
        return Failure{QStringLiteral("文件不存在：") + given};
    if (!info.isFile())
        return Failure{QStringLiteral("不是一个文件：") + given};
    const AudioKind kind = audioKindOf(path);
    if (kind == AudioKind::None)
        return Failure{QStringLiteral("文件类型无法播放（只播放 MP3、WAV、WMA、MID）：") + given};
    FileBytes bytes(path);
    if (!bytes.isOpen() || !info.isReadable())
        return Failure{QStringLiteral("文件无法读取：") + given};
    if (bytes.size() == 0)
        return Failure{QStringLiteral("文件是空的：") + given};
    // Each type is checked by its content: an MP3 must yield a positive sample count, a WAV needs
    // "RIFF" at 0 and "WAVE" at 8, a WMA needs an ASF length, and a MIDI needs "MThd" or a RIFF
    // "RMID" file.
    switch (kind) {
    case AudioKind::Mp3: {
        const std::optional<MpegAudioLength> length = readMpegAudioLength(bytes);
        if (!length || length->samples <= 0)
            return notAudio(QStringLiteral(" MP3 "));
        return {};
    }
    case AudioKind::Wav:
        if (!startsWith(bytes, 0, "RIFF") || !startsWith(bytes, 8, "WAVE"))
            return notAudio(QStringLiteral(" WAV "));
        return {};
    case AudioKind::Wma:
        if (!readAsfLengthMs(bytes))
            return notAudio(QStringLiteral(" WMA "));
        return {};
    case AudioKind::Midi:
        if (!startsWith(bytes, 0, "MThd") &&
            !(startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "RMID")))
            return notAudio(QStringLiteral(" MIDI "));
        return {};
    case AudioKind::None:
        break;
    }
    return {};
}

Result<void> checkSource(const SourceToCheck &s, StreamProbe *probe, int streamTimeoutMs)
{
    // A blank source is refused on its own text, before the resolved path is checked.
    if (s.kind == SourceKind::File) {
        if (s.source.trimmed().isEmpty())
            return Failure{QStringLiteral("没有指定文件")};
        return checkAudioFile(s.resolved);
    }
    if (s.kind == SourceKind::Folder) {
        if (s.source.trimmed().isEmpty() || !QFileInfo(s.resolved).isDir())
            return Failure{QStringLiteral("文件夹不存在：") + s.source};
        // The check stops at the first kind that finds any file, so one playable file is enough to
        // pass.
        for (const AudioKind kind : kFolderSourceKinds) {
            QStringList found;
            SourceLoader::scanFolder(s.resolved, kind, found);
            if (!found.isEmpty())
                return {};
        }
        return Failure{QStringLiteral("文件夹中没有可播放的文件（MP3、WAV、MID）：") + s.source};
    }
    if (s.kind == SourceKind::SongList) {
        if (!s.listError.isEmpty())
            return Failure{QStringLiteral("无法读取歌曲列表「%1」：%2").arg(s.source, s.listError)};
        if (s.songs.isEmpty())
            return Failure{QStringLiteral("歌曲列表「%1」是空的").arg(s.source)};
        QStringList missing;
        // Every song is checked, but only the count and the first missing song are reported.
        for (const QString &song : s.songs) {
            if (!QFileInfo(existingPathIgnoringCase(song)).isFile())
                missing << song;
        }
        if (!missing.isEmpty())
            return Failure{QStringLiteral("歌曲列表「%1」中有 %2 首歌曲不存在，如：%3")
                               .arg(s.source)
                               .arg(missing.size())
                               .arg(missing.first())};
        return {};
    }
    if (s.kind == SourceKind::Broadcast) {
        // With no probe, a stream passes without being checked.
        if (!probe)
            return {};
        const Result<void> answered = probe->probe(s.resolved, streamTimeoutMs);
        // No answer gets its own message, with the timeout in whole seconds; for example, 2500 ms
        // shows as 2.
        if (!answered && answered.error() == StreamProbe::noAnswer())
            return Failure{
                QStringLiteral("网络广播在 %1 秒内没有应答").arg(streamTimeoutMs / 1000)};
        if (!answered)
            return Failure{QStringLiteral("网络广播不能播放：%1").arg(answered.error())};
        return {};
    }
    // For any other kind, the kind's raw text is reported.
    return Failure{QStringLiteral("节目的来源类型不明：") + s.otherKind};
}

} // namespace belvox
