/*
 * The programme form is held as text and times, with midnight meaning "not set". The begin methods
 * fill it for adding, copying or changing. setStart() and setDuration() keep a proposed end in
 * step, and the choosers fill the source and duration, measuring songs with the length service and
 * folders with FolderLengths in the background. While a measurement runs, choosers and saves are
 * refused. save() and saveAtTimes() check in a fixed order (missing fields and window, volume,
 * text lengths, then questions in confirmSaving()) and write through the timetables store.
 */
#include "ProgrammeForm.h"

#include "EditorMessages.h"
#include "FolderLengths.h"
#include "ProgrammeRules.h"
#include "TimetableEditor.h"
#include "common/AppTitle.h"
#include "common/ChooserFilters.h"
#include "media/LengthService.h"
#include "ports/Prompts.h"
#include "store/Settings.h"
#include "store/SongLists.h"
#include "store/SqlTime.h"
#include "store/Timetables.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cmath>

namespace belvox {

using namespace ProgrammeRules;

namespace {
// A start or end at midnight stands for a time not chosen yet.
const QTime kMidnight(0, 0);
const QString kAsk = QStringLiteral("询问");

// Whether two windows share a second.
bool overlap(const Programme &a, const Programme &b)
{
    // The windows are half-open, so one ending at 08:00:00 does not clash with one starting at
    // 08:00:00. A programme without a window never clashes.
    return a.hasWindow() && b.hasWindow() && a.start < b.end && b.start < a.end;
}
} // namespace

// The next whole minute after the previous end: 07:45:30 gives 07:46:00, 07:45:00 stays 07:45:00,
// and a missing end gives midnight, which means not set.
QTime ProgrammeForm::startAfter(const Programme &previous)
{
    if (!previous.end.isValid())
        return kMidnight;
    const QTime end = SqlTime::wholeSeconds(previous.end);
    if (end.second() == 0)
        return end;
    const QTime next = QTime(end.hour(), end.minute()).addSecs(60);
    // The next minute of 23:59:30 is past midnight: the end itself then.
    return next < end ? end : next;
}

// Parts are separated by whitespace or ASCII and full-width commas and semicolons, or by "、". Each
// part is H:MM or H:MM:SS with an ASCII or full-width colon, so "7:50，08:40:30" gives 07:50:00 and
// 08:40:30. QTime rejects values such as 24:00 or 07:61. An empty input gives an empty list, not
// nullopt, and the first bad part is stored in *bad.
std::optional<QList<QTime>> ProgrammeForm::readTimes(const QString &times, QString *bad)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,，;；、]+"));
    static const QRegularExpression form(
        QStringLiteral("^(\\d{1,2})[:：](\\d{2})(?:[:：](\\d{2}))?$"));
    QList<QTime> list;
    for (const QString &part : times.split(separators, Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = form.match(part);
        const QTime t = m.hasMatch() ? QTime(m.captured(1).toInt(), m.captured(2).toInt(),
                                             m.captured(3).isEmpty() ? 0 : m.captured(3).toInt())
                                     : QTime();
        if (!t.isValid()) {
            if (bad)
                *bad = part;
            return std::nullopt;
        }
        list.append(t);
    }
    return list;
}

ProgrammeForm::ProgrammeForm(Deps deps, QObject *parent)
    : QObject(parent), m_d(std::move(deps)), m_playModes(playModesFor(true)),
      m_folder(new FolderLengths(m_d.lengths, this))
{
    // The file count from the scan is reported as zero measured out of that many.
    connect(m_folder, &FolderLengths::scanned, this,
            [this](int files) { emit measuringProgress(0, files); });
    connect(m_folder, &FolderLengths::progress, this, &ProgrammeForm::measuringProgress);
    connect(m_folder, &FolderLengths::finished, this,
            [this](qint64 totalSeconds, int) { folderMeasured(totalSeconds); });
}

ProgrammeForm::~ProgrammeForm() = default;

QString ProgrammeForm::songChooserCaption()
{
    return QStringLiteral("选择歌曲");
}

bool ProgrammeForm::isMeasuring() const
{
    return m_songJob || m_folder->isRunning();
}

