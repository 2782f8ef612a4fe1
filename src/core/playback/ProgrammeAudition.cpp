/*
 * Plays a programme's first item on a media device of its own for a timed length, saving the
 * output level before and restoring it afterwards. play() refuses with a notice when the source is
 * empty, a broadcast or of an unknown kind, or when busyReason names something that sounds.
 * playItemOf asks the loader for the items and, while a folder search runs, keeps the request in
 * m_waitingForSearch for the searched handler to resume. end() stops the timer and the device and
 * emits finished.
 */
#include "ProgrammeAudition.h"

#include "PathCase.h"
#include "SourceLoader.h"
#include "VolumeControl.h"
#include "common/VolumeScale.h"
#include "ports/Media.h"
#include "ports/Prompts.h"
#include "store/Programme.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcPlayback)

namespace belvox {

ProgrammeAudition::ProgrammeAudition(Deps deps, QObject *parent)
    : QObject(parent), m_d(std::move(deps))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDefaultLengthMs);
    // An audition that runs out puts the level back.
    connect(&m_timer, &QTimer::timeout, this, [this] { end(true); });
    // A folder that was still being searched: its first file is heard once the search is done.
    m_searched = connect(&m_d.loader, &SourceLoader::searched, this, [this] {
        if (!m_waitingForSearch)
            return;
        // The request is copied and cleared before playItemOf, which may park it again if the
        // search is still running.
        const Pending what = *m_waitingForSearch;
        m_waitingForSearch.reset();
        playItemOf(what);
    });
}

ProgrammeAudition::~ProgrammeAudition()
{
    // Disconnecting first means the search handler cannot run once destruction has begun.
    disconnect(m_searched);
    if (m_playing)
        end(true);
}

bool ProgrammeAudition::play(const Programme &programme)
{
    // A new audition replaces the running one; the old level is restored first.
    if (m_playing)
        end(true);
    m_waitingForSearch.reset();
    const QString title = programme.name.isEmpty() ? programme.source : programme.name;
    if (programme.source.trimmed().isEmpty()) {
        refuse(QStringLiteral("节目「%1」还没有音源，无法试听").arg(title));
        return false;
    }
    if (programme.kind == SourceKind::Broadcast) {
        refuse(QStringLiteral("网络广播不能在这里试听：请在人工播放中收听「%1」")
                   .arg(programme.source));
        return false;
    }
    if (programme.kind == SourceKind::Other) {
        refuse(QStringLiteral("节目「%1」的音源类型无法识别，无法试听").arg(title));
        return false;
    }
    // busyReason is optional; without it, nothing ever counts as busy.
    if (m_d.busyReason) {
        if (const QString busy = m_d.busyReason(); !busy.isEmpty()) {
            refuse(QStringLiteral("%1，现在试听会一起播出。请等它结束后再试听。").arg(busy));
            return false;
        }
    }
    return playItemOf(
        Pending{programme.source, int(programme.kind), programme.volume, std::move(title)});
}

bool ProgrammeAudition::playItemOf(const Pending &what)
{
    bool searching = false;
    const QStringList items = m_d.loader.itemsOf(SourceKind(what.kind), what.source, &searching);
    if (searching) {
        m_waitingForSearch = what;
        // While it waits, item() reports the source; true means the request was accepted.
        m_item = what.source;
        return true;
    }
    if (items.isEmpty()) {
        refuse(QStringLiteral("「%1」没有可以播放的文件：%2").arg(what.name, what.source));
        return false;
    }
    // This is checked again because the folder search takes time.
    if (m_d.busyReason) {
        // Something started while a folder was searched.
        if (const QString busy = m_d.busyReason(); !busy.isEmpty()) {
            refuse(QStringLiteral("%1，现在试听会一起播出。请等它结束后再试听。").arg(busy));
            return false;
        }
    }
    const QString path = existingPathIgnoringCase(items.first());
    // The device is made on first use and kept; close() first drops any file from the previous
    // audition.
    if (!m_device)
        m_device = m_d.makeDevice();
    m_device->close();
    m_device->setFileName(path);
    if (!m_device->open()) {
        qCWarning(lcPlayback).noquote()
            << "audition of" << path << "cannot open:" << m_device->errorString();
        refuse(QStringLiteral("无法播放文件：%1").arg(QFileInfo(path).fileName()));
        return false;
    }
    m_levelBefore = m_d.output.levelWord();
    // The volume is clamped to 0..100 percent before conversion: 130 becomes 100, -5 becomes 0.
    m_auditionLevel =
        m_d.volume.levelWordFor(VolumeScale::positionForPercent(qBound(0.0, what.volume, 100.0)));
    m_d.output.setLevelWord(m_auditionLevel);
    if (!m_device->play()) {
        qCWarning(lcPlayback).noquote()
            << "audition of" << path << "does not play:" << m_device->errorString();
        m_device->close();
        // No end() follows a failed start (m_playing is still false), so the level is restored
        // here.
        m_d.output.setLevelWord(m_levelBefore);
        refuse(QStringLiteral("无法播放文件：%1").arg(QFileInfo(path).fileName()));
        return false;
    }
    m_playing = true;
    m_item = path;
    // The length is kDefaultLengthMs unless setLengthMs changed it.
    m_timer.start();
    qCInfo(lcPlayback).noquote() << "audition of" << path;
    emit started(path);
    return true;
}

void ProgrammeAudition::stop()
{
    m_waitingForSearch.reset();
    if (m_playing)
        end(true);
}

void ProgrammeAudition::stopForOtherSound()
{
    m_waitingForSearch.reset();
    // Here the level is not restored, so the new sound keeps the level it sets.
    if (m_playing)
        end(false);
}

void ProgrammeAudition::end(bool restoreLevel)
{
    m_timer.stop();
    m_playing = false;
    if (m_device) {
        m_device->stop();
        m_device->close();
    }
    // The level goes back only when it is still the audition's: a programme that started
    // meanwhile keeps its own.
    if (restoreLevel && m_d.output.levelWord() == m_auditionLevel)
        m_d.output.setLevelWord(m_levelBefore);
    // finished is emitted on every end: by the timer, by stop(), by stopForOtherSound() and when a
    // new audition replaces this one.
    emit finished();
}

void ProgrammeAudition::refuse(const QString &text)
{
    m_d.prompts.notice(text);
}

} // namespace belvox
