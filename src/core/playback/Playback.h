#pragma once

#include "ports/ProgrammePlayer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <optional>

namespace belvox {

class MediaDevice;
class Mp3Engine;
class OutputVolume;
class PlayList;
class PlayOrder;
class Prompts;
class Settings;
class SongLists;
class SourceLoader;
class TrackPlayer;
class UrlPlayer;
class VolumeControl;

// Programme playback as one piece: the play list and its file, the play order, the source
// loader, the track player and the volume. The scheduler drives it through ProgrammePlayer;
// the window reaches the parts directly.
//
// The cue: the next programme's first item, found as its import will find it and handed to
// the engine that will play it (or its address to the URL player), to be prerolled there and
// to sound at the programme's start moment by the sink's clock. The start's import takes it
// when it is that programme's, with the same first item; any other import drops it.
class Playback : public QObject, public ProgrammePlayer
{
    Q_OBJECT
public:
    Playback(const QString &programFolder, SongLists &songLists, Settings &settings,
             Prompts &prompts, Mp3Engine &mp3, MediaDevice &device, UrlPlayer &urlPlayer,
             OutputVolume &output, QObject *parent = nullptr);
    ~Playback() override;

    PlayList &playList() { return *m_playList; }
    PlayOrder &playOrder() { return *m_order; }
    SourceLoader &loader() { return *m_loader; }
    TrackPlayer &trackPlayer() { return *m_tracks; }
    VolumeControl &volume() { return *m_volume; }
    UrlPlayer &urlPlayer() { return m_urlPlayer; }

    // ProgrammePlayer
    Result<void> importProgramme(SourceKind kind, const QString &source) override;
    void prepareProgramme(SourceKind kind, const QString &source) override;
    void cueProgramme(const ProgrammeCue &cue) override;
    void dropCue() override;
    bool holdsCue() const override;
    void setSoundWindow(const SoundWindow &window) override;
    // A folder whose search is still running plays as soon as it is done.
    bool play() override;
    void stop() override;
    void stopUrlPlayer() override;
    void playUrlPlayer() override;
    void clearPlayList() override;
    void setVolumePosition(int position) override;
    void setPlayOrder(bool randomPlay, bool loopPlay) override;

    // A cue that failed is built anew no sooner than this.
    static constexpr int CueRetryMs = 1000;

signals:
    // The source loaded last gave nothing to play after all: its folder search found nothing
    // (a play that waited for it), or every one of its files failed in the engines
    // (everyFileFailed).
    void nothingToPlay(const QString &source, bool everyFileFailed);
    // The cue's first item could not be made ready (the start then goes the ordinary way).
    void cueFailed(const QString &source, const QString &detail);
    // The URL player's state or its count of failed attempts changed.
    void streamStateChanged();

private:
    void playLoadedFolder();
    void buildCue();
    void cueItemFailed(const QString &detail);
    void setStopMoments(const QDateTime &at);

    UrlPlayer &m_urlPlayer;
    PlayList *m_playList;
    PlayOrder *m_order;
    SourceLoader *m_loader;
    TrackPlayer *m_tracks;
    VolumeControl *m_volume;
    bool m_playWhenLoaded = false;
    QString m_loadingSource;

    struct Cue
    {
        ProgrammeCue programme;
        enum class State { Searching, Cued, Failed } state = State::Cued;
        // The first item as the play list will show it, and the file the engine opens.
        QString item;
        QString path;
        // The items queued to follow it, as the play list will show them.
        QList<int> followers;
        QStringList followerItems;
        QElapsedTimer failedAt;
    };
    std::optional<Cue> m_cue;
    SoundWindow m_nextWindow;
    // The programme imported last is the cue's: "播放" takes the cue.
    bool m_playFromCue = false;
    Mp3Engine &m_mp3;
    MediaDevice &m_device;
};

} // namespace belvox
