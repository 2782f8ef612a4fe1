#pragma once

#include "ports/Media.h"

#include <QMutex>
#include <QVector>

#include <functional>

typedef struct _GstElement GstElement;
typedef struct _GObject GObject;

namespace belvox {

// The output level word as a real gain on Belvox's own output. Every playing pipeline puts
// the filter from createFilter() into its playbin's audio-filter; the filter registers here, so
// a new level reaches every pipeline that plays now and every one started later.
// Left gain = left level / 65535, right gain = right level / 65535 (linear amplitude).
class GstOutputVolume : public OutputVolume
{
public:
    // Full level on both channels until something sets it.
    explicit GstOutputVolume(quint32 word = 0xFFFFFFFFu);
    ~GstOutputVolume() override;

    GstOutputVolume(const GstOutputVolume &) = delete;
    GstOutputVolume &operator=(const GstOutputVolume &) = delete;

    bool setLevelWord(quint32 word) override;
    quint32 levelWord() const override;

    // "audioconvert ! volume ! audiopanorama method=simple ! audioconvert" as one bin, set to
    // the current level and registered until it is destroyed. Floating reference.
    GstElement *createFilter();
    // The same filter held at a level of its own (a programme made ready ahead of its start,
    // at the programme's volume): the level set meanwhile does not reach it until
    // attachFilter().
    GstElement *createHeldFilter(quint32 word);
    // A held filter follows the output level from now on (set to it at once).
    void attachFilter(GstElement *filter);
    // How many filters are alive (for tests).
    int filterCount() const;

    // Called with every filter alive now and every one made while it is set (e.g. to look at
    // what comes out of them); an empty function stops it. On the thread that makes filters.
    using FilterObserver = std::function<void(GstElement *filter)>;
    void observeFilters(FilterObserver observer);

    // The element settings for a level word: volume = max(l, r) / 65535 and the panorama of
    // audiopanorama's simple method, which scales only the quieter side: panorama > 0
    // multiplies the left channel by (1 - panorama), panorama < 0 the right by (1 + panorama).
    struct Settings
    {
        double volume = 1.0;
        double panorama = 0.0;
    };
    static Settings settingsFor(quint32 word);

private:
    static void onFilterGone(void *self, GObject *filter);
    void apply(GstElement *filter, const Settings &settings);

    mutable QMutex m_mutex;
    quint32 m_word;
    QVector<GstElement *> m_filters; // weak: removed when a filter is finalised
    FilterObserver m_observer;
};

} // namespace belvox