void ProgrammeForm::beginAdding(const QString &timetable, const std::optional<Programme> &previous)
{
    // Any running measurement is cancelled first. The timetable is set before clear(), which
    // leaves it untouched.
    cancelMeasuring();
    m_addMode = true;
    m_folderSource = false;
    m_changedIid = 0;
    m_fields.timetable = timetable;
    clear();
    if (previous) {
        m_fields.start = startAfter(*previous);
        emit fieldsChanged();
    }
}

void ProgrammeForm::beginCopying(const QString &timetable, const Programme &p,
                                 const QStringList &takenNames)
{
    // Filled as for changing p, then switched to adding, so saving creates a new row instead of
    // replacing p.
    beginChanging(timetable, p);
    m_addMode = true;
    m_changedIid = 0;
    // "上课铃" gives "上课铃2"; "上课铃2" gives "上课铃3": the first number not taken.
    static const QRegularExpression trailingNumber(QStringLiteral("^(.*\\D)(\\d+)$"));
    const QRegularExpressionMatch m = trailingNumber.match(p.name);
    const QString base = m.hasMatch() ? m.captured(1) : p.name;
    int n = m.hasMatch() ? m.captured(2).toInt() + 1 : 2;
    // For example, "上课铃" gives "上课铃2"; if "上课铃2" is taken, it gives "上课铃3". The name is cut to the
    // maximum only after the free name is found.
    QString name = base + QString::number(n);
    while (takenNames.contains(name))
        name = base + QString::number(++n);
    m_fields.name = name.left(MaxProgrammeName);
    // A programme without a window copies with length 0, which leaves the end unset.
    const int length = p.hasWindow() ? p.start.secsTo(p.end) : 0;
    m_fields.start = startAfter(p);
    const QTime end = m_fields.start.addSecs(length);
    // The same length starting after p's end. For example, p 08:00:00–08:00:45 gives
    // 08:01:00–08:01:45. An end that would wrap past midnight is left unset.
    m_fields.end = length > 0 && end > m_fields.start ? end : kMidnight;
    emit fieldsChanged();
}

void ProgrammeForm::beginChanging(const QString &timetable, const Programme &p)
{
    cancelMeasuring();
    m_addMode = false;
    m_changedIid = p.iid;
    // The folder flag and the play-mode list follow the stored kind.
    m_folderSource = p.kind == SourceKind::Folder;
    setPlayModes(p.kind == SourceKind::SongList || p.kind == SourceKind::Folder);
    m_fields.name = p.name;
    m_fields.timetable = timetable;
    m_fields.start = p.start.isValid() ? SqlTime::wholeSeconds(p.start) : kMidnight;
    m_fields.end = p.end.isValid() ? SqlTime::wholeSeconds(p.end) : kMidnight;
    m_fields.source = p.source;
    // Shown as stored: the end the operator set stays until the duration changes.
    m_fields.duration = p.duration;
    // Up to 10 significant digits, so 75.5 shows as "75.5" and 100 as "100".
    m_fields.volume = QString::number(p.volume, 'g', 10);
    // A stored mode that is not in the list for this kind is shown as none.
    m_fields.playMode = m_playModes.contains(p.playModeShown()) ? p.playModeShown() : QString();
    emit fieldsChanged();
}

void ProgrammeForm::setName(const QString &name)
{
    m_fields.name = name;
}

QTime ProgrammeForm::proposedEndFor(const QTime &start) const
{
    // An invalid time when no end can be proposed from the duration.
    return proposedEnd(start, m_fields.duration).value_or(QTime());
}

void ProgrammeForm::setStart(const QTime &start)
{
    // An end that was proposed from the duration (or not set yet) moves with the start; one the
    // operator set stays.
    const QTime proposedBefore = proposedEndFor(m_fields.start);
    // The end follows when it is unset or still equals the end proposed for the old start. With a
    // proposed end of 08:00:45 for 08:00:00, moving the start to 09:00:00 moves the end to the end
    // proposed for 09:00:00.
    const bool follows =
        SqlTime::wholeSeconds(m_fields.end) == kMidnight ||
        (proposedBefore.isValid() && SqlTime::wholeSeconds(m_fields.end) == proposedBefore);
    m_fields.start = start;
    // Only the end's change is signalled, since the start came from the widget.
    if (follows) {
        if (const QTime end = proposedEndFor(start); end.isValid() && end != m_fields.end) {
            m_fields.end = end;
            emit fieldsChanged();
        }
    }
}

