#pragma once

#include <QObject>
#include <QString>

namespace belvox {

// Whether sound really reaches a device: the playing facilities tell it what their sinks do;
// the program learns of a dead device from failed() and of a working one again from
// restored(). Such failures belong to the output, never to the file or stream being played.
class SoundOutput : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~SoundOutput() override = default;

    // Opens the output once and closes it again: at start, so that a dead device is shown
    // before the first programme needs it.
    virtual void check() = 0;
    virtual bool isFailing() const = 0;
    // The text failed() gave for the current failure; empty while sound comes out.
    virtual QString problem() const = 0;

signals:
    // Sound does not reach a device; detail is what the output's library said.
    void failed(const QString &detail);
    // Sound reaches a device again after failed().
    void restored();
};

} // namespace belvox
