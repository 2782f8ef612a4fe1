#pragma once

#include "ports/ProgrammePlayer.h"

#include <QObject>
#include <QString>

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
    // A folder whose search is still running plays as soon as it is done.
    bool play() override;
    void stop() override;
    void stopUrlPlayer() override;
    void playUrlPlayer() override;
    void clearPlayList() override;
    void setVolumePosition(int position) override;
    void setPlayOrder(bool randomPlay, bool loopPlay) override;

signals:
    // The source loaded last gave nothing to play after all: its folder search found nothing
    // (a play that waited for it), or every one of its files failed in the engines
    // (everyFileFailed).
    void nothingToPlay(const QString &source, bool everyFileFailed);
    // The URL player's state or its count of failed attempts changed.
    void streamStateChanged();

private:
    void playLoadedFolder();

    UrlPlayer &m_urlPlayer;
    PlayList *m_playList;
    PlayOrder *m_order;
    SourceLoader *m_loader;
    TrackPlayer *m_tracks;
    VolumeControl *m_volume;
    bool m_playWhenLoaded = false;
    QString m_loadingSource;
};

} // namespace belvox