void ProgrammeForm::setEnd(const QTime &end)
{
    m_fields.end = end;
}

void ProgrammeForm::setSource(const QString &source)
{
    m_fields.source = source;
}

void ProgrammeForm::setVolume(const QString &volume)
{
    m_fields.volume = volume;
}

void ProgrammeForm::setPlayMode(const QString &mode)
{
    m_fields.playMode = m_playModes.contains(mode) ? mode : QString();
}

void ProgrammeForm::setDuration(const QString &duration)
{
    // Repeating the same duration does nothing, so a hand-set end is not overwritten by it.
    if (m_fields.duration == duration)
        return;
    m_fields.duration = duration;
    // A duration that proposes an end replaces the end even if the operator set it; one that
    // proposes none leaves the end as it is.
    if (const std::optional<QTime> end = proposedEnd(m_fields.start, duration))
        m_fields.end = *end;
}

void ProgrammeForm::setPlayModes(bool songListOrFolder)
{
    // A new list of items selects none of them.
    m_playModes = playModesFor(songListOrFolder);
    m_fields.playMode.clear();
    emit playModesChanged();
}

void ProgrammeForm::notice(const QString &text)
{
    m_d.prompts.notice(text);
}

void ProgrammeForm::chooseSong()
{
    if (isMeasuring())
        return;
    const QString path = m_d.prompts
                             .chooseFiles(songChooserCaption(), soundOrSongListFilter(),
                                          startFolder(&Settings::songFolder), false)
                             .value(0);
    // Cancelling the chooser keeps the source but resets the folder flag and shows the single-file
    // play modes.
    if (path.isEmpty()) {
        m_folderSource = false;
        setPlayModes(false);
        emit fieldsChanged();
        return;
    }
    m_folderSource = false;
    m_fields.source = path;
    rememberFolder(&Settings::songFolder, QFileInfo(path).absolutePath());
    if (isSongListFile(path)) {
        // A song list is known by its saved rows, which carry the list's total in each row.
        const Result<QList<Song>> songs = m_d.songLists.songsOf(path);
        if (!songs)
            reportEditingFailure(m_d.prompts, songs.error());
        else if (songs->isEmpty())
            setDuration({});
        else
            setDuration(SqlTime::timeText(songs->first().zsc));
        setPlayModes(true);
        emit fieldsChanged();
        return;
    }
    emit fieldsChanged();
    // While m_songJob is set, isMeasuring() is true, so choosers and saves are refused until
    // songMeasured() runs.
    m_songJob = m_d.lengths.measure({path});
    connect(m_songJob.get(), &LengthJob::finished, this, &ProgrammeForm::songMeasured);
    emit measuringStarted();
    emit measuringProgress(0, 1);
}

void ProgrammeForm::songMeasured()
{
    // The results are read before the job is released for deletion after its own signal.
    const qint64 length = m_songJob->lengthMs(0);
    const QString path = m_songJob->paths().value(0);
    m_songJob.release()->deleteLater();
    emit measuringProgress(1, 1);
    emit measuringFinished();
    // For an unreadable file the source stays, but the duration and play modes are unchanged.
    if (length == LengthJob::Unreadable) {
        reportEditingFailure(m_d.prompts,
                             QStringLiteral("无法打开文件，不能读出它的播放时长：%1").arg(path));
        return;
    }
    setDuration(fileDurationText(length));
    setPlayModes(false);
    emit fieldsChanged();
}

void ProgrammeForm::chooseFolder()
{
    if (isMeasuring())
        return;
    const QString folder = m_d.prompts.chooseFolderFrom(QStringLiteral("选择文件夹"),
                                                        startFolder(&Settings::sourceFolder));
    if (folder.isEmpty()) {
        m_folderSource = false;
        setPlayModes(false);
        emit fieldsChanged();
        return;
    }
    m_folderSource = true;
    m_fields.source = folder;
    // The folder above the one chosen: the next programme's folder is likely beside it.
    rememberFolder(&Settings::sourceFolder, QFileInfo(folder).absolutePath());
    emit fieldsChanged();
    // The result arrives in folderMeasured(); progress starts with the scanned count.
    m_folder->start(folder);
    emit measuringStarted();
}

