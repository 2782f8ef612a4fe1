#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace belvox {

class MediaDevice;
class OutputVolume;
class Prompts;
class SourceLoader;
class VolumeControl;
struct Programme;

// "试听": the first item of a programme's source (its file, the first file of its folder, the
// first entry of its song list), played on a media device of its own at the programme's volume
// for a few seconds, so that the operator hears what the programme will sound like. Today's
// schedule, its marks and the play list are not touched. The output level is the programme's
// while it plays and the one from before afterwards, unless something else set the level
// meanwhile (a programme's start: that level stays).
//
// An audition is refused while something else sounds (busyReason says what), and a start of
// a programme or a manual play ends it at once (stopForOtherSound()).
class ProgrammeAudition : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        SourceLoader &loader;
        VolumeControl &volume;
        OutputVolume &output;
        Prompts &prompts;
        // Made when the first audition plays, kept for the next.
        std::function<std::unique_ptr<MediaDevice>()> makeDevice;
        // What sounds now, in words for the operator; empty when nothing does.
        std::function<QString()> busyReason = {};
    };

    static constexpr int kDefaultLengthMs = 10000;

    explicit ProgrammeAudition(Deps deps, QObject *parent = nullptr);
    ~ProgrammeAudition() override;

    // Plays the programme's first item; false (and the operator told why) when it cannot.
    // A folder still being searched plays when its search is done.
    bool play(const Programme &programme);
    // Ends the audition and puts the output level back.
    void stop();
    // Another sound starts (a programme, a manual play): the audition ends at once and the
    // level is left to it.
    void stopForOtherSound();
    bool playing() const { return m_playing; }
    // The file heard last (or waited for), as the source gave it.
    QString item() const { return m_item; }
    void setLengthMs(int ms) { m_timer.setInterval(ms); }

signals:
    void started(const QString &item);
    void finished();

private:
    struct Pending
    {
        QString source;
        int kind;
        double volume;
        QString name;
    };
    bool playItemOf(const Pending &what);
    void end(bool restoreLevel);
    void refuse(const QString &text);

    Deps m_d;
    std::unique_ptr<MediaDevice> m_device;
    QTimer m_timer;
    bool m_playing = false;
    QString m_item;
    std::optional<Pending> m_waitingForSearch;
    quint32 m_levelBefore = 0;
    quint32 m_auditionLevel = 0;
    QMetaObject::Connection m_searched;
};

} // namespace belvox
