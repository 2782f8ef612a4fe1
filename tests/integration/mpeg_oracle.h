#pragma once

// The reference for MPEG audio lengths: libmpg123 decodes the whole file, gapless (the encoder
// delay and padding of a LAME tag trimmed), resynchronising over damage of any length, and the
// samples that come out are counted.

#include <QFile>
#include <QString>

#include <mpg123.h>

#include <mutex>
#include <optional>

namespace belvox::test {

struct DecodedLength
{
    qint64 samples = 0; // per channel
    long rate = 0;
    double milliseconds() const { return rate > 0 ? double(samples) * 1000.0 / double(rate) : 0; }
};

inline std::optional<DecodedLength> decodeMpegAudio(const QString &path)
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    int err = MPG123_OK;
    mpg123_handle *handle = mpg123_new(nullptr, &err);
    if (!handle)
        return std::nullopt;
    mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0.0);
    std::optional<DecodedLength> result;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_open(handle, QFile::encodeName(path).constData()) == MPG123_OK &&
        mpg123_getformat(handle, &rate, &channels, &encoding) == MPG123_OK && channels > 0) {
        // One output format for the whole stream, whatever its frames say.
        mpg123_format_none(handle);
        mpg123_format(handle, rate, channels, MPG123_ENC_SIGNED_16);
        qint64 bytes = 0;
        bool failed = false;
        while (true) {
            off_t frame = 0;
            unsigned char *audio = nullptr;
            size_t size = 0;
            const int status = mpg123_decode_frame(handle, &frame, &audio, &size);
            if (status == MPG123_DONE)
                break;
            if (status == MPG123_ERR) {
                failed = true;
                break;
            }
            bytes += qint64(size);
        }
        if (!failed)
            result = DecodedLength{bytes / (2 * channels), rate};
    }
    mpg123_close(handle);
    mpg123_delete(handle);
    return result;
}

} // namespace belvox::test
