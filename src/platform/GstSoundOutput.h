#pragma once

#include "ports/SoundOutput.h"

#include <QString>

typedef struct _GstElement GstElement;

namespace belvox {

// Whether sound really reaches a device. Every pipeline's sink is opened here before it goes
// into its pipeline, so that a dead device is known at once, and every new pipeline tries the
// real device again:
// - the automatic sink that found no device and quietly plays into a dummy instead,
// - a sink that cannot be opened at all (it is then replaced by a dummy that keeps time, so
//   that a programme still runs its course and ends on time),
// - an error that a sink raises while playing (the device went away),
// are reported as failed(), each cause once, until sound reaches a real device again
// (restored()). Such failures belong to the output, never to the file or stream being played.
class GstSoundOutput : public SoundOutput
{
    Q_OBJECT
public:
    explicit GstSoundOutput(QObject *parent = nullptr);

    // A sink bin for a new pipeline from gst::sinkDescription(), opened (READY); floating
    // reference. *realDevice is false when what comes back is a dummy. nullptr (with error)
    // only when not even a dummy can be made. Every sink handed out is given back with
    // closeSink() once its pipeline is gone.
    GstElement *openSink(bool *realDevice, QString *error);
    // A sink for a pipeline made ahead of its start (a cue), while another pipeline may still
    // play: nullptr (with error, nothing reported) when it cannot be opened, when the automatic
    // sink finds no device, or when the output is one that a second opening would disturb (a
    // regular file, a raw ALSA device) and another sink holds it. The start then opens its sink
    // the ordinary way.
    GstElement *openCueSink(QString *error);
    void closeSink();
    // Sinks handed out and not given back.
    int openSinks() const { return m_openSinks; }

    // Opens the sink once and closes it again: at start, so that a dead device is shown before
    // the first programme needs it.
    void check() override;

    // A sink failed while a pipeline played; reason is what GStreamer said.
    void sinkFailed(const QString &reason);
    // A pipeline plays into a real device.
    void playing();

    bool isFailing() const override { return !m_cause.isEmpty(); }
    QString problem() const override { return m_problem; }

    // What failed() says, in the operator's words: what is wrong, then GStreamer's own words
    // for it, if any, in brackets.
    static QString problemText(const QString &what, const QString &cause);
    // Whether a sink bin writes where a second opening would disturb the first: a filesink on
    // a regular file (opening truncates it), an ALSA hardware device (busy).
    static bool isExclusive(GstElement *sink);

private:
    void report(const QString &cause, const QString &detail);
    int m_openSinks = 0;

    QString m_cause;
    QString m_problem;
};

} // namespace belvox
