#pragma once

#include <QObject>
#include <QVector>

namespace belvox {

// The loudness of what plays, by frequency band, for the effects strip. Measures nothing while
// inactive: no analysis runs and nothing is added to what plays.
class SoundSpectrum : public QObject
{
    Q_OBJECT
public:
    static constexpr int Bands = 32;

    using QObject::QObject;
    ~SoundSpectrum() override = default;

    virtual void setActive(bool active) = 0;
    virtual bool isActive() const = 0;

signals:
    // Each band from 0 (silence) to 1 (full scale), several times a second while active and
    // something plays.
    void levels(const QVector<float> &bands);
};

} // namespace belvox
