/*
 * Pauses programmes for the lockdown, plays its message at once and again on a wall-clock timer,
 * and persists the state so that takeUp can resume it after a restart. start and allClear are the
 * only ways in and out: each switches the lane's lockdown, enqueues a message at
 * EmergencyPriority, publishes an event and rewrites the state file. Speech for both messages is
 * requested in the constructor; the SpeechSynth::rendered handler matches replies by ticket and
 * sets Message::rendered. play uses the rendered file when it exists and asks the lane to speak
 * otherwise, and a failed message on the lane is followed by the alarm tone.
 */
#include "EmergencyMode.h"

#include "PriorityLane.h"
#include "events/EventHub.h"
#include "ports/AnnouncementOutput.h"
#include "ports/Clock.h"
#include "scheduler/Scheduler.h"
#include "store/DurableFile.h"
#include "store/TodaySchedule.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcEmergency, "belvox.emergency")

namespace belvox {

namespace {

// Tickets count up from one past this value; a nonzero Message::ticket means a reply from
// SpeechSynth is still awaited.
constexpr int kFirstTicket = 1'000'000;

// Makes one value fit on one key=value line of the state file. Backslashes are doubled before line
// breaks become "\n", so a name "a\b" followed by a break is stored as "a\\b\n".
QString escaped(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

// Reverses escaped: a backslash followed by "n" gives a line break, and a backslash followed by
// anything else gives that character; a lone backslash at the end is kept as it is.
QString unescaped(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size()) {
            ++i;
            out += text.at(i) == QLatin1Char('n') ? QLatin1Char('\n') : text.at(i);
        } else {
            out += text.at(i);
        }
    }
    return out;
}

} // namespace

EmergencyMode::EmergencyMode(Deps deps, QObject *parent)
    : QObject(parent), m_d(std::move(deps)), m_repeat(m_d.clock.createTimer())
{
    connect(m_repeat.get(), &WallClockTimer::expired, this, &EmergencyMode::repeat);
    connect(m_repeat.get(), &WallClockTimer::clockStepped, this, &EmergencyMode::armRepeat);
    // Both messages are checked because either may own the ticket; a failed render leaves rendered
    // false, so play falls back to speaking the text on the lane.
    connect(&m_d.speech, &SpeechSynth::rendered, this,
            [this](int ticket, bool ok, const QString &detail) {
                for (Message *m : {&m_message, &m_allClear}) {
                    if (m->ticket != ticket)
                        continue;
                    m->ticket = 0;
                    m->rendered = ok;
                    if (!ok)
                        qCWarning(lcEmergency).noquote()
                            << "the spoken message is not ready:" << detail;
                }
            });
    // A message that cannot be played is never silence: the alarm tone stands in for it.
    connect(&m_d.lane, &PriorityLane::ended, this, [this](const Announcement &a, bool ok) {
        // The tone's own title is not in this test, so a tone that fails to play does not enqueue
        // another tone.
        if (!ok && (a.title == QString::fromUtf8(MessageTitle) ||
                    a.title == QString::fromUtf8(AllClearTitle)))
            playTone(a.origin);
    });
    m_message.file = m_d.settings.messageFile;
    m_message.text = m_d.settings.messageText;
    m_allClear.file = m_d.settings.allClearFile;
    m_allClear.text = m_d.settings.allClearText;
    // prepare runs only after the connections above, so a rendered signal sent during render still
    // reaches the handler.
    prepare(m_message, QStringLiteral("lockdown"));
    prepare(m_allClear, QStringLiteral("all-clear"));
}

EmergencyMode::~EmergencyMode() = default;

QString EmergencyMode::stateFileOf(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("emergency.state"));
}

