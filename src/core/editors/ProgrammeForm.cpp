#include "ProgrammeForm.h"

#include "FolderLengths.h"
#include "ProgrammeRules.h"
#include "common/AppTitle.h"
#include "common/ChooserFilters.h"
#include "media/LengthService.h"
#include "ports/Prompts.h"
#include "store/SongLists.h"
#include "store/SqlTime.h"
#include "store/Timetables.h"

#include <cmath>

namespace belvox {

using namespace ProgrammeRules;

namespace {
const QTime kMidnight(0, 0);
}

ProgrammeForm::ProgrammeForm(Deps deps, QObject *parent)
    : QObject(parent), m_d(std::move(deps)), m_playModes(playModesFor(true)),
      m_folder(new FolderLengths(m_d.lengths, this))
{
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

void ProgrammeForm::beginAdding(const QString &timetable)
{
    cancelMeasuring();
    m_addMode = true;
    m_folderSource = false;
    m_changedIid = 0;
    m_fields.timetable = timetable;
    clear();
}

void ProgrammeForm::beginChanging(const QString &timetable, const Programme &p)
{
    cancelMeasuring();
    m_addMode = false;
    m_changedIid = p.iid;
    m_folderSource = p.kind == SourceKind::Folder;
    setPlayModes(p.kind == SourceKind::SongList || p.kind == SourceKind::Folder);
    m_fields.name = p.name;
    m_fields.timetable = timetable;
    m_fields.start = p.start.isValid() ? SqlTime::wholeSeconds(p.start) : kMidnight;
    m_fields.end = p.end.isValid() ? SqlTime::wholeSeconds(p.end) : kMidnight;
    m_fields.source = p.source;
    // Shown as stored: the end the operator set stays until the duration changes.
    m_fields.duration = p.duration;
    m_fields.volume = QString::number(p.volume, 'g', 10);
    m_fields.playMode = m_playModes.contains(p.playModeShown()) ? p.playModeShown() : QString();
    emit fieldsChanged();
}

void ProgrammeForm::setName(const QString &name)
{
    m_fields.name = name;
}

void ProgrammeForm::setStart(const QTime &start)
{
    m_fields.start = start;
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
    if (m_fields.duration == duration)
        return;
    m_fields.duration = duration;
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
    const QString path = m_d.prompts.chooseOpenFile(songChooserCaption(), soundOrSongListFilter());
    if (path.isEmpty()) {
        m_folderSource = false;
        setPlayModes(false);
        emit fieldsChanged();
        return;
    }
    m_folderSource = false;
    m_fields.source = path;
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
    m_songJob = m_d.lengths.measure({path});
    connect(m_songJob.get(), &LengthJob::finished, this, &ProgrammeForm::songMeasured);
    emit measuringStarted();
    emit measuringProgress(0, 1);
}

void ProgrammeForm::songMeasured()
{
    const qint64 length = m_songJob->lengthMs(0);
    const QString path = m_songJob->paths().value(0);
    m_songJob.release()->deleteLater();
    emit measuringProgress(1, 1);
    emit measuringFinished();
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
    const QString folder =
        m_d.prompts.chooseFolderFrom(QStringLiteral("选择文件夹"), m_d.programFolder);
    if (folder.isEmpty()) {
        m_folderSource = false;
        setPlayModes(false);
        emit fieldsChanged();
        return;
    }
    m_folderSource = true;
    m_fields.source = folder;
    emit fieldsChanged();
    m_folder->start(folder);
    emit measuringStarted();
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
    if (address)
        m_fields.source = *address;
    setPlayModes(false);
    emit fieldsChanged();
}

void ProgrammeForm::clear()
{
    m_fields.name.clear();
    m_fields.source.clear();
    m_fields.duration.clear();
    m_fields.volume.clear();
    m_fields.start = kMidnight;
    m_fields.end = kMidnight;
    m_fields.playMode.clear();
    emit fieldsChanged();
}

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
    return {};
}

std::optional<double> ProgrammeForm::volumeValue()
{
    if (m_fields.volume.isEmpty()) {
        m_fields.volume = QStringLiteral("100");
        emit fieldsChanged();
    }
    bool ok = false;
    const double volume = m_fields.volume.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(volume)) {
        reportEditingFailure(m_d.prompts,
                             QStringLiteral("'%1' 不是有效的数值").arg(m_fields.volume));
        return std::nullopt;
    }
    return volume;
}

ProgrammeForm::SaveOutcome ProgrammeForm::save()
{
    if (isMeasuring())
        return SaveOutcome::NotSaved;
    if (const QString refusal = firstRefusal(); !refusal.isEmpty()) {
        notice(refusal);
        return SaveOutcome::NotSaved;
    }
    const std::optional<double> volume = volumeValue();
    if (!volume)
        return SaveOutcome::NotSaved;
    // The table holds texts up to these lengths; a longer one is refused before anything is
    // deleted, so that the programme being replaced is never lost.
    const struct
    {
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
            return SaveOutcome::NotSaved;
        }
    }

    Programme p;
    p.timetable = m_fields.timetable;
    p.name = m_fields.name;
    p.start = SqlTime::wholeSeconds(m_fields.start);
    p.end = SqlTime::wholeSeconds(m_fields.end);
    p.source = m_fields.source;
    p.duration = m_fields.duration;
    p.volume = *volume;
    p.playMode = playModeOfText(m_fields.playMode).value_or(PlayMode::Other);
    p.status = PlayStatus::NotPlayed;
    p.kind = sourceKindOf(m_fields.source, m_folderSource);
    const Result<void> written =
        m_addMode ? m_d.timetables.saveProgramme(p, Timetables::Replacing::SameName)
                  : m_d.timetables.saveProgramme(p, Timetables::Replacing::Row, m_changedIid);
    if (!written) {
        reportEditingFailure(m_d.prompts, written.error());
        return SaveOutcome::NotSaved;
    }
    emit saved();
    if (!m_d.prompts.askYesNo(QStringLiteral("询问"),
                              QStringLiteral("保存成功，您是否要继续添加节目？")))
        return SaveOutcome::SavedToClose;
    m_addMode = true;
    m_folderSource = false;
    m_changedIid = 0;
    clear();
    return SaveOutcome::SavedToContinue;
}

} // namespace belvox
