#pragma once

#include "media/LengthService.h"
#include "ports/Media.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSemaphore>

#include <memory>

namespace belvox::test {

// Lengths by file name for the probes of one service; a file whose name is not listed cannot
// be read. While held, every probe waits until the test lets it go.
struct LengthScript
{
    QMutex mutex;
    QHash<QString, qint64> byName; // milliseconds
    bool held = false;
    QSemaphore gate;
};

class FakeLengthProbe final : public MediaLengthProbe
{
public:
    explicit FakeLengthProbe(std::shared_ptr<LengthScript> script) : m_script(std::move(script)) {}

    std::optional<qint64> lengthMs(const QString &path) override
    {
        bool held = false;
        {
            QMutexLocker lock(&m_script->mutex);
            held = m_script->held;
        }
        if (held)
            m_script->gate.tryAcquire(1, 20000);
        QMutexLocker lock(&m_script->mutex);
        const auto found = m_script->byName.constFind(QFileInfo(path).fileName());
        if (found == m_script->byName.constEnd())
            return std::nullopt;
        return *found;
    }

private:
    std::shared_ptr<LengthScript> m_script;
};

// A length service whose probes read the lengths from a script. The files must exist.
class FakeLengths final : public LengthService
{
public:
    FakeLengths() : FakeLengths(std::make_shared<LengthScript>()) {}

    void setLength(const QString &fileName, qint64 ms)
    {
        QMutexLocker lock(&m_script->mutex);
        m_script->byName.insert(fileName, ms);
    }
    // Holds every probe until release().
    void hold()
    {
        QMutexLocker lock(&m_script->mutex);
        m_script->held = true;
        m_script->gate.tryAcquire(m_script->gate.available());
    }
    void release()
    {
        {
            QMutexLocker lock(&m_script->mutex);
            m_script->held = false;
        }
        m_script->gate.release(1000);
    }

private:
    explicit FakeLengths(std::shared_ptr<LengthScript> script)
        : LengthService([script] { return std::make_unique<FakeLengthProbe>(script); }, 2),
          m_script(std::move(script))
    {
    }

    std::shared_ptr<LengthScript> m_script;
};

} // namespace belvox::test
