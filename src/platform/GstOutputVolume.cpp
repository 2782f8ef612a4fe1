/*
 * Converts a 32-bit level word into volume and panorama settings and applies them to every
 * registered filter bin. Filters register through attachFilter(), which createFilter() calls at
 * once. Each filter is weak-referenced, so onFilterGone drops it from m_filters when it is
 * finalised. m_mutex guards the word, the filter list and the observer in every member that
 * touches them.
 */
#include "GstOutputVolume.h"

#include "GstSupport.h"

#include <gst/gst.h>

#include <algorithm>

namespace belvox {

GstOutputVolume::GstOutputVolume(quint32 word) : m_word(word)
{
    gst::ensureInitialized();
}

GstOutputVolume::~GstOutputVolume()
{
    // Removing the weak references stops onFilterGone from running with a dangling this after
    // destruction.
    QMutexLocker lock(&m_mutex);
    for (GstElement *filter : std::as_const(m_filters))
        g_object_weak_unref(G_OBJECT(filter), GWeakNotify(&GstOutputVolume::onFilterGone), this);
    m_filters.clear();
}

GstOutputVolume::Settings GstOutputVolume::settingsFor(quint32 word)
{
    // For example, 0x8000FFFF gives left 65535 and right 32768, so volume is 1.0 and panorama is
    // about -0.5, which halves the right channel.
    const double left = double(word & 0xFFFFu);
    const double right = double(word >> 16);
    const double loudest = std::max(left, right);
    Settings settings;
    settings.volume = loudest / 65535.0;
    // A loudest of 0 also avoids dividing by zero.
    if (loudest <= 0.0 || left == right)
        settings.panorama = 0.0;
    else if (right > left)
        settings.panorama = 1.0 - left / right; // left scaled by left / right
    else
        settings.panorama = right / left - 1.0; // right scaled by right / left
    return settings;
}

bool GstOutputVolume::setLevelWord(quint32 word)
{
    QMutexLocker lock(&m_mutex);
    m_word = word;
    const Settings settings = settingsFor(word);
    for (GstElement *filter : std::as_const(m_filters))
        apply(filter, settings);
    return true;
}

quint32 GstOutputVolume::levelWord() const
{
    QMutexLocker lock(&m_mutex);
    return m_word;
}

int GstOutputVolume::filterCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_filters.size());
}

GstElement *GstOutputVolume::createFilter()
{
    // levelWord() and attachFilter() each take the non-recursive mutex in turn, so it is not held
    // across both calls.
    GstElement *filter = createHeldFilter(levelWord());
    if (filter)
        attachFilter(filter);
    return filter;
}

GstElement *GstOutputVolume::createHeldFilter(quint32 word)
{
    GError *err = nullptr;
    GstElement *filter = gst_parse_bin_from_description(
        "audioconvert ! volume name=level ! audiopanorama name=balance method=simple ! "
        "audioconvert",
        TRUE, &err);
    // err can be set even when a bin was returned, so the warning and the filter are handled
    // separately.
    if (err) {
        qCWarning(lcGst) << "volume filter:" << err->message;
        g_error_free(err);
    }
    if (filter)
        apply(filter, settingsFor(word));
    return filter;
}

void GstOutputVolume::attachFilter(GstElement *filter)
{
    if (!filter)
        return;
    QMutexLocker lock(&m_mutex);
    // Skipping a duplicate keeps it from getting a second weak reference.
    if (m_filters.contains(filter))
        return;
    // Overrides any held level with the current word.
    apply(filter, settingsFor(m_word));
    g_object_weak_ref(G_OBJECT(filter), GWeakNotify(&GstOutputVolume::onFilterGone), this);
    m_filters.append(filter);
    // The observer runs with m_mutex held.
    if (m_observer)
        m_observer(filter);
}

void GstOutputVolume::observeFilters(FilterObserver observer)
{
    QMutexLocker lock(&m_mutex);
    m_observer = std::move(observer);
    if (!m_observer)
        return;
    for (GstElement *filter : std::as_const(m_filters))
        m_observer(filter);
}

void GstOutputVolume::onFilterGone(void *self, GObject *filter)
{
    auto *volume = static_cast<GstOutputVolume *>(self);
    QMutexLocker lock(&volume->m_mutex);
    // Only the pointer is compared, since the object is being finalised.
    volume->m_filters.removeAll(reinterpret_cast<GstElement *>(filter));
}

void GstOutputVolume::apply(GstElement *filter, const Settings &settings)
{
    // gst_bin_get_by_name returns a new reference, which is released after use.
    if (GstElement *level = gst_bin_get_by_name(GST_BIN(filter), "level")) {
        g_object_set(level, "volume", settings.volume, nullptr);
        gst_object_unref(level);
    }
    if (GstElement *balance = gst_bin_get_by_name(GST_BIN(filter), "balance")) {
        g_object_set(balance, "panorama", float(settings.panorama), nullptr);
        gst_object_unref(balance);
    }
}

} // namespace belvox