// The member pointer picks the remembered setting. The program's folder is used when there are no
// settings or neither remembered path is an existing folder.
QString ProgrammeForm::startFolder(QString Settings::*which) const
{
    if (m_d.settings) {
        // Where this chooser opened last; before its first use, where the other one did (the
        // folder of the last song, the folder beside the last source folder).
        QString Settings::*other =
            which == &Settings::songFolder ? &Settings::sourceFolder : &Settings::songFolder;
        for (QString Settings::*remembered : {which, other}) {
            const QString folder = m_d.settings->*remembered;
            if (!folder.isEmpty() && QFileInfo(folder).isDir())
                return folder;
        }
    }
    return m_d.programFolder;
}

void ProgrammeForm::rememberFolder(QString Settings::*which, const QString &folder)
{
    // The settings are written only when the folder has changed. A failed save is only logged, and
    // the choice still stands.
    if (!m_d.settings || folder.isEmpty() || m_d.settings->*which == folder)
        return;
    m_d.settings->*which = folder;
    if (const Result<void> saved = m_d.settings->save(); !saved)
        qCWarning(lcEditors).noquote() << "the chosen folder is not remembered:" << saved.error();
}

void ProgrammeForm::chooseSongList()
{
    if (isMeasuring())
        return;
    const Result<QStringList> names = m_d.songLists.names();
    if (!names) {
        reportEditingFailure(m_d.prompts, names.error());
        return;
    }
    if (names->isEmpty()) {
        notice(QStringLiteral("还没有保存过歌曲列表：请先在“歌曲列表编辑”里新建列表。"));
        return;
    }
    const QString name =
        m_d.prompts.chooseItem(QStringLiteral("选择歌曲列表"), QStringLiteral("歌曲列表"), *names);
    if (name.isEmpty())
        return;
    m_folderSource = false;
    // A song list source is the list's name, not a path.
    m_fields.source = name;
    const Result<QList<Song>> songs = m_d.songLists.songsOf(name);
    if (!songs)
        reportEditingFailure(m_d.prompts, songs.error());
    else if (songs->isEmpty())
        setDuration({});
    else
        setDuration(SqlTime::timeText(songs->first().zsc));
    setPlayModes(true);
    emit fieldsChanged();
}

void ProgrammeForm::folderMeasured(qint64 totalSeconds)
{
    emit measuringFinished();
    setDuration(folderDurationText(totalSeconds));
    setPlayModes(true);
    emit fieldsChanged();
}

void ProgrammeForm::cancelMeasuring()
{
    // measuringFinished() is emitted only if a measurement was actually running, so a waiting
    // state opened by measuringStarted() is closed exactly once.
    const bool was = isMeasuring();
    m_songJob.reset();
    m_folder->cancel();
    if (was)
        emit measuringFinished();
}

void ProgrammeForm::takeBroadcastAddress(const std::optional<QString> &address)
{
    if (isMeasuring())
        return;
    // No address (the picker was cancelled) keeps the source, but the single-file play modes are
    // still set.
    if (address)
        m_fields.source = *address;
    setPlayModes(false);
    emit fieldsChanged();
}

void ProgrammeForm::clear()
{
    // The timetable and the folder flag are kept.
    m_fields.name.clear();
    m_fields.source.clear();
    m_fields.duration.clear();
    m_fields.volume.clear();
    m_fields.start = kMidnight;
    m_fields.end = kMidnight;
    m_fields.playMode.clear();
    emit fieldsChanged();
}

QString ProgrammeForm::windowRefusal(const QTime &start, const QTime &end, const QString &duration)
{
    const QTime from = SqlTime::wholeSeconds(start);
    const QTime to = SqlTime::wholeSeconds(end);
    if (to > from)
        return {};
    // A window whose proposed end passed midnight: the day's windows never cross it.
    const std::optional<int> length = durationSeconds(duration);
    if (to < from && length && from.msecsSinceStartOfDay() / 1000 + *length + 4 >= 24 * 3600)
        return QStringLiteral("节目不能跨过午夜：结束时间要在开始时间之后，最晚23:59:59！");
    return QStringLiteral("结束时间要在开始时间之后！");
}

