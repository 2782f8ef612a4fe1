#pragma once

#include "ports/AnnouncementOutput.h"

#include <memory>

typedef struct _GstMessage GstMessage;

namespace belvox {

class GstOutputVolume;
class GstSoundOutput;
namespace gst {
class Playbin;
}

// The priority lane's player on GStreamer: a playbin of its own through the run-time sink,
// whose volume filter is held at the announcement's level (the output level that programmes
// and the manual player set does not reach it). sounding() follows when the pipeline plays.
class GstAnnouncementOutput final : public AnnouncementOutput
{
public:
    GstAnnouncementOutput(GstOutputVolume *volume, GstSoundOutput *output,
                          QObject *parent = nullptr);
    ~GstAnnouncementOutput() override;

    bool play(const QString &path, quint32 levelWord) override;
    void stop() override;
    bool isPlaying() const override { return m_playbin != nullptr; }
    QString errorString() const override { return m_error; }

private:
    void onMessage(GstMessage *message, quint64 generation);

    GstOutputVolume *m_volume;
    GstSoundOutput *m_output;
    std::unique_ptr<gst::Playbin> m_playbin;
    quint64 m_generation = 0;
    bool m_sounding = false;
    QString m_error;
};

} // namespace belvox