void EmergencyMode::prepare(Message &message, const QString &name)
{
    // A configured file is used as it is and is never rendered.
    if (!message.file.isEmpty()) {
        message.rendered = true;
        return;
    }
    // Named by the text, so that a changed text is spoken anew and an unchanged one is not.
    const QByteArray hash =
        QCryptographicHash::hash(message.text.toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString folder = QDir(m_d.programFolder).filePath(QStringLiteral("announcements"));
    QDir().mkpath(folder);
    // Names the file after the first 16 hex digits of the text's SHA-256, for example "lockdown-"
    // followed by those digits and ".wav".
    message.file = QDir(folder).filePath(QStringLiteral("%1-%2.wav").arg(name, hash.left(16)));
    // The header that playTone writes is 44 bytes, so only a file larger than that holds any
    // samples and is reused; an empty or header-only file is rendered again.
    if (QFileInfo(message.file).size() > 44) {
        message.rendered = true;
        return;
    }
    // The counter is static, so tickets stay distinct across every EmergencyMode object in the
    // process.
    static int nextTicket = kFirstTicket;
    message.ticket = ++nextTicket;
    m_d.speech.render(message.ticket, message.text, message.file);
}

bool EmergencyMode::messagesReady() const
{
    return m_message.rendered && m_allClear.rendered;
}

void EmergencyMode::play(const Message &message, const char *title, const Origin &origin)
{
    Announcement a;
    a.title = QString::fromUtf8(title);
    a.priority = Announcement::EmergencyPriority;
    a.volumePercent = m_d.settings.volumePercent;
    a.origin = origin;
    // A message file that went away (removed by hand, a disk replaced) is spoken instead.
    if (message.rendered && QFileInfo(message.file).isFile()) {
        // The configured files go out as File; a rendered speech file goes out as Speech with both
        // its path and its text.
        a.kind =
            message.file == m_d.settings.messageFile || message.file == m_d.settings.allClearFile
                ? Announcement::Kind::File
                : Announcement::Kind::Speech;
        a.path = message.file;
        a.text = message.text;
    } else {
        // Not spoken ahead (yet): the lane speaks it now.
        a.kind = Announcement::Kind::Speech;
        a.text = message.text;
    }
    m_d.lane.enqueue(a);
}

void EmergencyMode::playTone(const Origin &origin)
{
    const QString path =
        QDir(m_d.programFolder).filePath(QStringLiteral("announcements/alarm-tone.wav"));
    // The tone is written once and reused from then on.
    if (!QFileInfo(path).isFile()) {
        // Three seconds of a two-tone alarm, 16-bit mono at 22050 Hz.
        constexpr int rate = 22050;
        constexpr int samples = rate * 3;
        QByteArray pcm(samples * 2, Qt::Uninitialized);
        for (int i = 0; i < samples; ++i) {
            // rate / 4 is 5512 samples, so the pitch switches between 880 Hz and 660 Hz about
            // every quarter second, twelve times in the three seconds.
            const double hz = (i / (rate / 4)) % 2 ? 660.0 : 880.0;
            // An amplitude of 12000 stays well inside the 16-bit range of ±32767.
            const auto v = qint16(12000 * std::sin(2 * M_PI * hz * i / rate));
            pcm[2 * i] = char(v & 0xff);
            pcm[2 * i + 1] = char((v >> 8) & 0xff);
        }
        auto le32 = [](quint32 v) {
            QByteArray b(4, Qt::Uninitialized);
            for (int k = 0; k < 4; ++k)
                b[k] = char((v >> (8 * k)) & 0xff);
            return b;
        };
        auto le16 = [](quint16 v) {
            QByteArray b(2, Qt::Uninitialized);
            b[0] = char(v & 0xff);
            b[1] = char((v >> 8) & 0xff);
            return b;
        };
        // A 44-byte header: the RIFF size is 36 plus the data, then a 16-byte format chunk (format
        // 1, 1 channel, 22050 Hz, 44100 bytes a second, 2-byte blocks, 16 bits) and the data chunk
        // of 132300 bytes.
        const QByteArray wav = "RIFF" + le32(36 + pcm.size()) + "WAVEfmt " + le32(16) + le16(1) +
                               le16(1) + le32(rate) + le32(rate * 2) + le16(2) + le16(16) + "data" +
                               le32(pcm.size()) + pcm;
        QDir().mkpath(QFileInfo(path).path());
        DurableFile file(path);
        // A write failure is only logged; the announcement below is enqueued with this path either
        // way.
        if (!file.open() || !file.write(wav) || !file.commit())
            qCWarning(lcEmergency).noquote() << "the alarm tone could not be written:" << path;
    }
    Announcement a;
    a.kind = Announcement::Kind::File;
    a.path = path;
    a.title = QString::fromUtf8(ToneTitle);
    a.priority = Announcement::EmergencyPriority;
    a.volumePercent = m_d.settings.volumePercent;
    a.origin = origin;
    m_d.lane.enqueue(a);
}

QDateTime EmergencyMode::nextRepeat() const
{
    return m_state.active && m_repeat->isArmed() ? m_repeat->armedFor() : QDateTime();
}

void EmergencyMode::armRepeat()
{
    if (!m_state.active) {
        m_repeat->disarm();
        return;
    }
    const QDateTime now = m_d.clock.now();
    // Re-arms when the timer is not armed, is already due, or lies more than one period ahead.
    // With 5 minutes and a step back from 10:07 to 10:00, a timer armed for 10:07 is moved to
    // 10:05.
    if (!m_repeat->isArmed() || m_repeat->armedFor() <= now ||
        m_repeat->armedFor() > now.addSecs(m_d.settings.repeatMinutes * 60))
        m_repeat->arm(now.addSecs(m_d.settings.repeatMinutes * 60));
}

void EmergencyMode::repeat()
{
    if (!m_state.active)
        return;
    // One message at a time: one still waiting or on the air is not doubled.
    bool pending = m_d.lane.onAir() && m_d.lane.onAir()->title == QString::fromUtf8(MessageTitle);
    for (const Announcement &a : m_d.lane.waiting())
        pending = pending || a.title == QString::fromUtf8(MessageTitle);
    if (!pending) {
        m_d.events.publish(Event::plain(EventKind::Emergency,
                                        QStringLiteral("紧急状态持续，每 %1 分钟重复播放提示")
                                            .arg(m_d.settings.repeatMinutes)));
        play(m_message, MessageTitle, {QStringLiteral("紧急状态"), QStringLiteral("定时重复")});
    }
    // The next repeat is counted from now even when this one was skipped.
    m_repeat->arm(m_d.clock.now().addSecs(m_d.settings.repeatMinutes * 60));
}

void EmergencyMode::takeUp()
{
    QFile file(stateFileOf(m_d.programFolder));
    if (!file.open(QIODevice::ReadOnly))
        return;
    State stored;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines without "=", or starting with it, are skipped, and unknown keys are ignored.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        const QString value = unescaped(line.mid(eq + 1));
        if (key == QLatin1String("active"))
            stored.active = value == QLatin1String("1");
        else if (key == QLatin1String("since"))
            stored.since = QDateTime::fromString(value, Qt::ISODate);
        else if (key == QLatin1String("who"))
            stored.origin.who = value;
        else if (key == QLatin1String("from"))
            stored.origin.from = value;
    }
    // Only a stored active emergency is taken up, and never over one already running.
    if (!stored.active || m_state.active)
        return;
    if (!stored.since.isValid())
        stored.since = m_d.clock.now();
    m_state = stored;
    m_d.lane.setLockdown(true);
    play(m_message, MessageTitle, {QStringLiteral("紧急状态"), QStringLiteral("程序启动时继续")});
    m_d.events.publish(Event::plain(
        EventKind::Emergency, QStringLiteral("程序启动时继续紧急状态：%1 起，由 %2 启动")
                                  .arg(stored.since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                       stored.origin.text())));
    // takeUp does not store again: the file already says active.
    armRepeat();
    emit changed();
}

