/*
 * Plays a list of files by hand and records sound into a wave file. The file list is a CursorList
 * whose cursor marks the track. startCurrent opens that track on the player device, sets the state
 * and the first/last flags that next() and previous() consult, and starts the tick timer. Each
 * tick checks whether the track ended, picks what follows by play mode and reports progress.
 * Recording writes a wave header through a DurableFile and records into its temporary path;
 * finishRecording then either commits it under the chosen name or keeps what was recorded beside
 * it and says why through recordingFailed.
 */
#include "ManualPlayer.h"

#include "ports/Media.h"
#include "store/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSignalBlocker>
#include <QStorageInfo>

#include <cmath>
#include <utility>

Q_LOGGING_CATEGORY(lcManualPlayer, "belvox.manualplayer")

namespace belvox {

ManualPlayer::ManualPlayer(MediaDevice &player, MediaDevice &recorder, OutputVolume &output,
                           QObject *parent)
    : QObject(parent), m_player(player), m_recorder(recorder), m_output(output),
      m_random(QRandomGenerator::securelySeeded())
{
    // The tick runs only while a track plays: pause, stop and a failed start all stop the timer.
    m_tickTimer.setInterval(kTickMs);
    connect(&m_tickTimer, &QTimer::timeout, this, &ManualPlayer::tick);
    // The recorder ends by itself only when its sound input fails.
    connect(&m_recorder, &MediaDevice::failed, this, &ManualPlayer::checkRecording);
}

ManualPlayer::~ManualPlayer()
{
    // A recording is finished and kept, never left as a header without samples. Whoever
    // listened is going away: the outcome goes to the log of this category alone.
    const QSignalBlocker quiet(this);
    // stopRecording ends through finishRecording, which leaves its reason in m_error.
    if (m_recordingActive && !stopRecording())
        qCWarning(lcManualPlayer) << "recording" << m_recordingPath << "not completed:" << m_error;
    m_list.clear();
    m_tickTimer.stop();
    // The player is stopped and closed only when it is open.
    if (m_player.mode() != MediaDevice::Mode::NotOpen) {
        m_player.stop();
        m_player.close();
    }
}

// Paths are trimmed and blanks are skipped. A path already listed (an exact, case-sensitive match)
// is skipped too, so adding a file twice keeps one entry. Each add() moves the cursor to the new
// entry. m_atLast is cleared because the list now goes on past the track that was last.
void ManualPlayer::appendFiles(const QStringList &files)
{
    for (const QString &file : files) {
        const QString path = file.trimmed();
        if (path.isEmpty())
            continue;
        const bool known = std::any_of(m_list.begin(), m_list.end(),
                                       [&](const Entry &e) { return e.path == path; });
        if (known)
            continue;
        m_list.add({QFileInfo(path).fileName(), path});
        m_atLast = false;
    }
}

// An empty list keeps the entries already there; either way stop() follows.
void ManualPlayer::open(const QStringList &files)
{
    if (!files.isEmpty()) {
        m_list.clear();
        appendFiles(files);
        m_state = State::ListLoaded;
    }
    stop();
}

void ManualPlayer::addFiles(const QStringList &files)
{
    if (files.isEmpty())
        return;
    if (m_state == State::Playing || m_state == State::Paused) {
        // The track goes on, and the cursor stays on it for next() and the tick.
        const int current = m_list.currentIndex();
        appendFiles(files);
        // add() moved the cursor to each new entry, so it is put back on the playing track's
        // index.
        m_list.setCurrentIndex(current);
        return;
    }
    appendFiles(files);
    // Stopped or not, the state becomes ListLoaded, so play() starts from the first entry.
    m_state = State::ListLoaded;
}

// With no cursor this returns true and starts nothing. On a failure the message is judged from the
// file itself and the state drops to Stopped.
bool ManualPlayer::startCurrent()
{
    const Entry *entry = m_list.current();
    if (!entry)
        return true;
    m_player.setFileName(entry->path);
    if (!m_player.open() || !m_player.play()) {
        qCWarning(lcManualPlayer) << "cannot start" << entry->path << m_player.errorString();
        m_error = cannotStartMessageFor(entry->path);
        m_tickTimer.stop();
        m_state = State::Stopped;
        return false;
    }
    m_state = State::Playing;
    if (!m_tickTimer.isActive())
        m_tickTimer.start();
    const int index = m_list.currentIndex();
    // The flags come from the index. With three entries, index 2 sets m_atLast, so next() and
    // Order mode end there.
    m_atFirst = index == 0;
    m_atLast = index == m_list.count() - 1;
    emit trackChanged();
    return true;
}

bool ManualPlayer::isVideoFile(const QString &path)
{
    static const QStringList kVideo = {
        QStringLiteral("mpg"),  QStringLiteral("mpeg"), QStringLiteral("avi"),
        QStringLiteral("mp4"),  QStringLiteral("m4v"),  QStringLiteral("mkv"),
        QStringLiteral("wmv"),  QStringLiteral("asf"),  QStringLiteral("mov"),
        QStringLiteral("flv"),  QStringLiteral("rm"),   QStringLiteral("rmvb"),
        QStringLiteral("3gp"),  QStringLiteral("vob"),  QStringLiteral("ts"),
        QStringLiteral("webm"),
    };
    // The suffix is lower-cased first, so "Clip.MP4" counts as video.
    return kVideo.contains(QFileInfo(path).suffix().toLower());
}

QString ManualPlayer::cannotStartMessageFor(const QString &path)
{
    const QFileInfo info(path);
    // Of the video files, only MPEG-1 (".mpg") plays.
    if (isVideoFile(path) && info.suffix().compare(QLatin1String("mpg"), Qt::CaseInsensitive) != 0)
        return cannotStartMessage() + QLatin1Char('\n') + path;
    // Told from the file itself; the player's own words go to the log.
    QString why;
    // The first matching reason wins. An existing, readable file of zero bytes gives "文件是空的"; a
    // readable file with content reaches the last branch.
    if (!info.exists())
        why = QStringLiteral("文件不存在");
    else if (!info.isFile())
        why = QStringLiteral("这不是一个文件");
    else if (!info.isReadable())
        why = QStringLiteral("没有读取这个文件的权限");
    else if (info.size() == 0)
        why = QStringLiteral("文件是空的");
    else
        why = QStringLiteral("文件格式无法识别，或文件已损坏");
    return QStringLiteral("无法播放文件：%1\n%2").arg(why, QDir::toNativeSeparators(path));
}

bool ManualPlayer::play()
{
    switch (m_state) {
    // From Stopped or ListLoaded, play always starts at the first entry, not where the cursor was.
    // An empty list returns true and plays nothing.
    case State::Stopped:
    case State::ListLoaded:
        if (m_list.isEmpty())
            return true;
        m_list.first();
        return startCurrent();
    case State::Paused:
        if (!m_player.play()) {
            m_error = m_player.errorString();
            return false;
        }
        m_tickTimer.start();
        m_state = State::Playing;
        return true;
    // Closed and Playing ask for nothing, so true is returned without touching the device.
    case State::Closed:
    case State::Playing:
        return true;
    }
    return true;
}

bool ManualPlayer::pause()
{
    if (m_player.mode() == MediaDevice::Mode::NotOpen) {
        m_error = notOpenMessage();
        return false;
    }
    // A paused track stays paused: pausing twice must not leave it playing with the tick off.
    if (m_player.mode() == MediaDevice::Mode::Playing)
        m_player.pause();
    m_state = State::Paused;
    m_tickTimer.stop();
    return true;
}

void ManualPlayer::stop()
{
    // stopped() is emitted only when something was loaded or playing and the device is open.
    // Otherwise only the state and the timer change.
    const bool active =
        m_state == State::Playing || m_state == State::Paused || m_state == State::ListLoaded;
    if (active && m_player.mode() != MediaDevice::Mode::NotOpen) {
        m_player.stop();
        m_state = State::Stopped;
        m_tickTimer.stop();
        emit stopped();
        return;
    }
    m_state = State::Stopped;
    m_tickTimer.stop();
}

bool ManualPlayer::next()
{
    if (m_atLast)
        return true;
    // Running off the end leaves no cursor, so prev() puts it back on the last entry and nothing
    // new starts.
    if (m_list.next())
        return startCurrent();
    m_list.prev();
    return true;
}

bool ManualPlayer::previous()
{
    if (m_atFirst)
        return true;
    // Running off the front leaves no cursor, and next() from there returns to the first entry.
    if (m_list.prev())
        return startCurrent();
    m_list.next();
    return true;
}

bool ManualPlayer::playIndex(int index)
{
    // An index out of range returns true without playing and leaves the cursor as it was.
    if (m_list.isEmpty() || !m_list.setCurrentIndex(index))
        return true;
    return startCurrent();
}

bool ManualPlayer::playByName(const QString &name)
{
    const int current = m_list.currentIndex();
    // The walk moves the list's own cursor, so it is restored below. The display name (the file
    // name) is matched without regard to case, and the first match plays.
    for (Entry *entry = m_list.first(); entry; entry = m_list.next()) {
        if (entry->name.compare(name, Qt::CaseInsensitive) == 0)
            return playIndex(m_list.currentIndex());
    }
    // No such entry: the list goes on from where it was.
    m_list.setCurrentIndex(current);
    return true;
}

QString ManualPlayer::currentName() const
{
    const Entry *entry = m_list.current();
    return entry ? entry->name : QString();
}

quint32 ManualPlayer::displayUnits(quint32 ms) const
{
    // The device counts milliseconds for every file; formatTime() wants seconds for mpg.
    return m_player.fileName().right(3).compare(QLatin1String("mpg"), Qt::CaseInsensitive) == 0
               ? ms / 1000
               : ms;
}

QString ManualPlayer::timeText() const
{
    const QString file = m_player.fileName();
    return formatTime(displayUnits(position()), file) + QLatin1Char('/') +
           formatTime(displayUnits(length()), file);
}

QString ManualPlayer::formatTime(quint32 value, const QString &fileName)
{
    const auto two = [](quint32 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // For mpg the value counts seconds: 3723 gives "1:02:03", with the hours unpadded. Otherwise
    // it counts milliseconds: 3723000 gives "01:02:03". The width is a minimum, so 100 hours or
    // more shows every digit.
    if (fileName.right(3).compare(QLatin1String("mpg"), Qt::CaseInsensitive) == 0)
        return QString::number(value / 3600) + QLatin1Char(':') + two((value / 60) % 60) +
               QLatin1Char(':') + two(value % 60);
    return two(value / 3600000) + QLatin1Char(':') + two((value / 60000) % 60) + QLatin1Char(':') +
           two((value / 1000) % 60);
}

quint32 ManualPlayer::length() const
{
    return m_player.lengthMs();
}

quint32 ManualPlayer::position() const
{
    return m_player.positionMs();
}

bool ManualPlayer::setPosition(quint32 ms)
{
    if (m_player.mode() == MediaDevice::Mode::NotOpen) {
        m_error = notOpenMessage();
        return false;
    }
    m_player.setPositionMs(ms);
    return true;
}

quint32 ManualPlayer::volume() const
{
    return m_output.levelWord();
}

bool ManualPlayer::setVolume(quint32 word)
{
    return m_output.setLevelWord(word);
}

void ManualPlayer::setMute(bool mute)
{
    m_muted = mute;
    // Only muting touches the output, setting its level to 0; a refusal goes to the log alone.
    if (mute && !m_output.setLevelWord(0))
        qCWarning(lcManualPlayer) << "cannot mute the output";
}

void ManualPlayer::tick()
{
    // The track has ended when the device is no longer playing, or when position reaches length. A
    // length of 0 leaves the decision to the mode alone.
    const bool ended = m_player.mode() != MediaDevice::Mode::Playing ||
                       (m_player.lengthMs() > 0 && m_player.positionMs() >= m_player.lengthMs());
    if (ended) {
        bool ok = true;
        switch (m_playMode) {
        case PlayMode::Random:
            // qMax keeps the bound at 1 or more: an empty list draws 0, which playIndex refuses.
            // The same track may be drawn again.
            ok = playIndex(int(m_random.bounded(quint32(qMax(1, m_list.count())))));
            break;
        case PlayMode::Loop:
            // Loop goes back to index 0 after the last track.
            ok = m_atLast ? playIndex(0) : next();
            break;
        case PlayMode::SingleLoop:
            ok = playIndex(m_list.currentIndex());
            break;
        case PlayMode::Order:
            // In Order mode, stop() after the last track ends play. Progress is still emitted on
            // this tick.
            if (m_atLast)
                stop();
            else
                ok = next();
            break;
        }
        if (!ok)
            emit failed(m_error);
    }
    emit progress(position(), length());
}

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// A name beside the target for a recording that must not replace it: "music1（未录完）.wav",
// then "music1（未录完2）.wav" and so on.
// Whether the disk of a folder has no room left to speak of.
bool diskFull(const QString &folder)
{
    // An invalid volume, or a negative byte count, counts as not full; the limit is 64 KiB.
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.bytesAvailable() >= 0 &&
           storage.bytesAvailable() < 64 * 1024;
}

QString freeNameBeside(const QString &target)
{
    const QFileInfo info(target);
    const QDir folder = info.absoluteDir();
    for (int n = 1;; ++n) {
        const QString mark =
            n == 1 ? QStringLiteral("（未录完）") : QStringLiteral("（未录完%1）").arg(n);
        // completeBaseName keeps every dot but the last, so "a.b.wav" gives "a.b（未录完）.wav".
        const QString candidate =
            folder.filePath(info.completeBaseName() + mark + QLatin1Char('.') + info.suffix());
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

} // namespace

bool ManualPlayer::startRecording()
{
    // The name is checked before anything else. A bad name also ends any recording already
    // running.
    if (const QString problem = RecordOption::fileNameProblem(m_recordOption.fileName());
        !problem.isEmpty()) {
        if (m_recordingActive)
            stopRecording();
        failRecording(QStringLiteral("录音没有开始：") + problem,
                      QStringLiteral("录音失败：") + problem);
        return false;
    }
    const QString path = m_recordOption.recordingPath();
    const int channels = m_recordOption.channels();
    const int bits = m_recordOption.bitsPerSample();
    const int rate = m_recordOption.rate();
    // The earlier recording is finished before m_recordingPath and m_recordingFormat are replaced,
    // because finishRecording reports and places it by those two.
    if (m_recordingActive)
        stopRecording();
    m_recordingPath = path;
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    // The sound goes into a file of its own in the same folder, which takes the name in one
    // step, flushed to the disk; the header fixes the format and shows at once that the folder
    // takes files.
    auto file = std::make_unique<DurableFile>(path);
    // The header is written before recording starts, so a folder that takes no files fails here.
    // The message then says whether the folder itself is writable.
    Result<void> made = file->open();
    if (made)
        made = file->write(waveHeader(channels, rate, bits));
    if (!made) {
        const QString cause = made.error();
        const QString why =
            QFileInfo(folder).isWritable()
                ? QStringLiteral("无法在文件夹 %1 中写入录音文件").arg(native(folder))
                : QStringLiteral("文件夹 %1 不允许写入").arg(native(folder));
        failRecording(QStringLiteral("录音没有开始：") + why,
                      QStringLiteral("录音失败：%1（%2）").arg(why, cause));
        return false;
    }
    const QString tempPath = file->temporaryPath();
    m_recordingFormat = {rate, channels, bits};
    m_recorder.setFileName(tempPath);
    // The device writes into the temporary file. If it will not start, cancel() removes that file,
    // so nothing is left behind.
    if (!m_recorder.startRecording(m_recordingFormat)) {
        const QString cause = m_recorder.errorString();
        qCWarning(lcManualPlayer) << "cannot record into" << path << cause;
        file->cancel();
        failRecording(noRecordingDeviceMessage() + QStringLiteral("，录音没有开始"),
                      QStringLiteral("录音失败：%1，录音没有开始（%2）")
                          .arg(noRecordingDeviceMessage(), cause));
        return false;
    }
    // The file becomes the member only once recording has started; on every earlier return the
    // local pointer still owns it.
    m_recordingFile = std::move(file);
    m_recordingActive = true;
    qCInfo(lcManualPlayer) << "recording for" << path << "into" << tempPath << channels
                           << "channel(s)," << bits << "bit," << rate << "Hz";
    return true;
}

bool ManualPlayer::stopRecording()
{
    if (!m_recordingActive) {
        m_error = notRecordingMessage();
        return false;
    }
    // If the device has already left Recording mode, the stop is handled as a break-off and
    // returns false.
    if (!recording()) {
        // It broke off meanwhile (the sound input went away).
        checkRecording();
        return false;
    }
    m_recorder.stop();
    // A failed save ends the recording as NotCompleted, keeping the device's own words as the
    // cause.
    const bool saved = m_recorder.save();
    const QString cause = saved ? QString() : m_recorder.errorString();
    m_recorder.close();
    return finishRecording(saved ? RecordingEnd::Saved : RecordingEnd::NotCompleted, cause);
}

void ManualPlayer::checkRecording()
{
    // This is connected to the recorder's failed signal. It does nothing when no recording is
    // active or the device still records, so a late signal after a normal stop has no effect.
    if (!m_recordingActive || recording())
        return;
    const QString cause = m_recorder.errorString();
    m_recorder.close();
    finishRecording(RecordingEnd::BrokeOff, cause);
}

bool ManualPlayer::finishRecording(RecordingEnd end, const QString &cause)
{
    // The flag is cleared and the file is taken out first, so a second call finds nothing to
    // finish. Only a Saved end with some sound returns true; every other path emits
    // recordingFailed and returns false.
    m_recordingActive = false;
    const std::unique_ptr<DurableFile> file = std::move(m_recordingFile);
    // Bytes of sound in it (the sizes in its header made to agree); -1: not a wave file.
    const qint64 sound = file ? completeWaveFile(file->temporaryPath()) : -1;
    QString placeError;
    if (end == RecordingEnd::Saved && sound > 0) {
        const Result<void> placed = file->commit();
        if (placed) {
            qCInfo(lcManualPlayer) << "recording saved:" << m_recordingPath << sound << "bytes";
            return true;
        }
        // The sound went with it.
        placeError = placed.error();
    }

    QString why;
    switch (end) {
    case RecordingEnd::Saved:
        why = sound > 0 ? QStringLiteral("无法把录音保存为 %1").arg(native(m_recordingPath))
                        : QStringLiteral("没有录到声音");
        break;
    case RecordingEnd::NotCompleted:
        why = QStringLiteral("录音没有正常结束");
        break;
    case RecordingEnd::BrokeOff:
        // Broken off before any sound came: the input never worked. A disk that filled up is
        // no fault of the device.
        if (diskFull(QFileInfo(m_recordingPath).absolutePath()))
            why = QStringLiteral("磁盘已满，录音无法继续写入");
        else
            why = sound > 0 ? QStringLiteral("录音设备出错或被拔出") : noRecordingDeviceMessage();
        break;
    }
    // If a file already sits at the target, the partial recording is kept beside it, never over
    // it.
    const bool hadFile = QFileInfo::exists(m_recordingPath);
    QString kept;
    if (sound > 0 && file->isOpen()) {
        // What was recorded is kept, as a complete wave file, but never over an earlier file.
        const QString place = hadFile ? freeNameBeside(m_recordingPath) : m_recordingPath;
        // For example, 2 channels at 44100 Hz and 16 bits give 176400 bytes per second. Then
        // 352800 bytes show as "2" and 158760 bytes as "0.9".
        const qint64 bytesPerSecond = qint64(m_recordingFormat.channels) *
                                      m_recordingFormat.sampleRate *
                                      (m_recordingFormat.bitsPerSample / 8);
        // Seconds to a tenth: "2", "0.9".
        const double seconds =
            bytesPerSecond > 0 ? std::round(double(sound) / double(bytesPerSecond) * 10) / 10 : 0;
        if (const Result<void> placed = file->commitAs(place); placed) {
            kept = QStringLiteral("已录下的 %1 秒保存在：%2")
                       .arg(QString::number(seconds, 'g', 6), native(place));
        } else {
            kept = QStringLiteral("录下的声音没能保存下来");
            placeError = placed.error();
        }
    } else if (sound > 0) {
        kept = QStringLiteral("录下的声音没能保存下来");
    } else {
        if (file)
            file->cancel();
        kept = QStringLiteral("没有保存录音文件");
    }
    if (hadFile)
        kept += QStringLiteral("；原来的 %1 没有改动").arg(native(m_recordingPath));
    // "录音中断" is used only for a break-off that recorded some sound; every other case is "录音失败".
    const QString title = end == RecordingEnd::BrokeOff && sound > 0 ? QStringLiteral("录音中断")
                                                                     : QStringLiteral("录音失败");
    QStringList causes;
    // The device's words and the placing error are joined and empties are dropped. For example,
    // both present give "（a；b）".
    for (const QString &c : {cause, placeError}) {
        if (!c.isEmpty())
            causes << c;
    }
    QString logDetail = QStringLiteral("录音失败：%1；%2").arg(why, kept);
    if (!causes.isEmpty())
        logDetail +=
            QStringLiteral("（") + causes.join(QStringLiteral("；")) + QStringLiteral("）");
    qCWarning(lcManualPlayer).noquote() << "recording for" << m_recordingPath << "failed:" << why
                                        << "-" << causes.join(QStringLiteral("; "));
    // For example, a save with no sound and no earlier file gives "录音失败：没有录到声音。没有保存录音文件。".
    failRecording(QStringLiteral("%1：%2。%3。").arg(title, why, kept), logDetail);
    return false;
}

void ManualPlayer::failRecording(const QString &message, const QString &logDetail)
{
    m_error = message;
    emit recordingFailed(message, logDetail);
}

bool ManualPlayer::recording() const
{
    // Only the Recording mode counts; an open but stopped device does not.
    return m_recorder.mode() == MediaDevice::Mode::Recording;
}

} // namespace belvox
