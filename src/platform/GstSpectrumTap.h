#pragma once

#include "ports/SoundSpectrum.h"

#include <memory>

namespace belvox {

class GstOutputVolume;
namespace gst {
class BusWatch;
}

// The spectrum of what Belvox plays, by GStreamer's "spectrum" element. While active, a probe
// on the output of every volume filter (every playing pipeline) hands each buffer, without
// copying its samples, to a small analysis pipeline (appsrc ! audioconvert ! spectrum !
// fakesink) whose messages become levels(). While inactive there is no analysis pipeline, and
// the probes remove themselves at their next buffer: nothing runs.
class GstSpectrumTap : public SoundSpectrum
{
public:
    explicit GstSpectrumTap(GstOutputVolume &volume, QObject *parent = nullptr);
    ~GstSpectrumTap() override;

    void setActive(bool active) override;
    bool isActive() const override;

    // Buffers handed to the analysis so far (for tests).
    qint64 buffersTapped() const;

    struct Shared;

private:
    GstOutputVolume &m_volume;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<gst::BusWatch> m_watch;
};

} // namespace belvox
