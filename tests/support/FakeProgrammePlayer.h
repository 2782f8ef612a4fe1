#pragma once

#include "ports/Clock.h"
#include "ports/ProgrammePlayer.h"

#include <QStringList>

namespace belvox::test {

// Records what the scheduler asks of playback, each call stamped with the clock's time.
// A source containing "missing" (or an empty one) gives an empty play list, so play() then
// reports that there was nothing to play.
class FakeProgrammePlayer final : public ProgrammePlayer
{
public:
    explicit FakeProgrammePlayer(const Clock &clock) : m_clock(clock) {}

    // A kind as the calls are recorded: the number it is stored as ("1" a file ... "4" a
    // broadcast), "?" for another.
    static QString kindNumber(SourceKind kind)
    {
        switch (kind) {
        case SourceKind::File:
            return QStringLiteral("1");
        case SourceKind::SongList:
            return QStringLiteral("2");
        case SourceKind::Folder:
            return QStringLiteral("3");
        case SourceKind::Broadcast:
            return QStringLiteral("4");
        case SourceKind::Other:
            break;
        }
        return QStringLiteral("?");
    }

    Result<void> importProgramme(SourceKind kind, const QString &source) override
    {
        record(QStringLiteral("import %1 %2").arg(kindNumber(kind), source));
        if (failImport)
            return Failure{QStringLiteral("import failed")};
        listEmpty = kind == SourceKind::Broadcast || source.isEmpty() ||
                    source.contains(QStringLiteral("missing"));
        if (kind == SourceKind::Broadcast)
            urlPlaying = true;
        lastSource = source;
        return {};
    }
    void prepareProgramme(SourceKind kind, const QString &source) override
    {
        record(QStringLiteral("prepare %1 %2").arg(kindNumber(kind), source));
    }
    bool play() override
    {
        record(QStringLiteral("play"));
        if (listEmpty)
            return false;
        playing = true;
        return true;
    }
    void stop() override
    {
        record(QStringLiteral("stop"));
        playing = false;
    }
    void stopUrlPlayer() override
    {
        record(QStringLiteral("stopUrl"));
        urlPlaying = false;
    }
    void playUrlPlayer() override
    {
        record(QStringLiteral("playUrl"));
        urlPlaying = true;
    }
    void clearPlayList() override
    {
        record(QStringLiteral("clear"));
        listEmpty = true;
    }
    void setVolumePosition(int position) override
    {
        record(QStringLiteral("volume %1").arg(position));
        volume = position;
    }
    void setPlayOrder(bool random, bool loop) override
    {
        randomPlay = random;
        loopPlay = loop;
    }

    // The calls whose text starts with the prefix, as "HH:mm:ss.zzz text".
    QStringList calls(const QString &prefix = {}) const
    {
        QStringList out;
        for (const QString &c : log) {
            if (c.mid(13).startsWith(prefix))
                out << c;
        }
        return out;
    }

    QStringList log;
    bool playing = false;
    bool urlPlaying = false;
    bool listEmpty = true;
    bool failImport = false;
    bool randomPlay = false;
    bool loopPlay = false;
    int volume = -1;
    QString lastSource;

private:
    void record(const QString &what)
    {
        log << m_clock.now().time().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char(' ') +
                   what;
    }
    const Clock &m_clock;
};

} // namespace belvox::test
