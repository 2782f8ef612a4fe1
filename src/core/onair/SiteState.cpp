/*
 * Turns the site's day into JSON for a remote console and carries out that console's actions on
 * the same objects the window uses. The constructor connects the schedule, the row states, the
 * failure notices, the manual control, the scheduler, the volume and the on-air banner to two
 * signals: changed for the page and bannerChanged for the banner. Each action first publishes a
 * console line through the event hub and then calls the manual control, the volume, the day
 * builder, the emergency mode or the priority lane. Events coming back from the hub pass through
 * take, which keeps the banner's warnings in step and re-emits each event as JSON. m_warnings
 * holds the warning lines, keyed by cause.
 */
#include "SiteState.h"

#include "announce/EmergencyMode.h"
#include "announce/PriorityLane.h"

#include "FailureNotices.h"
#include "OnAirStatus.h"
#include "ProgrammeStates.h"
#include "common/TimeOfDayText.h"
#include "common/VolumeScale.h"
#include "events/EventHub.h"
#include "playback/VolumeControl.h"
#include "ports/SoundOutput.h"
#include "scheduler/DayBuilder.h"
#include "scheduler/ManualControl.h"
#include "scheduler/Scheduler.h"
#include "scheduler/TodayHeader.h"
#include "store/ConnectionKeeper.h"
#include "store/TodaySchedule.h"

#include <QJsonArray>

