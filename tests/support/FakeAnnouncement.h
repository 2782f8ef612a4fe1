#pragma once

#include "ports/AnnouncementOutput.h"

#include <QFile>
#include <QStringList>

namespace belvox::test {

// The lane's player: records what it is asked ("play <path> <level word in hex>", "stop"); the
// test says when the sound begins and ends.
class FakeAnnouncementOutput final : public AnnouncementOutput
{
public:
    bool play(const QString &path, quint32 levelWord) override
    {
        calls << QStringLiteral("play %1 %2").arg(path).arg(levelWord, 8, 16, QLatin1Char('0'));
        // As the real player: a file that is not there does not play.
        if (failing.contains(path) || !QFile::exists(path)) {
            m_error = QStringLiteral("cannot open ") + path;
            return false;
        }
        current = path;
        if (soundAtOnce)
            emit sounding();
        return true;
    }
    void stop() override
    {
        calls << QStringLiteral("stop");
        current.clear();
    }
    bool isPlaying() const override { return !current.isEmpty(); }
    QString errorString() const override { return m_error; }

    // What plays reaches its end.
    void finish()
    {
        current.clear();
        emit finished();
    }
    void breakOff(const QString &detail)
    {
        current.clear();
        emit failed(detail);
    }

    QStringList calls;
    QString current;
    QStringList failing;
    bool soundAtOnce = true;

private:
    QString m_error;
};

// Speech that writes a small file at once (or when the test says, with holdBack set).
class FakeSpeechSynth final : public SpeechSynth
{
public:
    void render(int ticket, const QString &text, const QString &wavPath) override
    {
        texts << text;
        if (holdBack) {
            held.append({ticket, wavPath});
            return;
        }
        complete(ticket, wavPath);
    }
    void releaseAll()
    {
        const auto pending = std::exchange(held, {});
        for (const auto &[ticket, path] : pending)
            complete(ticket, path);
    }

    QStringList texts;
    bool holdBack = false;
    bool fail = false;
    QList<std::pair<int, QString>> held;

private:
    void complete(int ticket, const QString &path)
    {
        if (fail) {
            emit rendered(ticket, false, QStringLiteral("espeak-ng: voice not found"));
            return;
        }
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(1044, 'x'));
        emit rendered(ticket, true, {});
    }
};

} // namespace belvox::test
