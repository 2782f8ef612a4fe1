#pragma once

#include <QString>

namespace belvox::gst {

// Initialises GStreamer once for the process; safe to call from anywhere on the main thread.
void ensureInitialized();

// The sink every Belvox pipeline plays into, as gst-launch-1.0 reads a description.
// Default "autoaudiosink"; set from --audio-sink before any pipeline is made.
void setSinkDescription(const QString &description);
QString sinkDescription();

} // namespace belvox::gst