namespace belvox {

namespace {

// A fixed English key for each state, for the page's styling and scripts, next to the operator's
// name that stateName gives.
QString stateKey(RowState state)
{
    switch (state) {
    case RowState::Waiting:
        return QStringLiteral("waiting");
    case RowState::OnAir:
        return QStringLiteral("on-air");
    case RowState::Played:
        return QStringLiteral("played");
    case RowState::Failed:
        return QStringLiteral("failed");
    case RowState::Skipped:
        return QStringLiteral("skipped");
    case RowState::CheckFailed:
        return QStringLiteral("check-failed");
    }
    // Reached only for a value outside the enum, which then gives an empty key.
    return {};
}

// As many lines as the window's warning strip shows.
constexpr int kStripLines = 4;

} // namespace

SiteState::SiteState(Deps deps, QObject *parent) : QObject(parent), m_d(deps)
{
    connect(&m_d.onAir, &OnAirStatus::changed, this, &SiteState::bannerChanged);
    connect(&m_d.header, &TodayHeader::changed, this, &SiteState::bannerChanged);
    connect(&m_d.today, &TodaySchedule::changed, this, &SiteState::changed);
    connect(&m_d.states, &ProgrammeStates::changed, this, &SiteState::changed);
    connect(&m_d.notices, &FailureNotices::changed, this, &SiteState::changed);
    connect(&m_d.manual, &ManualControl::stateChanged, this, &SiteState::changed);
    connect(&m_d.scheduler, &Scheduler::runningChanged, this, &SiteState::changed);
    connect(&m_d.volume, &VolumeControl::positionChanged, this, &SiteState::changed);
    // Connected after the row states and the failure notices: an event is told once they
    // have taken it.
    connect(&m_d.events, &EventHub::published, this, &SiteState::take);
    // Without a sound output nothing is watched, and the "sound" warning is never set.
    if (SoundOutput *output = m_d.soundOutput) {
        // An empty problem clears the "sound" warning, because setWarning removes a cause whose
        // text is empty, so restored and failed share this one lambda.
        const auto showSound = [this](const QString &problem) {
            setWarning(QStringLiteral("sound"),
                       problem.isEmpty() ? QString() : QStringLiteral("没有声音输出：") + problem);
        };
        connect(output, &SoundOutput::failed, this, showSound);
        connect(output, &SoundOutput::restored, this, [showSound] { showSound({}); });
        // An output that was already failing before these connections were made has sent its
        // failed signal already, so its state is read once here.
        if (output->isFailing())
            showSound(output->problem());
    }
}

QJsonObject SiteState::bannerPart() const
{
    // m_warnings is a QMap, so the lines come out sorted by cause ("database", "schedule",
    // "sound") and not in the order they were raised.
    QJsonArray warningLines;
    for (auto it = m_warnings.cbegin(); it != m_warnings.cend(); ++it)
        warningLines.append(
            QJsonObject{{QStringLiteral("cause"), it.key()}, {QStringLiteral("text"), it.value()}});
    const QJsonObject banner{
        {QStringLiteral("onAir"), m_d.onAir.onAir()},
        {QStringLiteral("remaining"), m_d.onAir.remaining()},
        {QStringLiteral("next"), m_d.onAir.next()},
        {QStringLiteral("countdown"), m_d.onAir.countdown()},
        {QStringLiteral("autoPlay"), m_d.onAir.autoPlay()},
        {QStringLiteral("autoPlayStopped"), m_d.onAir.autoPlayStopped()},
        {QStringLiteral("warnings"), warningLines},
    };
    return QJsonObject{
        {QStringLiteral("date"), m_d.header.date()},
        {QStringLiteral("clock"), m_d.header.clockText()},
        {QStringLiteral("banner"), banner},
    };
}

QJsonObject SiteState::snapshot() const
{
    QJsonObject state = bannerPart();
    state.insert(QStringLiteral("timetable"), m_d.header.timetable());
    state.insert(QStringLiteral("holiday"), m_d.header.holidayNotice());
    state.insert(QStringLiteral("playListCaption"), m_d.header.playListCaption());

    // A row is marked onAir only when its iid is the iid of the programme the scheduler runs now.
    // With nothing running, every row is false.
    const std::optional<Programme> &running = m_d.scheduler.running();
    QJsonArray rows;
    for (const Programme &p : m_d.today.rows()) {
        const RowStatus status = m_d.states.statusOf(p.iid);
        rows.append(QJsonObject{
            {QStringLiteral("iid"), p.iid},
            {QStringLiteral("name"), p.name},
            {QStringLiteral("start"), timeOfDayText(p.start)},
            {QStringLiteral("end"), timeOfDayText(p.end)},
            {QStringLiteral("source"), p.source},
            {QStringLiteral("mode"), p.playModeShown()},
            {QStringLiteral("length"), p.duration},
            {QStringLiteral("status"), p.statusShown()},
            {QStringLiteral("volume"), QString::number(p.volume, 'g', 6)},
            {QStringLiteral("state"), ProgrammeStates::stateName(status.state)},
            {QStringLiteral("stateKey"), stateKey(status.state)},
            {QStringLiteral("reason"), status.reason},
            {QStringLiteral("onAir"), running && running->iid == p.iid},
        });
    }
    state.insert(QStringLiteral("rows"), rows);
    state.insert(QStringLiteral("emergency"), emergencyPart());

    // Every unacknowledged notice, with its full date and time. The strip beside it keeps only the
    // last kStripLines lines that FailureNotices gives.
    QJsonArray notices;
    for (const FailureNotices::Notice &n : m_d.notices.notices())
        notices.append(QJsonObject{
            {QStringLiteral("time"), n.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
            {QStringLiteral("programme"), n.programme},
            {QStringLiteral("text"), n.text}});
    state.insert(QStringLiteral("failures"),
                 QJsonObject{{QStringLiteral("lines"),
                              QJsonArray::fromStringList(m_d.notices.stripLines(kStripLines))},
                             {QStringLiteral("notices"), notices}});

    // With no manual programme, the name is empty and the iid is 0.
    const std::optional<Programme> &manual = m_d.manual.manualProgramme();
    state.insert(QStringLiteral("manual"),
                 QJsonObject{
                     {QStringLiteral("programme"), manual ? manual->name : QString()},
                     {QStringLiteral("iid"), manual ? manual->iid : 0},
                     {QStringLiteral("autoPlayOff"), m_d.manual.autoPlayOff()},
                     {QStringLiteral("autoPlaySwitchEnabled"), m_d.manual.autoPlaySwitchEnabled()},
                 });
    state.insert(QStringLiteral("volume"),
                 QJsonObject{{QStringLiteral("position"), m_d.volume.position()},
                             {QStringLiteral("max"), VolumeScale::MaxPosition}});
    return state;
}

QStringList SiteState::failureLines() const
{
    return m_d.notices.stripLines(kStripLines);
}

int SiteState::failureCount() const
{
    return int(m_d.notices.notices().size());
}

void SiteState::setWarning(const QString &cause, const QString &text)
{
    // A missing cause reads as an empty string. So clearing a cause that is not set, or setting
    // the same text again, returns before bannerChanged is emitted.
    if (m_warnings.value(cause) == text)
        return;
    if (text.isEmpty())
        m_warnings.remove(cause);
    else
        m_warnings.insert(cause, text);
    emit bannerChanged();
}

void SiteState::logAction(const Actor &actor, const QString &what)
{
    // The line is published through the hub like any other event. It therefore reaches the as-run
    // log and comes back through take as a "console" happened signal.
    Event e = Event::plain(
        EventKind::ConsoleAction,
        QStringLiteral("远程控制台：用户 %1（%2）%3").arg(actor.user, actor.address, what));
    e.timetable = m_d.header.timetable();
    m_d.events.publish(e);
}

Result<void> SiteState::playNow(int iid, const Actor &actor)
{
    // Only a row of today's schedule can be played. An iid that is not found is refused without
    // any log line.
    for (const Programme &p : m_d.today.rows()) {
        if (p.iid != iid)
            continue;
        logAction(actor, QStringLiteral("手动播放此节目：") + p.name);
        return m_d.manual.playNow(p);
    }
    return Failure{QStringLiteral("今天的时间表里没有这个节目")};
}

void SiteState::stopManualPlay(const Actor &actor)
{
    logAction(actor, QStringLiteral("停止手动播放节目"));
    m_d.manual.stopManualPlay();
}

Result<void> SiteState::setAutoPlay(bool on, const Actor &actor)
{
    // Nothing happens when the switch is already where it is asked to be. For example, on=true
    // while autoPlayOff() is false means it is already on, so the call succeeds without logging.
    if (m_d.manual.autoPlayOff() != on)
        return {};
    if (!m_d.manual.autoPlaySwitchEnabled())
        return Failure{QStringLiteral("正在手动播放节目，请先停止手动播放节目")};
    logAction(actor, on ? QStringLiteral("开启自动播放") : QStringLiteral("停止自动播放"));
    m_d.manual.toggleAutoPlay();
    return {};
}

void SiteState::stopAll(const Actor &actor)
{
    logAction(actor, QStringLiteral("全部停止"));
    // Manual play is stopped when a manual programme is set, or when the switch is disabled (which
    // setAutoPlay treats as manual play in progress). Then automatic play is toggled only if it is
    // still on, so after this call it is always off.
    if (m_d.manual.manualProgramme() || !m_d.manual.autoPlaySwitchEnabled())
        m_d.manual.stopManualPlay();
    if (!m_d.manual.autoPlayOff())
        m_d.manual.toggleAutoPlay();
}

Result<void> SiteState::setVolume(int position, const Actor &actor)
{
    // The position must lie in 0..MaxPosition, both ends included. It is checked before logging,
    // so a refused value leaves no line.
    if (position < 0 || position > VolumeScale::MaxPosition)
        return Failure{QStringLiteral("音量应在 0 到 %1 之间").arg(VolumeScale::MaxPosition)};
    logAction(actor, QStringLiteral("音量 %1").arg(position));
    m_d.volume.setPosition(position);
    return {};
}

Result<void> SiteState::rebuild(const Actor &actor)
{
    // The request is logged before the rebuild, so a rebuild that fails still leaves its line in
    // the log.
    logAction(actor, QStringLiteral("手工重导入时间表"));
    const Result<void> rebuilt = m_d.days.rebuildAsAsked();
    if (!rebuilt)
        return Failure{QStringLiteral("今日时间表重建失败: %1").arg(rebuilt.error())};
    return {};
}

void SiteState::acknowledgeFailures(const Actor &actor)
{
    logAction(actor, QStringLiteral("知道了（清除警告）"));
    m_d.notices.acknowledgeAll();
}

QJsonObject SiteState::emergencyPart() const
{
    // "offered" tells whether this site has an emergency mode at all. "active" stays false unless
    // that mode is running now.
    QJsonObject part{{QStringLiteral("offered"), m_d.emergency != nullptr},
                     {QStringLiteral("active"), false}};
    if (m_d.emergency && m_d.emergency->active()) {
        const EmergencyMode::State &s = m_d.emergency->state();
        part.insert(QStringLiteral("active"), true);
        part.insert(QStringLiteral("since"),
                    s.since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        part.insert(QStringLiteral("who"), s.origin.who);
        part.insert(QStringLiteral("from"), s.origin.from);
        part.insert(QStringLiteral("nextRepeat"),
                    m_d.emergency->nextRepeat().toString(QStringLiteral("HH:mm:ss")));
    }
    // The announcement on air is reported whether or not the emergency is active, because the lane
    // is separate from the emergency mode.
    if (m_d.lane && m_d.lane->onAir())
        part.insert(QStringLiteral("announcement"), m_d.lane->onAir()->title);
    return part;
}

Result<void> SiteState::startEmergency(const Actor &actor, const QString &how)
{
    if (!m_d.emergency)
        return Failure{QStringLiteral("本站没有紧急状态功能")};
    const Result<void> started =
        m_d.emergency->start({actor.user, QStringLiteral("%1 %2").arg(how, actor.address)});
    // changed is emitted whether the start succeeded or not, so the page reads the emergency's
    // state again either way.
    emit changed();
    return started;
}

Result<void> SiteState::endEmergency(const Actor &actor, const QString &how)
{
    if (!m_d.emergency)
        return Failure{QStringLiteral("本站没有紧急状态功能")};
    const Result<void> ended =
        m_d.emergency->allClear({actor.user, QStringLiteral("%1 %2").arg(how, actor.address)});
    emit changed();
    return ended;
}

Result<void> SiteState::announce(const QString &text, int priority, const Actor &actor,
                                 const QString &how)
{
    if (!m_d.lane)
        return Failure{QStringLiteral("本站没有插播功能")};
    // After trimming, the text must have 1 to 500 QString characters.
    const QString spoken = text.trimmed();
    if (spoken.isEmpty() || spoken.size() > 500)
        return Failure{QStringLiteral("播报文字不能为空，最多 500 个字")};
    Announcement a;
    a.kind = Announcement::Kind::Speech;
    a.text = spoken;
    // Operator text always stays below the emergency's priority: a value at or above
    // EmergencyPriority becomes EmergencyPriority − 1, and a negative value becomes 0.
    a.priority = qBound(0, priority, Announcement::EmergencyPriority - 1);
    // The title shown for the announcement is the first 20 characters of the spoken text.
    a.title = spoken.left(20);
    a.origin = {actor.user, QStringLiteral("%1 %2").arg(how, actor.address)};
    m_d.lane->enqueue(a);
    emit changed();
    return {};
}

void SiteState::take(const Event &e)
{
    // These kinds change what emergencyPart reports, and the page is told through changed.
    if (e.kind == EventKind::Emergency || e.kind == EventKind::AllClear ||
        e.kind == EventKind::Announcement)
        emit changed();
    // An outage raises the "database" warning. A reconnect clears both "database" and "schedule",
    // since whatever was left over from the lost server is over.
    if (e.isServerOutage()) {
        setWarning(QStringLiteral("database"), ConnectionKeeper::outageNotice());
    } else if (e.kind == EventKind::Reconnect) {
        setWarning(QStringLiteral("database"), {});
        setWarning(QStringLiteral("schedule"), {});
    }
    // An outage gets the kind "outage" in place of its event keyword, so the console can tell a
    // lost server apart from other failures.
    emit happened(QJsonObject{
        {QStringLiteral("kind"),
         e.isServerOutage() ? QStringLiteral("outage") : eventKeyword(e.kind)},
        {QStringLiteral("programme"), e.programme},
        {QStringLiteral("iid"), e.iid},
        {QStringLiteral("time"), timeOfDayText(e.at)},
        {QStringLiteral("source"), e.source},
        {QStringLiteral("detail"), e.text()},
    });
}

} // namespace belvox
