#pragma once

#include "FakeAnnouncement.h"
#include "FakeClock.h"
#include "FakeMedia.h"
#include "FakePrompts.h"
#include "FakeSystem.h"
#include "StartupSteps.h"
#include "TextLengthProbe.h"

#include "ProgramAssembly.h"

#include <QDateTime>

#include <functional>
#include <memory>

namespace belvox::test {

// Fakes of every port of the program, for a rig that builds the program's objects as main()
// does (ProgramAssembly): a virtual clock, scripted prompts, a system that touches nothing,
// and playing facilities that record what they are asked. The facilities are made by the
// program; the pointers to them are set as it makes them.
struct FakePorts
{
    explicit FakePorts(const QDateTime &start) : clock(start) {}

    // The ports; `player` drives the scheduler in place of playback (the scheduler's tests).
    ProgramPorts ports(ProgrammePlayer *player = nullptr)
    {
        ProgramPorts p{clock, prompts, system, volume};
        p.makeMp3Engine = [this](MediaFailureHandler) {
            auto engine = std::make_unique<FakeMp3Engine>();
            mp3 = engine.get();
            if (setUpMp3)
                setUpMp3(*engine);
            return std::unique_ptr<Mp3Engine>(std::move(engine));
        };
        p.makeMediaDevice = [this](MediaFailureHandler) {
            auto made = std::make_unique<FakeMediaDevice>();
            if (!device)
                device = made.get();
            devices.append(made.get());
            return std::unique_ptr<MediaDevice>(std::move(made));
        };
        p.makeUrlPlayer = [this](MediaFailureHandler) {
            auto made = std::make_unique<FakeUrlPlayer>();
            url = made.get();
            return std::unique_ptr<UrlPlayer>(std::move(made));
        };
        p.makeLengthProbe = [] { return std::make_unique<TextLengthProbe>(); };
        p.makeAnnouncementOutput = [this] {
            if (realAnnouncementOutput)
                return realAnnouncementOutput();
            auto made = std::make_unique<FakeAnnouncementOutput>();
            announcements = made.get();
            return std::unique_ptr<AnnouncementOutput>(std::move(made));
        };
        p.makeSpeechSynth = [this] {
            if (realSpeech)
                return realSpeech();
            auto made = std::make_unique<FakeSpeechSynth>();
            speech = made.get();
            if (setUpSpeech)
                setUpSpeech(*made);
            return std::unique_ptr<SpeechSynth>(std::move(made));
        };
        p.streamProbe = streamProbe;
        p.player = player;
        return p;
    }

    FakeClock clock;
    FakePrompts prompts;
    FakeSystem system;
    FakeOutputVolume volume;
    StreamProbe *streamProbe = nullptr;
    // Set up a new MP3 engine before the program takes it.
    std::function<void(FakeMp3Engine &)> setUpMp3;
    // The program's facilities (the first media device is playback's).
    FakeMp3Engine *mp3 = nullptr;
    FakeMediaDevice *device = nullptr;
    QList<FakeMediaDevice *> devices; // every media device made, in order
    FakeUrlPlayer *url = nullptr;
    FakeAnnouncementOutput *announcements = nullptr;
    FakeSpeechSynth *speech = nullptr;
    std::function<void(FakeSpeechSynth &)> setUpSpeech;
    // Real ones in place of the lane's fakes (a benchmark).
    std::function<std::unique_ptr<AnnouncementOutput>()> realAnnouncementOutput;
    std::function<std::unique_ptr<SpeechSynth>()> realSpeech;
};

// Starts the program as main() does and lets the event loop run until its start-up run is
// over; whether it succeeded.
inline bool startProgram(ProgramAssembly &program)
{
    program.start();
    return runStartup(program.startup());
}

} // namespace belvox::test
