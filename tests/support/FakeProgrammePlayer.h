#pragma once

#include "ports/Clock.h"
#include "ports/ProgrammePlayer.h"

#include <QSet>
#include <QStringList>

#include <optional>

namespace belvox::test {

// Records what the scheduler asks of playback, each call stamped with the clock's time.
// A source containing "missing" (or an empty one) gives an empty play list, so play() then
// reports that there was nothing to play.
//
// Cues as the real player keeps them: one held at a time; the same cue asked for again is
// kept (not recorded again); a source in failingCues cannot be made ready ("cue ... failed"),
// and is built anew when asked for again a second later; an import takes a cue of its
// programme ("takeCue") and drops any other ("dropCue").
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

    void cueProgramme(const ProgrammeCue &cue) override
    {
        if (cued && *cued == cue)
            return;
        if (failedCue && *failedCue == cue && m_clock.monotonicMs() - failedAtMs < 1000)
            return;
        if (cued)
            record(QStringLiteral("dropCue"));
        cued.reset();
        failedCue.reset();
        const QString what = QStringLiteral("cue %1 %2 at %3 until %4 volume %5")
                                 .arg(kindNumber(cue.kind), cue.source,
                                      cue.window.start.toString(QStringLiteral("HH:mm:ss")),
                                      cue.window.end.toString(QStringLiteral("HH:mm:ss")))
                                 .arg(cue.volumePosition);
        if (failingCues.contains(cue.source)) {
            record(what + QStringLiteral(" failed"));
            failedCue = cue;
            failedAtMs = m_clock.monotonicMs();
            return;
        }
        record(what);
        cued = cue;
    }
    void dropCue() override
    {
        if (cued)
            record(QStringLiteral("dropCue"));
        cued.reset();
        failedCue.reset();
    }
    bool holdsCue() const override { return cued.has_value(); }
    void setSoundWindow(const SoundWindow &w) override { window = w; }
    // The cue held now fails, as a file that disappeared does.
    void failHeldCue()
    {
        if (!cued)
            return;
        record(QStringLiteral("cue failed"));
        failedCue = cued;
        failedAtMs = m_clock.monotonicMs();
        cued.reset();
    }

    Result<void> importProgramme(SourceKind kind, const QString &source) override
    {
        const SoundWindow w = std::exchange(window, SoundWindow());
        lastWindow = w;
        if (cued && cued->kind == kind && cued->source == source && w.start.isValid() &&
            cued->window.start == w.start) {
            record(QStringLiteral("takeCue %1 %2").arg(kindNumber(kind), source));
            cued.reset();
        } else {
            dropCue();
        }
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
    std::optional<ProgrammeCue> cued;
    std::optional<ProgrammeCue> failedCue;
    qint64 failedAtMs = 0;
    QSet<QString> failingCues;
    SoundWindow window;     // set for the next import
    SoundWindow lastWindow; // the window the last import had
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
