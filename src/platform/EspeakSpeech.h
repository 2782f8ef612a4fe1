#pragma once

#include "ports/AnnouncementOutput.h"

namespace belvox {

// Speech by espeak-ng's Mandarin voice ("espeak-ng -v cmn"), one process per text, read from
// its standard input (a text is never taken for an option). The wave file goes to a temporary
// name and takes its own only when it is complete; a process that takes longer than
// TimeoutMs is killed.
class EspeakSpeech final : public SpeechSynth
{
public:
    explicit EspeakSpeech(QObject *parent = nullptr);
    void render(int ticket, const QString &text, const QString &wavPath) override;

    static constexpr int TimeoutMs = 30000;
    // The program that speaks; "espeak-ng" on the path unless $BELVOX_ESPEAK names another.
    static QString program();
};

} // namespace belvox
