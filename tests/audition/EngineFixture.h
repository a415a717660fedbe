#pragma once

#include "TestSoundFont.h"
#include "audition/AuditionEngine.h"

#include <gtest/gtest.h>

namespace quarvel::test
{
/** An engine playing a bank built in memory, with every preset prepared. */
struct EngineFixture
{
    SoundFontBank bank;
    AuditionEngine engine;

    explicit EngineFixture (const TestSoundFont& sf, double rate = 48000.0)
    {
        const auto bytes = sf.build();
        EXPECT_TRUE (bank.loadFromMemory (bytes.getData(), bytes.getSize())) << bank.getLastError();
        for (const auto& p : bank.getPresets())
            bank.preparePreset (p.program, p.bank, p.bank == 128);
        engine.setBank (&bank);
        engine.prepare (rate);
    }

    void start (int v, int pitch = 69, int velocity = 127, bool drums = false)
    {
        engine.startNote (v, pitch, velocity, 0, 0, drums, 0, 1.0e300, 0.0);
    }
};

/** Generators for a zone that sounds at full level at once and stops at once when released. */
inline std::vector<TestSoundFont::Generator> instantEnvelope()
{
    return { TestSoundFont::gen (34, -12000), TestSoundFont::gen (38, -12000) };
}
} // namespace quarvel::test