// The first failing check only, in form order. A start or end of exactly midnight counts as unset,
// so no programme can start at 00:00:00.
QString ProgrammeForm::firstRefusal() const
{
    const Fields &f = m_fields;
    if (f.name.isEmpty())
        return QStringLiteral("节目名称不能为空！ ");
    if (f.source.isEmpty())
        return QStringLiteral("歌曲或文件夹不能为空！ ");
    if (f.playMode.isEmpty())
        return QStringLiteral("播放方式不能为空！ ");
    if (SqlTime::wholeSeconds(f.start) == kMidnight)
        return QStringLiteral("开始时间要选择好！");
    if (SqlTime::wholeSeconds(f.end) == kMidnight)
        return QStringLiteral("结束时间要选择好！");
    return windowRefusal(f.start, f.end, f.duration);
}

std::optional<double> ProgrammeForm::volumeValue()
{
    // An empty volume is filled in as 100 and shown before it is parsed.
    if (m_fields.volume.isEmpty()) {
        m_fields.volume = QStringLiteral("100");
        emit fieldsChanged();
    }
    bool ok = false;
    const double volume = m_fields.volume.trimmed().toDouble(&ok);
    // NaN and infinity are refused along with non-numbers; the range check that follows includes
    // both 0 and 100.
    if (!ok || !std::isfinite(volume)) {
        reportEditingFailure(m_d.prompts,
                             QStringLiteral("'%1' 不是有效的数值").arg(m_fields.volume));
        return std::nullopt;
    }
    if (volume < 0 || volume > 100) {
        notice(QStringLiteral("音量要在0到100之间！"));
        return std::nullopt;
    }
    return volume;
}

bool ProgrammeForm::refuseTooLong()
{
    // The table holds texts up to these lengths; a longer one is refused before anything is
    // deleted, so that the programme being replaced is never lost.
    const struct
    {
        // The entries refer to the live fields, so the current texts are measured.
        const QString &text;
        int limit;
        const char *message;
    } limits[] = {
        {m_fields.timetable, MaxTimetableName, "时间表名称不能超过%1个字符！"},
        {m_fields.name, MaxProgrammeName, "节目名称不能超过%1个字符！"},
        {m_fields.source, MaxSource, "歌曲或文件夹的路径不能超过%1个字符！"},
        {m_fields.duration, MaxDuration, "节目时长不能超过%1个字符！"},
    };
    for (const auto &limit : limits) {
        if (limit.text.size() > limit.limit) {
            notice(QString::fromUtf8(limit.message).arg(limit.limit));
            return true;
        }
    }
    return false;
}

Programme ProgrammeForm::programme() const
{
    Programme p;
    p.timetable = m_fields.timetable;
    p.name = m_fields.name;
    p.start = SqlTime::wholeSeconds(m_fields.start);
    p.end = SqlTime::wholeSeconds(m_fields.end);
    p.source = m_fields.source;
    p.duration = m_fields.duration;
    bool ok = false;
    const double volume = m_fields.volume.trimmed().toDouble(&ok);
    // An unparsable volume becomes 100 here; both saves overwrite it with the checked value.
    p.volume = ok ? volume : 100.0;
    // An unknown play-mode text becomes PlayMode::Other, and every built programme starts as
    // NotPlayed.
    p.playMode = playModeOfText(m_fields.playMode).value_or(PlayMode::Other);
    p.status = PlayStatus::NotPlayed;
    p.kind = sourceKindOf(m_fields.source, m_folderSource);
    return p;
}