Result<void> EmergencyMode::start(const Origin &origin)
{
    if (m_state.active)
        return Failure{QStringLiteral("已经处于紧急状态")};
    // The state is set before the lockdown so that anything reacting to the lane sees the
    // emergency as active.
    m_state = {true, m_d.clock.now(), origin};
    // Sound first: everything stops, the schedule is held, the message sounds; the
    // bookkeeping follows.
    m_d.lane.setLockdown(true);
    play(m_message, MessageTitle, origin);
    m_d.events.publish(Event::plain(
        EventKind::Emergency, QStringLiteral("紧急状态开始：%1；提示每 %2 分钟重复，节目暂停播放")
                                  .arg(origin.text())
                                  .arg(m_d.settings.repeatMinutes)));
    // A state file that cannot be written does not fail the start; it is published as a failure
    // event instead.
    if (const Result<void> stored = store(); !stored)
        publishStoreFailure(stored.error());
    armRepeat();
    emit changed();
    return {};
}

Result<void> EmergencyMode::allClear(const Origin &origin)
{
    if (!m_state.active)
        return Failure{QStringLiteral("当前不在紧急状态")};
    const State ended = m_state;
    // The state is cleared and the timer disarmed before anything sounds, so repeat cannot enqueue
    // the message again.
    m_state = State();
    m_repeat->disarm();
    // The all-clear does not wait for the lockdown's message to end.
    m_d.lane.drop(QString::fromUtf8(MessageTitle));
    play(m_allClear, AllClearTitle, origin);
    const QDateTime now = m_d.clock.now();
    m_d.events.publish(
        Event::plain(EventKind::AllClear,
                     QStringLiteral("紧急状态解除：%1；紧急状态自 %2 起，共 %3 分钟")
                         .arg(origin.text(), ended.since.toString(QStringLiteral("HH:mm:ss")))
                         .arg((ended.since.secsTo(now) + 59) / 60)));
    // Runs while the lane is still locked, so the scheduler's held set is read before any held
    // programme is let go.
    logSkipped(ended.since, now);
    // The held programmes whose windows are still open start once the all-clear has sounded.
    m_d.lane.setLockdown(false);
    if (const Result<void> stored = store(); !stored)
        publishStoreFailure(stored.error());
    emit changed();
    return {};
}

