#include "TrackPlayer.h"

#include "PathCase.h"
#include "PlayList.h"
#include "PlayOrder.h"
#include "TimeText.h"
#include "ports/Media.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlayback)

namespace belvox {

namespace {

const QString kZeroTime = QStringLiteral("00:00:00");
const QString kTitlePrefix = QStringLiteral("music");

bool containsAny(const QString &path, std::initializer_list<const char *> marks)
{
    for (const char *m : marks) {
        if (path.contains(QLatin1String(m), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool forMp3Engine(const QString &path)
{
    return containsAny(path, {".mp3", ".wav"});
}

bool forMediaDevice(const QString &path)
{
    return containsAny(path, {".wma", ".mid"});
}

} // namespace

TrackPlayer::TrackPlayer(PlayList &playList, PlayOrder &order, Mp3Engine &mp3, MediaDevice &device,
                         QObject *parent)
    : QObject(parent), m_playList(playList), m_order(order), m_mp3(mp3), m_device(device),
      m_random(QRandomGenerator::securelySeeded()), m_edit1(kZeroTime), m_edit2(kZeroTime),
      m_title(QStringLiteral("Zuruvaved"))
{
    m_timer1.setObjectName(QStringLiteral("Timer1"));
    m_timer1.setInterval(1000);
    connect(&m_timer1, &QTimer::timeout, this, &TrackPlayer::Timer1Timer);
}

bool TrackPlayer::isPlayable(const QString &path)
{
    return containsAny(path, {".wma", ".mid", ".mp3", ".wav"});
}

void TrackPlayer::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged(m_title);
}

void TrackPlayer::setFileName(const QString &name)
{
    m_fileName = name;
}

void TrackPlayer::failStart(bool closeDevice)
{
    m_fileName.clear();
    if (closeDevice)
        m_device.close();
    else
        m_totalSecs = 0;
    m_timer1.stop();
    m_edit1 = kZeroTime;
    m_elapsedSecs = 0;
    m_gaugeValue = 0;
    time2();
    emit changed();
}

bool TrackPlayer::form3mp3()
{
    const QString path = existingPathIgnoringCase(m_fileName);
    if (forMp3Engine(m_fileName)) {
        m_mp3.prepare();
        if (!m_mp3Engine && m_playing) {
            m_device.stop();
            m_device.close();
        }
        if (!m_mp3.start(path)) {
            qCDebug(lcPlayback) << "the MP3 engine cannot start" << path;
            failStart(false);
            return false;
        }
        m_playing = true;
        m_mp3Engine = true;
        return time();
    }
    if (forMediaDevice(m_fileName)) {
        if (m_mp3Engine && m_playing)
            m_mp3.stop();
        m_device.setFileName(path);
        if (!m_device.open() || !m_device.play()) {
            qCDebug(lcPlayback) << "the media device cannot play" << path << m_device.errorString();
            failStart(true);
            return false;
        }
        m_mp3Engine = false;
        m_playing = true;
        return time();
    }
    return false;
}

bool TrackPlayer::time()
{
    m_elapsedSecs = 0;
    m_gaugeValue = 0;
    time2();
    if (m_mp3Engine)
        m_totalSecs = m_mp3.lengthSeconds(existingPathIgnoringCase(m_fileName));
    else
        m_totalSecs = int(m_device.lengthMs() / 1000);
    m_totalSecs = std::max(m_totalSecs, 0);
    m_totalText = secondsToText(m_totalSecs);
    m_edit1 = m_totalText;
    m_gaugeMax = m_totalSecs;
    if (m_totalSecs == 0) {
        // Nothing to play: the track leaves the list and ends at the next tick. A file being
        // opened is not in the list yet, so it is simply not added.
        if (m_opening) {
            m_openedZeroLength = true;
        } else {
            m_playList.removeAt(m_playList.currentIndex());
            m_playList.save();
        }
    }
    emit changed();
    return true;
}

void TrackPlayer::time2()
{
    m_edit2 = secondsToText(m_elapsedSecs);
}

bool TrackPlayer::play()
{
    if (!isPlayable(m_fileName)) {
        m_fileName.clear();
        emit changed();
        return false;
    }
    if (!form3mp3()) {
        m_timer1.stop();
        return false;
    }
    m_timer1.start();
    return true;
}

void TrackPlayer::Timer1Timer()
{
    if (m_elapsedSecs < m_totalSecs) {
        ++m_elapsedSecs;
        ++m_gaugeValue;
        time2();
        if (m_title.startsWith(kTitlePrefix))
            setTitle(m_title.mid(kTitlePrefix.size()));
        else
            setTitle(kTitlePrefix + m_title);
        emit changed();
        return;
    }
    time2();
    advance();
}

int TrackPlayer::randomOther(int excluded)
{
    const int n = m_playList.count();
    if (n <= 0)
        return -1;
    if (n == 1)
        return 0;
    if (excluded < 0 || excluded >= n)
        return int(m_random.bounded(n));
    const int r = int(m_random.bounded(n - 1));
    return r >= excluded ? r + 1 : r;
}

void TrackPlayer::advance()
{
    const int count = m_playList.count();
    const int current = m_playList.currentIndex();
    if (count == 0) {
        stopAll();
        return;
    }
    int next;
    if (m_order.randomPlay()) {
        m_timer1.stop();
        next = randomOther(current);
    } else if (current == count - 1) {
        if (!m_order.loopPlay()) {
            stopAll();
            return;
        }
        m_timer1.stop();
        next = 0;
    } else {
        next = current + 1;
    }
    m_playList.setCurrentIndex(next);
    m_fileName = m_playList.at(next);
    if (!form3mp3())
        return;
    m_timer1.start();
}

void TrackPlayer::stopAll()
{
    m_timer1.stop();
    m_edit1 = kZeroTime;
    m_gaugeValue = 0;
    m_elapsedSecs = 0;
    time2();
    if (m_mp3Engine) {
        m_mp3.stop();
    } else {
        m_device.stop();
        m_device.close();
    }
    m_fileName.clear();
    emit changed();
}

bool TrackPlayer::BitBtn2Click()
{
    if (paused()) {
        if (m_mp3Engine)
            m_mp3.resume();
        else
            m_device.play();
        m_playing = true;
        m_timer1.start();
        m_pauseColour = Colour::Teal;
        m_playColour = Colour::Red;
        emit changed();
        return true;
    }
    if (m_playList.isEmpty())
        return false;
    const int current = m_playList.currentIndex();
    if (current < 0) {
        emit errorReported(QStringLiteral("List index out of bounds (%1)").arg(current));
        return false;
    }
    m_fileName = m_playList.at(current);
    if (!form3mp3())
        return false;
    m_timer1.start();
    m_playColour = Colour::Red;
    emit changed();
    return true;
}

void TrackPlayer::BitBtn3Click()
{
    if (!m_playing || m_fileName.isEmpty())
        return;
    if (containsAny(m_fileName, {".wma", ".mid", ".mpg", ".avi"}))
        m_device.stop();
    else
        m_mp3.pause();
    m_timer1.stop();
    m_pauseColour = Colour::Red;
    m_playColour = Colour::Teal;
    emit changed();
}

void TrackPlayer::BitBtn4Click()
{
    if (!m_playing)
        return;
    m_playing = false;
    m_edit1 = kZeroTime;
    m_gaugeValue = 0;
    m_elapsedSecs = 0;
    time2();
    try {
        if (m_mp3Engine)
            m_mp3.stop();
        else
            m_device.close();
    } catch (...) {
        qCDebug(lcPlayback) << "stopping the track failed; ignored";
    }
    m_playColour = Colour::Teal;
    m_pauseColour = Colour::Teal;
    m_timer1.stop();
    m_fileName.clear();
    emit changed();
}

void TrackPlayer::startCurrentItem()
{
    m_fileName = m_playList.currentItem();
    if (!play())
        return;
    time2();
    m_playing = true;
    emit changed();
}

void TrackPlayer::BitBtn29Click()
{
    if (m_playList.isEmpty())
        return;
    const int current = m_playList.currentIndex();
    if (current < 0)
        m_playList.setCurrentIndex(m_playList.count() - 1);
    else if (current > 0)
        m_playList.setCurrentIndex(current - 1);
    startCurrentItem();
}

void TrackPlayer::nextClick()
{
    if (m_playList.isEmpty())
        return;
    const int current = m_playList.currentIndex();
    if (current != m_playList.count() - 1)
        m_playList.setCurrentIndex(current + 1);
    startCurrentItem();
}

void TrackPlayer::CheckListBox1DblClick()
{
    const int current = m_playList.currentIndex();
    if (current < 0)
        return;
    m_fileName = m_playList.at(current);
    if (!form3mp3())
        return;
    m_timer1.start();
}

void TrackPlayer::BitBtn1Click(const QString &path)
{
    if (path.isEmpty())
        return;
    m_fileName = path;
    m_opening = true;
    m_openedZeroLength = false;
    const bool started = play();
    m_opening = false;
    if (!started)
        return;
    m_playing = true;
    if (!m_openedZeroLength) {
        m_playList.append(path);
        m_playList.save();
        m_playList.setCurrentIndex(m_playList.currentIndex() + 1);
    }
    emit changed();
}

} // namespace belvox