bool ProgrammeForm::confirmSaving(const QList<Programme> &programmes, bool replaceByName)
{
    // Compared against the timetable's stored programmes. When changing, the row being changed is
    // left out.
    const Result<QList<Programme>> stored = m_d.timetables.editedProgrammes(m_fields.timetable);
    if (!stored) {
        reportEditingFailure(m_d.prompts, stored.error());
        return false;
    }
    QStringList names;
    for (const Programme &p : programmes)
        names.append(p.name);
    QList<Programme> replaced;
    QList<Programme> others;
    for (const Programme &o : *stored) {
        if (!m_addMode && o.iid == m_changedIid)
            continue;
        // Same-name rows to be replaced are left out of the clash check, since they are going
        // away.
        if (replaceByName && names.contains(o.name))
            replaced.append(o);
        else
            others.append(o);
    }
    // Only the first programme is checked, since a batch shares one volume.
    if (programmes.first().volume == 0 &&
        !m_d.prompts.askYesNo(kAsk, QStringLiteral("音量为0：这个节目播放时没有声音。"
                                                   "确定要保存一个无声的节目吗？")))
        return false;
    if (!replaced.isEmpty()) {
        QStringList described;
        for (const Programme &r : std::as_const(replaced))
            described.append(TimetableEditor::describe(r));
        const QString question =
            replaced.size() == 1
                ? QStringLiteral("时间表「%1」里已经有节目%2。要用这个节目替换它吗？")
                      .arg(m_fields.timetable, described.first())
                : QStringLiteral("时间表「%1」里已经有同名的节目%2。要用新的节目替换它们吗？")
                      .arg(m_fields.timetable, described.join(QStringLiteral("、")));
        if (!m_d.prompts.askYesNo(kAsk, question))
            return false;
    }
    // The new programmes are checked against the other stored rows and against each other.
    QStringList clashes;
    for (qsizetype i = 0; i < programmes.size(); ++i) {
        for (const Programme &o : std::as_const(others)) {
            if (overlap(programmes[i], o))
                clashes.append(TimetableEditor::describe(programmes[i]) + QStringLiteral("与") +
                               TimetableEditor::describe(o));
        }
        for (qsizetype j = i + 1; j < programmes.size(); ++j) {
            if (overlap(programmes[i], programmes[j]))
                clashes.append(TimetableEditor::describe(programmes[i]) + QStringLiteral("与") +
                               TimetableEditor::describe(programmes[j]));
        }
    }
    if (!clashes.isEmpty()) {
        // At most 5 clashes are listed, followed by the total when there are more.
        const qsizetype shown = qMin<qsizetype>(clashes.size(), 5);
        QString list = clashes.mid(0, shown).join(QLatin1Char('\n'));
        if (clashes.size() > shown)
            list += QStringLiteral("\n……共%1处").arg(clashes.size());
        if (!m_d.prompts.askYesNo(
                kAsk, QStringLiteral("时间重叠：\n%1\n同一时间只播放一个节目：先开始的节目播放到"
                                     "它的结束时间，后一个节目要等它结束，那时还在自己的时间里"
                                     "才开始播放(推迟)，否则不播放。仍然保存吗？")
                          .arg(list)))
            return false;
    }
    return true;
}

// Any refusal or "No" leaves the store untouched. Adding replaces a row with the same name;
// changing replaces the row with m_changedIid.
ProgrammeForm::SaveOutcome ProgrammeForm::save()
{
    if (isMeasuring())
        return SaveOutcome::NotSaved;
    if (const QString refusal = firstRefusal(); !refusal.isEmpty()) {
        notice(refusal);
        return SaveOutcome::NotSaved;
    }
    const std::optional<double> volume = volumeValue();
    if (!volume || refuseTooLong())
        return SaveOutcome::NotSaved;
    Programme p = programme();
    p.volume = *volume;
    if (!confirmSaving({p}, m_addMode))
        return SaveOutcome::NotSaved;
    const QString what =
        QStringLiteral("「%1」的节目%2").arg(p.timetable, TimetableEditor::describe(p));
    const Result<void> written =
        m_addMode ? m_d.timetables.saveProgramme(p, Timetables::Replacing::SameName, 0,
                                                 QStringLiteral("替换：") + what)
                  : m_d.timetables.saveProgramme(p, Timetables::Replacing::Row, m_changedIid,
                                                 QStringLiteral("修改：") + what);
    if (!written) {
        reportEditingFailure(m_d.prompts, written.error());
        return SaveOutcome::NotSaved;
    }
    emit saved();
    if (!m_d.prompts.askYesNo(kAsk, QStringLiteral("保存成功，您是否要继续添加节目？")))
        return SaveOutcome::SavedToClose;
    // Continuing leaves a fresh add form in the same timetable, starting at the next minute after
    // this programme's end. The play-mode list is kept.
    m_addMode = true;
    m_folderSource = false;
    m_changedIid = 0;
    clear();
    // The next one starts where this one ended.
    m_fields.start = startAfter(p);
    emit fieldsChanged();
    return SaveOutcome::SavedToContinue;
}