void EmergencyMode::logSkipped(const QDateTime &since, const QDateTime &until)
{
    // Programmes whose whole window, or the rest of it, passed in the emergency; only today's
    // rows are known here, so an emergency since an earlier day counts from midnight.
    const QTime from = since.date() == until.date() ? since.time() : QTime(0, 0);
    const QTime to = until.time();
    const QSet<int> held = m_d.scheduler.heldIids();
    for (const Programme &p : m_d.today.rows()) {
        if (p.done || !p.hasWindow())
            continue;
        // A programme is logged when its end fell inside the emergency, or when it is held and its
        // window is closed at the all-clear. From 09:50 to 10:20, one ending at 10:10 is logged;
        // one held whose window is still open at 10:20 is not.
        const bool passedMeanwhile = p.end > from && p.end <= to;
        if (!passedMeanwhile && !(held.contains(p.iid) && !p.windowOpenAt(to)))
            continue;
        Event skip = Event::about(EventKind::Skip, p);
        skip.detail = QStringLiteral("因紧急状态没有播放");
        m_d.events.publish(skip);
    }
}

Result<void> EmergencyMode::store()
{
    DurableFile file(stateFileOf(m_d.programFolder));
    QByteArray text;
    // An inactive state writes only "active=0", so an earlier emergency is not taken up again.
    text += "active=" + QByteArray(m_state.active ? "1" : "0") + '\n';
    if (m_state.active) {
        text += "since=" + m_state.since.toString(Qt::ISODate).toUtf8() + '\n';
        text += "who=" + escaped(m_state.origin.who).toUtf8() + '\n';
        text += "from=" + escaped(m_state.origin.from).toUtf8() + '\n';
    }
    // Each step of DurableFile returns its own error, and the first failure ends the store.
    if (Result<void> r = file.open(); !r)
        return r;
    if (Result<void> r = file.write(text); !r)
        return r;
    return file.commit();
}

void EmergencyMode::publishStoreFailure(const QString &error)
{
    m_d.events.publish(Event::plain(EventKind::Failure,
                                    QStringLiteral("紧急状态没有存入磁盘，程序重新启动后不会继续"),
                                    {EventCause::Kind::StateNotStored, error}));
}

} // namespace belvox
