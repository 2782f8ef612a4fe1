#include "GstSupport.h"

#include <gst/gst.h>

namespace belvox::gst {

namespace {
QString &sinkStore()
{
    static QString sink = QStringLiteral("autoaudiosink");
    return sink;
}
} // namespace

void ensureInitialized()
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

void setSinkDescription(const QString &description)
{
    sinkStore() = description.trimmed().isEmpty() ? QStringLiteral("autoaudiosink") : description;
}

QString sinkDescription()
{
    return sinkStore();
}

} // namespace belvox::gst