bool ProgrammeForm::saveAtTimes(const QString &times)
{
    if (isMeasuring())
        return false;
    QString bad;
    const std::optional<QList<QTime>> starts = readTimes(times, &bad);
    if (!starts) {
        notice(
            QStringLiteral("看不懂开始时间“%1”：请写成 07:50 或 07:50:00，用逗号分开。").arg(bad));
        return false;
    }
    if (starts->isEmpty()) {
        notice(QStringLiteral("请填写批量添加的开始时间，例如：07:50, 08:40, 09:35"));
        return false;
    }
    // The window's length: the one the form shows when it has a start, else the duration and
    // 4 seconds (a start never set leaves an end proposed from midnight).
    const QTime formStart = SqlTime::wholeSeconds(m_fields.start);
    const QTime formEnd = SqlTime::wholeSeconds(m_fields.end);
    int length = 0;
    // The form's window is used only when the start is set and the end is after it. Otherwise the
    // length is the duration plus 4 seconds, or 0, which leaves the end unset and makes
    // firstRefusal() refuse.
    if (formStart != kMidnight && formEnd > formStart)
        length = formStart.secsTo(formEnd);
    else if (const std::optional<int> seconds = durationSeconds(m_fields.duration))
        length = *seconds + 4;
    // The checks of one save, on the first start of the list.
    const Fields kept = m_fields;
    // The fields are changed only for this check and restored before anything else.
    m_fields.start = starts->first();
    m_fields.end = length > 0 ? starts->first().addSecs(length) : kMidnight;
    const QString refusal = firstRefusal();
    m_fields.start = kept.start;
    m_fields.end = kept.end;
    if (!refusal.isEmpty()) {
        notice(refusal);
        return false;
    }
    const std::optional<double> volume = volumeValue();
    if (!volume || refuseTooLong())
        return false;
    const Programme model = programme();
    QList<Programme> batch;
    for (qsizetype i = 0; i < starts->size(); ++i) {
        Programme p = model;
        p.volume = *volume;
        // Names are numbered from 1: "上课铃" with "07:50, 08:40" and a 45-second window gives "上课铃1"
        // 07:50:00–07:50:45 and "上课铃2" 08:40:00–08:40:45.
        p.name = model.name + QString::number(i + 1);
        p.start = starts->at(i);
        p.end = p.start.addSecs(length);
        // addSecs() wraps past midnight, so an end at or before the start means the window crossed
        // midnight.
        if (p.end <= p.start) {
            notice(QStringLiteral("%1：节目不能跨过午夜：结束时间要在开始时间之后，最晚23:59:59！")
                       .arg(p.start.toString(QStringLiteral("HH:mm:ss"))));
            return false;
        }
        if (p.name.size() > MaxProgrammeName) {
            notice(QStringLiteral("节目名称不能超过%1个字符！").arg(MaxProgrammeName));
            return false;
        }
        batch.append(p);
    }
    m_addMode = true;
    m_changedIid = 0;
    // Add mode leaves no row out of the comparison, and same-name rows are offered for
    // replacement.
    if (!confirmSaving(batch, true))
        return false;
    // The whole batch is written in one call.
    const Result<void> written =
        m_d.timetables.saveProgrammes(batch, QStringLiteral("批量添加：「%1」的%2个节目%3…")
                                                 .arg(model.timetable)
                                                 .arg(batch.size())
                                                 .arg(TimetableEditor::describe(batch.first())));
    if (!written) {
        reportEditingFailure(m_d.prompts, written.error());
        return false;
    }
    emit saved();
    notice(QStringLiteral("已添加%1个节目：%2 至 %3。")
               .arg(batch.size())
               .arg(batch.first().name, batch.last().name));
    return true;
}

} // namespace belvox
