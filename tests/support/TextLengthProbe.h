#pragma once

#include "ports/Media.h"

#include <QFile>

namespace belvox::test {

// Measures files that say their own length: a file starting with "ms=" and a number lasts that
// many milliseconds; any other file cannot be measured. Safe on any thread.
class TextLengthProbe final : public MediaLengthProbe
{
public:
    std::optional<qint64> lengthMs(const QString &path) override
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray head = f.read(32);
        if (!head.startsWith("ms="))
            return std::nullopt;
        qint64 ms = 0;
        qsizetype i = 3;
        for (; i < head.size() && head.at(i) >= '0' && head.at(i) <= '9'; ++i)
            ms = ms * 10 + (head.at(i) - '0');
        return i > 3 ? std::optional<qint64>(ms) : std::nullopt;
    }

    // The bytes of a song of that many seconds, padded to at least size bytes.
    static QByteArray song(int seconds, qsizetype size = 0)
    {
        QByteArray bytes = "ms=" + QByteArray::number(qint64(seconds) * 1000) + "\n";
        while (bytes.size() < size)
            bytes.append(char('A' + bytes.size() % 26));
        return bytes;
    }
};

} // namespace belvox::test
