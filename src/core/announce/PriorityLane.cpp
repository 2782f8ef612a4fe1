/*
 * Announcements are queued by priority and played one at a time on the announcement output, and
 * the registered sounds are interrupted while they wait or play. enqueue() stamps each
 * announcement, asks the speech synth to render spoken texts into a wave file, and pump() starts
 * the first ready entry. The output's signals drive onAirEnded(), which pumps the next entry;
 * rendered() marks speech entries ready or drops them. updateHold() keeps the scheduler held while
 * anything is on air or waiting, or in lockdown. Once the lane is idle, the interrupted sources
 * are resumed unless a lockdown keeps them stopped. Every step is published as an event.
 */
#include "PriorityLane.h"

#include "InterruptibleSound.h"
#include "events/EventHub.h"
#include "ports/AnnouncementOutput.h"
#include "ports/Clock.h"
#include "scheduler/Scheduler.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLane, "belvox.announce")

namespace belvox {

namespace {

// The kind's name inside the published event text; a value outside the three kinds gives an empty
// string.
QString kindText(Announcement::Kind kind)
{
    switch (kind) {
    case Announcement::Kind::File:
        return QStringLiteral("音频文件");
    case Announcement::Kind::Recording:
        return QStringLiteral("录音");
    case Announcement::Kind::Speech:
        return QStringLiteral("语音播报");
    }
    return {};
}

} // namespace

PriorityLane::PriorityLane(Deps deps, QObject *parent) : QObject(parent), m_d(std::move(deps))
{
    // A sounding signal with nothing on air is ignored, as after drop() or an emergency cut has
    // already cleared m_onAir and stopped the output.
    connect(&m_d.output, &AnnouncementOutput::sounding, this, [this] {
        if (!m_onAir)
            return;
        publish(*m_onAir, QStringLiteral("开始播放"));
        emit sounding(*m_onAir);
    });
    connect(&m_d.output, &AnnouncementOutput::finished, this, [this] { onAirEnded(true, {}); });
    connect(&m_d.output, &AnnouncementOutput::failed, this,
            [this](const QString &detail) { onAirEnded(false, detail); });
    connect(&m_d.speech, &SpeechSynth::rendered, this, &PriorityLane::rendered);
}

PriorityLane::~PriorityLane() = default;

// The percent is clamped to 0..100 and scaled to 0..65535, and the same level is placed in the low
// and the high 16 bits. For example, 50 gives qRound(32767.5) = 32768 = 0x8000, so the word is
// 0x80008000; 100 and anything above give 0xFFFFFFFF; a negative percent gives 0.
quint32 PriorityLane::levelWordOf(int percent)
{
    const quint32 level = quint32(qRound(65535.0 * qBound(0, percent, 100) / 100.0));
    return level | (level << 16);
}

// A source is listed once however often it is added; it is interrupted only if its interrupt()
// reports that it stopped.
void PriorityLane::addSource(InterruptibleSound *source)
{
    if (!m_sources.contains(source))
        m_sources.append(source);
    // A source that comes while the lane holds everything is held too.
    if ((m_onAir || m_lockdown) && source->interrupt())
        m_interrupted.append(source);
}

// The source is also taken off the interrupted list, so resumeSources() never calls a removed
// source.
void PriorityLane::removeSource(InterruptibleSound *source)
{
    m_sources.removeAll(source);
    m_interrupted.removeAll(source);
}

// The event's source is the spoken text only for a speech announcement with no path; in every
// other case it is the file path. A non-empty cause also attaches an AnnouncementFailed cause.
void PriorityLane::publish(const Announcement &a, const QString &detail, const QString &cause)
{
    // A failure is told as one, so that the window's failure strip shows it.
    Event e = Event::plain(cause.isEmpty() ? EventKind::Announcement : EventKind::Failure,
                           QStringLiteral("插播「%1」%2：%3；%4")
                               .arg(a.title, kindText(a.kind), detail, a.origin.text()));
    e.source = a.kind == Announcement::Kind::Speech && a.path.isEmpty() ? a.text : a.path;
    if (!cause.isEmpty())
        e.cause = {EventCause::Kind::AnnouncementFailed, cause};
    m_d.events.publish(e);
}

// Ids come from a counter that starts at 1, so each one is unique for the lane's lifetime. The
// entry is put in the queue before rendering is requested, so rendered() can find it by id
// whenever the answer arrives.
int PriorityLane::enqueue(Announcement a)
{
    a.id = m_nextId++;
    a.askedAt = m_d.clock.now();
    // Only a speech announcement without a path starts out unready; it gets a file named from the
    // request time in milliseconds and the id.
    Entry entry{a, a.kind != Announcement::Kind::Speech || !a.path.isEmpty()};
    if (!entry.ready) {
        QDir().mkpath(m_d.speechFolder);
        entry.announcement.path = QDir(m_d.speechFolder)
                                      .filePath(QStringLiteral("speech-%1-%2.wav")
                                                    .arg(a.askedAt.toMSecsSinceEpoch())
                                                    .arg(a.id));
    }
    publish(entry.announcement,
            QStringLiteral("收到，优先级 %1，音量 %2%").arg(a.priority).arg(a.volumePercent));
    // What sounds stops now, whatever still has to be made ready.
    interruptSources();
    // The emergency's message does not wait for a lesser announcement to end.
    if (m_onAir && a.priority >= Announcement::EmergencyPriority &&
        m_onAir->priority < Announcement::EmergencyPriority) {
        // m_onAir is cleared before the output is stopped, so a finished or failed signal caused
        // by stop() finds nothing on air and onAirEnded() ignores it.
        const Announcement cut = *std::exchange(m_onAir, std::nullopt);
        m_d.output.stop();
        publish(cut, QStringLiteral("被紧急广播打断，稍后重新播放"));
        // The cut announcement goes back in as ready with its file still owned, so it can play
        // again. With an empty queue, the cut (priority 5) goes in first; the emergency is
        // inserted after it and lands ahead of it, giving [emergency, cut].
        insert({cut, true});
    }
    insert(entry);
    if (!entry.ready) {
        // An owned file is deleted once its announcement has played, failed or been dropped from
        // the air.
        m_ownFiles.insert(entry.announcement.path);
        m_d.speech.render(a.id, a.text, entry.announcement.path);
    }
    updateHold();
    pump();
    emit changed();
    return a.id;
}

// Inserts after every entry of equal or higher priority, so equal priorities keep arrival order.
// With priorities [9, 5, 5], a new 5 goes last and a new 7 goes between 9 and the first 5.
void PriorityLane::insert(Entry entry)
{
    auto at = m_queue.begin();
    while (at != m_queue.end() && at->announcement.priority >= entry.announcement.priority)
        ++at;
    m_queue.insert(at, entry);
}

void PriorityLane::drop(const QString &title)
{
    // Entries still waiting for their speech are removed too; a later rendered() for one of them
    // finds no entry and does nothing.
    m_queue.removeIf([&](const Entry &e) { return e.announcement.title == title; });
    if (m_onAir && m_onAir->title == title) {
        // Cleared before stop() so that onAirEnded() ignores the output's signal; as a result, no
        // ended() is emitted for this announcement.
        const Announcement cut = *std::exchange(m_onAir, std::nullopt);
        m_d.output.stop();
        if (m_ownFiles.remove(cut.path))
            QFile::remove(cut.path);
        publish(cut, QStringLiteral("停止播放"));
    }
    updateHold();
    pump();
    emit changed();
}

// Returned in play order, including entries whose speech is still being rendered.
QList<Announcement> PriorityLane::waiting() const
{
    QList<Announcement> out;
    for (const Entry &e : m_queue)
        out << e.announcement;
    return out;
}

// Setting the current value again does nothing. Turning the lockdown on interrupts the sources
// without pumping. Turning it off pumps, and the pump resumes the sources if nothing is on air or
// waiting.
void PriorityLane::setLockdown(bool on)
{
    if (on == m_lockdown)
        return;
    m_lockdown = on;
    if (on)
        interruptSources();
    updateHold();
    if (!on)
        pump();
    emit changed();
}

// Only sources whose interrupt() reports true are remembered, and each one is remembered once, so
// it is resumed once.
void PriorityLane::interruptSources()
{
    for (InterruptibleSound *source : std::as_const(m_sources)) {
        if (source->interrupt() && !m_interrupted.contains(source))
            m_interrupted.append(source);
    }
}

void PriorityLane::soundStarted()
{
    // Outside a lockdown, a sound started while the lane is idle is left alone.
    if (m_lockdown || !idle())
        interruptSources();
}

void PriorityLane::resumeSources()
{
    // The list is emptied before any resume() runs, so each interrupted source is resumed exactly
    // once.
    const QList<InterruptibleSound *> interrupted = std::exchange(m_interrupted, {});
    for (InterruptibleSound *source : interrupted)
        source->resume();
}

void PriorityLane::updateHold()
{
    // A lockdown outranks everything else. Otherwise, an entry still rendering also holds the
    // schedule as an announcement.
    m_d.scheduler.setHold(m_lockdown                      ? Scheduler::Hold::Emergency
                          : m_onAir || !m_queue.isEmpty() ? Scheduler::Hold::Announcement
                                                          : Scheduler::Hold::None);
}

void PriorityLane::pump()
{
    // Only the head of the queue is considered, so an unready head blocks ready entries behind it
    // until it is rendered or removed.
    while (!m_onAir && !m_queue.isEmpty() && m_queue.first().ready) {
        const Announcement next = m_queue.takeFirst().announcement;
        interruptSources();
        // m_onAir is set before play() so that a sounding signal raised during play() already
        // finds the announcement.
        m_onAir = next;
        if (m_d.output.play(next.path, levelWordOf(next.volumePercent)))
            break;
        // On a failed start, the failure is published with the output's error and the loop tries
        // the next ready entry.
        m_onAir.reset();
        publish(next, QStringLiteral("无法播放"), m_d.output.errorString());
        emit ended(next, false);
    }
    if (idle()) {
        // Everything interrupted goes on before the schedule may start what is due.
        if (!m_lockdown)
            resumeSources();
        updateHold();
    }
}

void PriorityLane::onAirEnded(bool ok, const QString &detail)
{
    // Nothing on air means the end came from a stop that drop() or an emergency cut already
    // handled.
    if (!m_onAir)
        return;
    const Announcement ended = *std::exchange(m_onAir, std::nullopt);
    if (ok)
        publish(ended, QStringLiteral("播放完毕"));
    else
        publish(ended, QStringLiteral("播放中断"), detail);
    // Only files the lane rendered itself are deleted; a caller's file is kept.
    if (m_ownFiles.remove(ended.path))
        QFile::remove(ended.path);
    emit this->ended(ended, ok);
    pump();
    emit changed();
}

void PriorityLane::rendered(int ticket, bool ok, const QString &detail)
{
    // The ticket is the announcement id passed to render(). If no entry has it, for example
    // because it was dropped, nothing happens.
    for (int i = 0; i < m_queue.size(); ++i) {
        Entry &entry = m_queue[i];
        if (entry.announcement.id != ticket)
            continue;
        if (ok) {
            entry.ready = true;
        } else {
            const Announcement failed = m_queue.takeAt(i).announcement;
            // The owned-file record is dropped; the rendered file itself is not deleted here.
            m_ownFiles.remove(failed.path);
            publish(failed, QStringLiteral("无法生成语音"), detail);
            emit ended(failed, false);
        }
        // A ready head can now start, and a failure may have left the lane idle, which resumes the
        // sources.
        pump();
        emit changed();
        return;
    }
}

} // namespace belvox
