#pragma once

#include "ports/StreamProbe.h"

namespace belvox {

// Asks a broadcast address for sound with a playbin that plays into nothing: the address
// answers when the stream has been opened, recognised and decoded far enough to play (the
// pipeline prerolled) within the time given. Safe on worker threads: it waits on its own bus.
class GstStreamProbe final : public StreamProbe
{
public:
    GstStreamProbe();
    Result<void> probe(const QString &url, int timeoutMs) override;
};

} // namespace belvox
