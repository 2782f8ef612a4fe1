#include "ManualPlayer.h"

#include "ports/Media.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcManualPlayer, "belvox.manualplayer")

namespace belvox {

ManualPlayer::ManualPlayer(MediaDevice &player, MediaDevice &recorder, OutputVolume &output,
                           QObject *parent)
    : QObject(parent), m_player(player), m_recorder(recorder), m_output(output),
      m_random(QRandomGenerator::securelySeeded())
{
    m_tickTimer.setInterval(kTickMs);
    connect(&m_tickTimer, &QTimer::timeout, this, &ManualPlayer::tick);
}

ManualPlayer::~ManualPlayer()
{
    // A recording is finished and kept, never left as a header without samples.
    if (recording() && !stopRecording())
        qCWarning(lcManualPlayer) << "recording" << m_recordingPath << "not completed:" << m_error;
    m_list.clear();
    m_tickTimer.stop();
    if (m_player.mode() != MediaDevice::Mode::NotOpen) {
        m_player.stop();
        m_player.close();
    }
}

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
        m_list.setCurrentIndex(current);
        return;
    }
    appendFiles(files);
    m_state = State::ListLoaded;
}

bool ManualPlayer::startCurrent()
{
    const Entry *entry = m_list.current();
    if (!entry)
        return true;
    m_player.setFileName(entry->path);
    if (!m_player.open() || !m_player.play()) {
        qCWarning(lcManualPlayer) << "cannot start" << entry->path << m_player.errorString();
        m_error = cannotStartMessage() + QLatin1Char('\n') + entry->path;
        m_tickTimer.stop();
        m_state = State::Stopped;
        return false;
    }
    m_state = State::Playing;
    if (!m_tickTimer.isActive())
        m_tickTimer.start();
    const int index = m_list.currentIndex();
    m_atFirst = index == 0;
    m_atLast = index == m_list.count() - 1;
    emit trackChanged();
    return true;
}

bool ManualPlayer::play()
{
    switch (m_state) {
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
    if (m_list.next())
        return startCurrent();
    m_list.prev();
    return true;
}

bool ManualPlayer::previous()
{
    if (m_atFirst)
        return true;
    if (m_list.prev())
        return startCurrent();
    m_list.next();
    return true;
}

bool ManualPlayer::playIndex(int index)
{
    if (m_list.isEmpty() || !m_list.setCurrentIndex(index))
        return true;
    return startCurrent();
}

bool ManualPlayer::playByName(const QString &name)
{
    const int current = m_list.currentIndex();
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
    if (mute && !m_output.setLevelWord(0))
        qCWarning(lcManualPlayer) << "cannot mute the output";
}

void ManualPlayer::tick()
{
    const bool ended = m_player.mode() != MediaDevice::Mode::Playing ||
                       (m_player.lengthMs() > 0 && m_player.positionMs() >= m_player.lengthMs());
    if (ended) {
        bool ok = true;
        switch (m_playMode) {
        case PlayMode::Random:
            ok = playIndex(int(m_random.bounded(quint32(qMax(1, m_list.count())))));
            break;
        case PlayMode::Loop:
            ok = m_atLast ? playIndex(0) : next();
            break;
        case PlayMode::SingleLoop:
            ok = playIndex(m_list.currentIndex());
            break;
        case PlayMode::Order:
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

bool ManualPlayer::startRecording()
{
    const QString path = m_recordOption.recordingPath();
    const int channels = m_recordOption.channels();
    const int bits = m_recordOption.bitsPerSample();
    const int rate = m_recordOption.rate();
    if (recording())
        stopRecording();
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        m_error = QStringLiteral("无法替换文件 %1").arg(path);
        return false;
    }
    // The header fixes the format from the start and shows at once that the folder takes
    // the file.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(waveHeader(channels, rate, bits)) != 44) {
        m_error = QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString());
        file.remove();
        return false;
    }
    file.close();
    m_recorder.setFileName(path);
    if (!m_recorder.startRecording({rate, channels, bits})) {
        m_error = m_recorder.errorString();
        qCWarning(lcManualPlayer) << "cannot record into" << path << m_error;
        if (QFileInfo(path).size() <= 44)
            QFile::remove(path);
        return false;
    }
    m_recordingPath = path;
    qCInfo(lcManualPlayer) << "recording into" << path << channels << "channel(s)," << bits
                           << "bit," << rate << "Hz";
    return true;
}

bool ManualPlayer::stopRecording()
{
    if (!recording()) {
        // Nothing started, or the recording broke off (the sound input went away).
        m_error = m_recorder.errorString().isEmpty() ? notOpenMessage() : m_recorder.errorString();
        return false;
    }
    m_recorder.stop();
    const bool saved = m_recorder.save();
    if (!saved)
        m_error = m_recorder.errorString();
    m_recorder.close();
    qCInfo(lcManualPlayer) << "recording" << m_recordingPath << (saved ? "saved" : "failed");
    return saved;
}

bool ManualPlayer::recording() const
{
    return m_recorder.mode() == MediaDevice::Mode::Recording;
}

} // namespace belvox
