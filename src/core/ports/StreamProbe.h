#pragma once

#include "store/Result.h"

#include <QString>

namespace belvox {

// Asks a broadcast address for sound without playing it.
class StreamProbe
{
public:
    virtual ~StreamProbe() = default;
    // Whether the address answers with audio within timeoutMs; the failure says why not:
    // noAnswer() when nothing came back in that time, otherwise what went wrong (refused, not
    // found, not audio). Called on a worker thread, several at a time; blocks for at most
    // about timeoutMs.
    virtual Result<void> probe(const QString &url, int timeoutMs) = 0;
    static QString noAnswer() { return QStringLiteral("no answer in time"); }
};

} // namespace belvox
